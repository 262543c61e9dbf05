// plugin:webview — the web views (one per window, sharing the window's label): listing them,
// their position and size inside the window, and the developer tools toggle.
#include "shell/core/op_args.hpp"
#include "shell/window/ops.hpp"

namespace murmelix::shell {

namespace {

// A web view has no name of its own, so the window's label fills both fields: a window "main"
// gives {"label": "main", "windowLabel": "main"}.
void get_all_webviews(ShellRuntime& s, PluginCall& c) {
    auto list = nlohmann::json::array();
    for (const auto& label : s.window_labels())
        list.push_back({{"label", label}, {"windowLabel", label}});
    answer(c, list);
}

// The size and place GTK last gave the web view, in logical pixels; callers multiply by the scale
// factor.
GtkAllocation allocation(WindowEntry& w) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(w.webview), &a);
    return a;
}

// The page expects physical pixels: an allocation at (0, 40) with scale 2 is answered as (0, 80).
// Without a target window the function returns and sends no answer itself.
void webview_position(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->webview));
    const GtkAllocation a = allocation(*w);
    answer(c, position_json(a.x * scale, a.y * scale));
}

void webview_size(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->webview));
    const GtkAllocation a = allocation(*w);
    answer(c, size_json(a.width * scale, a.height * scale));
}

// WebKit offers the inspector only with developer extras enabled, so the setting comes before the
// toggle. It stays on after the inspector is closed.
void internal_toggle_devtools(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    WebKitSettings* settings = webkit_web_view_get_settings(w->webview);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->webview);
    // The inspector has a web view of its own while it is open, which decides between closing and
    // showing.
    if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    answer(c, nullptr);
}

}  // namespace

Plugin webview_plugin() {
    return {"webview",
            {{"get_all_webviews", get_all_webviews},
             {"webview_position", webview_position},
             {"webview_size", webview_size},
             {"internal_toggle_devtools", internal_toggle_devtools}}};
}

}  // namespace murmelix::shell
