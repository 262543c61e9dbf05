// plugin:window — queries of a window's geometry, state, title, theme, monitors and cursor,
// and the controls a frameless window needs: close, minimize, drag, maximize toggles.
#include <cstring>

#include "shell/core/op_args.hpp"
#include "shell/window/ops.hpp"

namespace murmelix::shell {

namespace {

using Query = nlohmann::json (*)(WindowEntry&);

// Runs `query` against the call's target window and answers with its result.
template <Query query>
void ask(ShellRuntime& s, PluginCall& c) {
    // The query is a template argument, so each instance is a plain function that fits the command
    // table. When there is no target window the query is not run and nothing is answered here.
    if (WindowEntry* w = target_window(s, c)) answer(c, query(*w));
}

// GTK works in logical pixels and the page in physical ones. This whole number converts between
// them, and every position or size sent from this plugin's own measurements is multiplied by it.
int scale(WindowEntry& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }
// Null until the window is realized, so each user of it needs a fallback.
GdkWindow* gdk(WindowEntry& w) { return gtk_widget_get_window(GTK_WIDGET(w.window)); }
// `state` can hold several flags at once, such as maximized and focused, so a single bit is tested
// instead of comparing the whole value.
bool has_state(WindowEntry& w, GdkWindowState flag) { return (w.state & flag) != 0; }

// The cast makes the JSON value a floating-point number although GTK's factor is a whole one.
nlohmann::json scale_factor(WindowEntry& w) { return static_cast<double>(scale(w)); }

// The origin of the content, without the window manager's frame; (0, 0) while there is no
// GdkWindow.
nlohmann::json inner_position(WindowEntry& w) {
    int x = 0, y = 0;
    if (GdkWindow* g = gdk(w)) gdk_window_get_origin(g, &x, &y);
    return position_json(x * scale(w), y * scale(w));
}

// Unlike inner_position, this starts at the corner of the frame, title bar included where the
// window manager draws one. The zeroed rectangle gives (0, 0) before the window is realized.
nlohmann::json outer_position(WindowEntry& w) {
    GdkRectangle frame{};
    if (GdkWindow* g = gdk(w)) gdk_window_get_frame_extents(g, &frame);
    return position_json(frame.x * scale(w), frame.y * scale(w));
}

nlohmann::json inner_size(WindowEntry& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return size_json(width * scale(w), height * scale(w));
}

// Before the window is realized its frame is unknown, so the size without a frame is used: 800 by
// 600 at scale 2 gives 1600 by 1200, the same as inner_size.
nlohmann::json outer_size(WindowEntry& w) {
    GdkRectangle frame{};
    if (GdkWindow* g = gdk(w)) {
        gdk_window_get_frame_extents(g, &frame);
    } else {
        gtk_window_get_size(w.window, &frame.width, &frame.height);
    }
    return size_json(frame.width * scale(w), frame.height * scale(w));
}

nlohmann::json is_fullscreen(WindowEntry& w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); }
nlohmann::json is_minimized(WindowEntry& w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); }
nlohmann::json is_maximized(WindowEntry& w) { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); }
nlohmann::json is_focused(WindowEntry& w) { return gtk_window_is_active(w.window) != 0; }
nlohmann::json is_decorated(WindowEntry& w) { return gtk_window_get_decorated(w.window) != 0; }
nlohmann::json is_resizable(WindowEntry& w) { return gtk_window_get_resizable(w.window) != 0; }
// Both must hold: the window's own option and being resizable at this moment.
// internal_toggle_maximize applies the same test.
nlohmann::json is_maximizable(WindowEntry& w) {
    return w.options().maximizable && gtk_window_get_resizable(w.window) != 0;
}
nlohmann::json is_minimizable(WindowEntry& w) { return w.options().minimizable; }
nlohmann::json is_closable(WindowEntry& w) { return gtk_window_get_deletable(w.window) != 0; }
nlohmann::json is_visible(WindowEntry& w) {
    return gtk_widget_is_visible(GTK_WIDGET(w.window)) != 0;
}
nlohmann::json is_enabled(WindowEntry& w) {
    return gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != 0;
}
// Answered from the window's stored options, as is_minimizable is; GTK is not asked.
nlohmann::json is_always_on_top(WindowEntry& w) { return w.options().always_on_top; }
// GTK returns null for a window without a title; the page gets an empty text instead.
nlohmann::json title(WindowEntry& w) {
    const char* t = gtk_window_get_title(w.window);
    return t ? t : "";
}

// Dark if the application prefers a dark theme or the theme's name contains "dark" or "Dark":
// "Adwaita-dark" counts, while a name in capitals such as "DARK" does not.
nlohmann::json theme(WindowEntry& w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get hands over a copy of the name; `owned` frees it on return, while `name` stays
    // usable for the tests below.
    GCharPtr owned(name);
    const bool dark =
        prefer_dark || (name && std::strstr(name, "dark")) || (name && std::strstr(name, "Dark"));
    return dark ? "dark" : "light";
}

