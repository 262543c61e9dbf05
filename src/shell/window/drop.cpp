/*
 * Turns GTK's drag signals on a web view into drag-enter, drag-over, drag-leave and drag-drop
 * events for the page in that window. Motion and drop only ask for the file list; it arrives later
 * in on_data, which reports the enter and the drop. The four handlers share one DropState per
 * view, whose flags keep the page's events in order. Drags without a file list are left to the web
 * view.
 */
#include "shell/window/drop.hpp"

#include <nlohmann/json.hpp>

#include "shell/core/gobject.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

constexpr const char* kUriList = "text/uri-list";

// One drag over one web view; GTK sends "drag-leave" just before "drag-drop", so a leave is
// reported only once it is clear that no drop follows.
struct DropState {
    WindowEntry* entry = nullptr;
    bool inside = false;
    bool dropping = false;
    // Set once the page has been told of the drag; until then neither drag-over nor drag-leave is
    // sent.
    bool entered_reported = false;
    bool leave_pending = false;
    std::vector<std::string> paths;
    int x = 0, y = 0;
};

bool carries_files(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        // Atoms are interned, so equal names are the same pointer.
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

void send(DropState& state, const char* event, bool with_place) {
    // Starts as an object so that an event without a place is sent as {} and not as null.
    nlohmann::json payload = nlohmann::json::object();
    if (with_place) {
        payload["paths"] = state.paths;
        payload["position"] = {{"x", state.x}, {"y", state.y}};
    }
    // File names needn't be UTF-8; `replace` puts U+FFFD for bad bytes, where dump would otherwise
    // throw.
    state.entry->shell.emit(event,
                            payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            state.entry->label());
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
    if (!carries_files(context)) return FALSE;
    auto& state = *static_cast<DropState*>(data);
    state.x = x;
    state.y = y;
    // A pointer that returns before the idle check has run cancels the leave, and the page sees
    // one unbroken drag.
    state.leave_pending = false;
    if (!state.inside) {
        state.inside = true;
        state.entered_reported = false;
        state.paths.clear();
        // Asks only once per drag. The answer comes to on_data, and motions until then update the
        // position without an event.
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    } else if (state.entered_reported) {
        send(state, "drag-over", true);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

constexpr const char* kStateKey = "murmelix-drop-state";

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!state.inside || !carries_files(context)) return;
    state.leave_pending = true;
    // Waits for a later turn of the main loop; a drop that belongs to this leave has by then
    // cleared leave_pending. The reference keeps the view, and with it the state stored on it,
    // alive until the callback is done.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer view) -> gboolean {
            auto* s = static_cast<DropState*>(g_object_get_data(G_OBJECT(view), kStateKey));
            if (s && s->leave_pending && !s->dropping) {
                s->leave_pending = false;
                s->inside = false;
                if (s->entered_reported) send(*s, "drag-leave", false);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
    if (!carries_files(context)) return FALSE;
    auto& state = *static_cast<DropState*>(data);
    state.x = x;
    state.y = y;
    // Tells on_data that the next file list completes a drop and isn't the answer to a motion.
    state.dropping = true;
    state.leave_pending = false;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
    if (!carries_files(context)) return;
    auto& state = *static_cast<DropState*>(data);
    // Taken here, so the web view's own handler never sees the file list.
    g_signal_stop_emission_by_name(state.entry->webview, "drag-data-received");
    GStrvPtr uris(gtk_selection_data_get_uris(selection));
    state.paths = paths_of_uri_list(uris.get());
    if (state.dropping) {
        state.x = x;
        state.y = y;
        // A quick drop can come before the list asked for by the motion, so the page still gets
        // its enter first.
        if (!state.entered_reported) send(state, "drag-enter", true);
        send(state, "drag-drop", true);
        // Reports success only if at least one local path came out. The FALSE tells the source not
        // to delete its data.
        gtk_drag_finish(context, !state.paths.empty(), FALSE, time);
        // Keeps only the entry, so the next drag starts again with an enter.
        state = DropState{.entry = state.entry, .paths = {}};
        return;
    }
    // A list that arrives after the drag has left, or after a finished drop, is not reported.
    if (!state.entered_reported && state.inside) {
        state.entered_reported = true;
        send(state, "drag-enter", true);
    }
}

}  // namespace

std::vector<std::string> paths_of_uri_list(const char* const* uris) {
    std::vector<std::string> out;
    for (; uris && *uris; ++uris) {
        GCharPtr path(g_filename_from_uri(*uris, nullptr, nullptr));
        if (path) out.emplace_back(path.get());
    }
    return out;
}

// The state keeps the entry's address, so the entry must not move or go away while the view can
// still emit these signals.
void connect_file_drops(WindowEntry& entry) {
    auto* state = new DropState{.entry = &entry, .paths = {}};
    GtkWidget* view = GTK_WIDGET(entry.webview);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
    // Hands the state to the view, which deletes it at the end of its own life; the idle callback
    // in on_leave finds it by the same key.
    g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
}

}  // namespace murmelix::shell
