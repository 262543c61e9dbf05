// Creating a window with its web view, and the GTK/WebKit signals that feed the shell.
#include <fmt/format.h>

#include "shell/core/runtime.hpp"
#include "shell/web/external_open.hpp"
#include "shell/web/page_api.hpp"
#include "shell/window/drop.hpp"
#include "shell/window/resize_edges.hpp"
#include "shell/window/web_process.hpp"

namespace murmelix::shell {

namespace {

// Runs for the window manager's close button and for request_close alike. The shell hears of the
// request while the window still exists; returning FALSE then lets the window be destroyed, which
// leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shell.window_event(*entry, WindowEvent::CloseRequested);
    return FALSE;  // the close goes ahead
}

// The order matters: handlers go first so that no later signal reaches a dying entry, the shell is
// told while the entry still has its window, and the entry is released last.
void on_destroy(GtkWidget* widget, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Matches every handler on the view whose user data is the entry, including the resize-edge
    // ones.
    if (entry->webview) g_signal_handlers_disconnect_by_data(entry->webview, entry);
    g_signal_handlers_disconnect_by_data(widget, entry);
    entry->shell.window_event(*entry, WindowEvent::Destroyed);
    // Copied because the entry is freed during window_destroyed, while the label is still needed
    // as its argument.
    const std::string label = entry->label();
    entry->window = nullptr;
    entry->webview = nullptr;
    entry->shell.window_destroyed(label);  // frees the entry
}

// Keeps the state that the resize edges consult, so a maximised or full-screen window stops
// offering them.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<WindowEntry*>(data)->state = event->new_window_state;
    return FALSE;
}

// Connected to both focus-in-event and focus-out-event; the event's own flag tells them apart.
// FALSE lets GTK's focus handling go on.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->focused = event->in != 0;
    entry->shell.window_event(*entry,
                              entry->focused ? WindowEvent::Focused : WindowEvent::Unfocused);
    return FALSE;
}

// GTK sends configure-event for a change of position as well as of size, so a move reports Resized
// too.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shell.window_event(*entry, WindowEvent::Resized);
    return FALSE;
}

// A page asking for a new window: its address goes to the default browser; no second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // Without a request or an address nothing is opened. The null return tells WebKit that no view
    // was made for the page.
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
        open_externally(uri);
    return nullptr;
}

// TRUE says the decision was made here; FALSE leaves it to WebKit's default, which is how ordinary
// navigation goes ahead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Must come before the cast below: a response decision is a different type from a navigation
    // decision, while the other two kinds share one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Ignoring the decision stops WebKit from opening the target, so the address is handed to the
    // browser first.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (uri) open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The interface is never replaced by a local file (a dropped one, say) nor by a page of
    // the command channel.
    const std::string_view address = uri ? uri : "";
    // The colon belongs to the match, so a scheme whose name merely begins with the same letters
    // is not caught.
    if (address.starts_with("file:") || address.starts_with(std::string(kIpcScheme) + ":")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A new document starts with no listeners: the old page's handlers are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Commit is the point where the new document replaces the old one. Forgetting at an earlier
    // stage would cut off a page that stays when the load fails. A reload commits too, so it also
    // clears the listeners.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shell.events().forget(entry->label());
}

// Each view gets its own manager with the script already set, so the script is in place before the
// first load.
GObjectPtr<WebKitUserContentManager> make_content_manager(const std::string& script) {
    GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    set_page_script(manager.get(), script);
    return manager;
}

}  // namespace

WindowEntry::WindowEntry(ShellRuntime& s, WindowOptions options)
    : shell(s), options_(std::move(options)) {}

// Does nothing once on_destroy has cleared the window pointer.
void WindowEntry::hide() {
    if (!window) return;
    gtk_widget_hide(GTK_WIDGET(window));
    // Gone from the screen now, even when the main thread is busy right after.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
}

// Builds the entry, then the window and view, connects the signals, registers the entry, and only
// then loads and shows. A duplicate label is refused before any widget exists, so a failure leaves
// nothing to undo.
std::expected<void, std::string> ShellRuntime::open_window(const WindowOptions& options) {
    if (windows_.contains(options.label))
        return std::unexpected(
            fmt::format("a window with the label `{}` already exists", options.label));
    auto entry = std::make_unique<WindowEntry>(*this, options);
    // Moving the unique_ptr into the map does not move the entry, so this pointer stays good as
    // signal data and for the steps after the move.
    WindowEntry* e = entry.get();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    e->window = GTK_WINDOW(window);
    gtk_window_set_title(e->window, options.title.c_str());
    gtk_window_set_default_size(e->window, static_cast<int>(options.width),
                                static_cast<int>(options.height));
    gtk_window_set_decorated(e->window, options.decorations);
    gtk_window_set_resizable(e->window, options.resizable);
    gtk_window_set_deletable(e->window, options.closable);
    gtk_window_set_keep_above(e->window, options.always_on_top);
    if (options.center) gtk_window_set_position(e->window, GTK_WIN_POS_CENTER);
    GdkGeometry geometry{};
    int hints = 0;
    // One given dimension is enough to set a hint, and the other gets a value that does not limit
    // it: a minimum width of 400 alone gives 400x0, a maximum width of 1200 alone gives
    // 1200x32767.
    if (options.min_width || options.min_height) {
        geometry.min_width = static_cast<int>(options.min_width.value_or(0));
        geometry.min_height = static_cast<int>(options.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_width || options.max_height) {
        geometry.max_width = static_cast<int>(options.max_width.value_or(G_MAXINT16));
        geometry.max_height = static_cast<int>(options.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(e->window, nullptr, &geometry, GdkWindowHints(hints));

    auto manager = make_content_manager(page_script_);
    // The context and content manager can be set only at construction, so they are passed to
    // g_object_new. The view keeps its own reference to the manager, and the local one may go.
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                "user-content-manager", manager.get(), nullptr));
    e->webview = WEBKIT_WEB_VIEW(view);
    // The container takes over the view's floating reference, so the view lives as long as the
    // window holds it; the entry only borrows both pointers and on_destroy clears them.
    gtk_container_add(GTK_CONTAINER(window), view);
    // These helpers work on the entry's web view, so they come after the pointer is set.
    connect_file_drops(*e);
    recover_from_web_process_ends(e->webview);
    connect_resize_edges(*e);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), e);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), e);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), e);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), e);
    g_signal_connect(view, "create", G_CALLBACK(on_create), e);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), e);

    // Registered before anything is shown or loaded, so signals raised by those steps find the
    // window under its label.
    windows_.emplace(options.label, std::move(entry));

    // Asked for before the window is shown; GTK remembers both requests and applies them when it
    // appears.
    if (options.maximized) gtk_window_maximize(e->window);
    if (options.fullscreen) gtk_window_fullscreen(e->window);
    if (!options.url.empty()) webkit_web_view_load_uri(e->webview, options.url.c_str());
    if (options.visible) {
        gtk_widget_show_all(window);
        if (options.focus) gtk_window_present(e->window);
    } else {
        // Showing a window later does not show its children, so the view is marked visible now;
        // otherwise the window would come up empty.
        gtk_widget_show(view);
    }
    return {};
}

}  // namespace murmelix::shell
