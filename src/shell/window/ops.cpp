/*
 * Works out which window a call is aimed at, turns window and monitor geometry into JSON, and
 * closes a window through a delete event sent from the main loop. That event runs the same
 * handlers as a user's close, and the window is destroyed only when none of them stops it.
 */
#include "shell/window/ops.hpp"

#include <fmt/format.h>

#include "shell/core/op_args.hpp"

namespace murmelix::shell {

void request_close(GtkWindow* w) {
    // The idle source holds its own reference, so the pointer stays valid if the window is
    // destroyed before the callback runs. The source's destroy notify drops it.
    GObjectPtr<GtkWindow> window = ref_object(w);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            GtkWidget* widget = GTK_WIDGET(data);
            GdkWindow* gdk_window = gtk_widget_get_window(widget);
            // A window that was never realised has no GdkWindow to carry the event, so it is
            // destroyed directly.
            if (!gdk_window) {
                gtk_widget_destroy(widget);
                return G_SOURCE_REMOVE;
            }
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            // gdk_event_free releases the event's window, so the event needs a reference of its
            // own.
            event->any.window = GDK_WINDOW(g_object_ref(gdk_window));
            event->any.send_event = TRUE;
            // TRUE means a handler kept the window open; on FALSE the destroying is left to the
            // code that sent the event.
            if (!gtk_widget_event(widget, event)) gtk_widget_destroy(widget);
            gdk_event_free(event);
            return G_SOURCE_REMOVE;
        },
        window.release(), g_object_unref);
}

WindowEntry* target_window(ShellRuntime& shell, PluginCall& call) {
    auto label = op_args::opt_string(call, "label");
    if (!label) {
        fail(call, label.error());
        return nullptr;
    }
    const std::string name = label->value_or(call.window_label);
    WindowEntry* entry = shell.find_window(name);
    // An entry can outlive its GTK window for a moment, so a null window counts as not found. The
    // call is already answered when nullptr comes back, and the caller just returns.
    if (!entry || !entry->window) fail(call, fmt::format("window not found: {}", name));
    return entry && entry->window ? entry : nullptr;
}

nlohmann::json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(double width, double height) {
    return {{"width", width}, {"height", height}};
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    // GDK gives logical units; a 1920x1080 monitor at scale 2 is reported as 3840x2160.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
            {"position", position_json(geometry.x * scale, geometry.y * scale)},
            {"size", size_json(geometry.width * scale, geometry.height * scale)},
            {"workArea",
             {{"position", position_json(work.x * scale, work.y * scale)},
              {"size", size_json(work.width * scale, work.height * scale)}}},
            {"scaleFactor", static_cast<double>(scale)}};
}

}  // namespace murmelix::shell