// Null for a window that is not realized yet, because a monitor is found through its GdkWindow.
nlohmann::json current_monitor(WindowEntry& w) {
    GdkWindow* g = gdk(w);
    return g ? monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g))
             : nullptr;
}

// Some displays name no primary monitor, Wayland ones among them; the first in the list then
// stands in. With no monitors at all, monitor_json is given null.
nlohmann::json primary_monitor(WindowEntry& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor_json(monitor);
}

nlohmann::json available_monitors(WindowEntry& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    auto list = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
}

// The pointer's place on the whole display, not inside the window, multiplied by this window's
// scale. A display without a seat or pointer gives (0, 0).
nlohmann::json cursor_position(WindowEntry& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position_json(x * scale(w), y * scale(w));
}

void get_all_windows(ShellRuntime& s, PluginCall& c) { answer(c, s.window_labels()); }

// The point is in physical pixels, as the page receives positions.
void monitor_from_point(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    // A missing coordinate counts as 0, while an argument error ends the call before the display
    // is asked.
    auto x = op_args::opt_f64(c, "x");
    if (!x) return fail(c, x.error());
    auto y = op_args::opt_f64(c, "y");
    if (!y) return fail(c, y.error());
    const int sc = scale(*w);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    // Turns physical pixels back into GDK's logical ones, the reverse of the other queries. The
    // division is done in floating point and then cut towards zero: x = 2561 at scale 2 gives
    // 1280.5, so 1280 is looked up.
    answer(c, monitor_json(
                  gdk_display_get_monitor_at_point(display, static_cast<int>(x->value_or(0) / sc),
                                                   static_cast<int>(y->value_or(0) / sc))));
}

// Decides by the recorded window state. Both calls are only requests to the window manager, so the
// state may change some time after the answer has gone out.
void toggle(WindowEntry& w) {
    if (has_state(w, GDK_WINDOW_STATE_MAXIMIZED)) {
        gtk_window_unmaximize(w.window);
    } else {
        gtk_window_maximize(w.window);
    }
}

// Unlike internal_toggle_maximize, this does not look at the maximizable option or at whether the
// window is resizable.
void toggle_maximize(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    toggle(*w);
    answer(c, nullptr);
}

// What a double click on a frameless window's drag region does: only where maximizing is allowed.
void internal_toggle_maximize(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    if (w->options().maximizable && gtk_window_get_resizable(w->window)) toggle(*w);
    answer(c, nullptr);
}

void minimize(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    // Also a request: the answer does not wait for the window manager to carry it out.
    gtk_window_iconify(w->window);
    answer(c, nullptr);
}

// Answers first, then closes from the loop: the close destroys the page that waits for the
// answer. The close goes the way of the window manager's close button (the window-event
// handler sees the request), even while a modal dialog holds a grab.
void close(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    answer(c, nullptr);
    request_close(w->window);
}

// The pointer is held down on the page's drag region: let the window manager move the window.
void start_dragging(ShellRuntime& s, PluginCall& c) {
    WindowEntry* w = target_window(s, c);
    if (!w) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // 1 is the primary mouse button. GTK expects display coordinates in logical pixels, so x and y
    // are not scaled here as they are in cursor_position. The call comes from the page without a
    // GDK event, hence the current time in place of an event's.
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
    answer(c, nullptr);
}

}  // namespace

// Plain queries go in through `ask`, which finds the window and answers. Commands that take
// arguments or act on the window are listed directly and must do both themselves.
Plugin window_plugin() {
    return {"window",
            {{"get_all_windows", get_all_windows},
             {"scale_factor", ask<scale_factor>},
             {"inner_position", ask<inner_position>},
             {"outer_position", ask<outer_position>},
             {"inner_size", ask<inner_size>},
             {"outer_size", ask<outer_size>},
             {"is_fullscreen", ask<is_fullscreen>},
             {"is_minimized", ask<is_minimized>},
             {"is_maximized", ask<is_maximized>},
             {"is_focused", ask<is_focused>},
             {"is_decorated", ask<is_decorated>},
             {"is_resizable", ask<is_resizable>},
             {"is_maximizable", ask<is_maximizable>},
             {"is_minimizable", ask<is_minimizable>},
             {"is_closable", ask<is_closable>},
             {"is_visible", ask<is_visible>},
             {"is_enabled", ask<is_enabled>},
             {"title", ask<title>},
             {"current_monitor", ask<current_monitor>},
             {"primary_monitor", ask<primary_monitor>},
             {"monitor_from_point", monitor_from_point},
             {"available_monitors", ask<available_monitors>},
             {"cursor_position", ask<cursor_position>},
             {"theme", ask<theme>},
             {"is_always_on_top", ask<is_always_on_top>},
             {"internal_toggle_maximize", internal_toggle_maximize},
             {"close", close},
             {"minimize", minimize},
             {"start_dragging", start_dragging},
             {"toggle_maximize", toggle_maximize}}};
}

}  // namespace murmelix::shell
