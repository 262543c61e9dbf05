/*
 * Turns pointer positions over the web view into window edges, shows the matching cursor and hands
 * a press on an edge to the window manager as a resize drag. Motion and press handlers both go
 * through edge_under, so the cursor shown and the drag started follow the same rule. Each works
 * from the live window state, and the entry remembers between motions whether the pointer was on
 * an edge.
 */
#include "shell/window/resize_edges.hpp"

#include <gtk/gtk.h>

#include "shell/core/gobject.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

// Asked again on each motion and press, because resizability and the maximised, full-screen or
// tiled state can change after the handlers are connected. Any one of those states turns the edges
// off.
bool has_edges(const WindowEntry& entry) {
    const auto& options = entry.options();
    if (options.decorations || !gtk_window_get_resizable(entry.window)) return false;
    return (entry.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                           GDK_WINDOW_STATE_TILED)) == 0;
}

std::optional<GdkWindowEdge> edge_under(const WindowEntry& entry, GtkWidget* view, double x,
                                        double y) {
    if (!has_edges(entry)) return std::nullopt;
    return resize_edge_at(x, y, gtk_widget_get_allocated_width(view),
                          gtk_widget_get_allocated_height(view));
}

// The view's own cursor comes back when the pointer leaves the band: the page sets it anew
// on its next move.
void show_cursor(GtkWidget* view, std::optional<GdkWindowEdge> edge) {
    GdkWindow* window = gtk_widget_get_window(view);
    // An unrealised view has no GdkWindow to set a cursor on.
    if (!window) return;
    if (!edge) {
        gdk_window_set_cursor(window, nullptr);
        return;
    }
    // The GDK window keeps its own reference to the cursor, so this one can go at the end of the
    // scope.
    GObjectPtr<GdkCursor> cursor(
        gdk_cursor_new_from_name(gtk_widget_get_display(view), resize_cursor_name(*edge)));
    gdk_window_set_cursor(window, cursor.get());
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    const auto edge = edge_under(*entry, view, event->x, event->y);
    const bool was = entry->on_resize_edge;
    entry->on_resize_edge = edge.has_value();
    // The old flag allows one last call when the pointer leaves the band, to clear the resize
    // cursor. Further moves inside the page leave the cursor alone, so the page's own choice is
    // not overwritten.
    if (edge || was) show_cursor(view, edge);
    return edge ? TRUE : FALSE;  // on an edge the page does not see the pointer
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // A double click also arrives as GDK_2BUTTON_PRESS; only the plain primary press starts a
    // drag, and the rest goes on to the page.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    const auto edge = edge_under(*entry, view, event->x, event->y);
    if (!edge) return FALSE;
    // The window manager runs the drag from here, so it needs root coordinates and the time of the
    // press that caused it. Returning TRUE afterwards keeps the press from the page.
    gtk_window_begin_resize_drag(entry->window, *edge, static_cast<int>(event->button),
                                 static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
    return TRUE;
}

}  // namespace

// With an 800x600 view and a border of 5, (3, 300) is west, (8, 2) is north-west because x is
// below the corner reach of 10, and (12, 2) is plain north. On the far side the band starts at x =
// 795.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height, int border) {
    // At twice the border or less, opposite bands would meet and leave the page no room, so such a
    // view has no edges.
    if (width <= 2 * border || height <= 2 * border) return std::nullopt;
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    // Corners take a band twice as wide along their edges, so they are easy to hit.
    const double corner = 2.0 * border;
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    // Corners are tested first: a corner point also satisfies a plain side test and would
    // otherwise resize in one direction only.
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
    }
    return "default";
}

// The entry's address is the handlers' user data, so the entry must stay in place until they are
// disconnected; the window's destroy handler does that by matching this pointer.
void connect_resize_edges(WindowEntry& entry) {
    GtkWidget* view = GTK_WIDGET(entry.webview);
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    // Before the view's own handlers, which run last.
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &entry);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), &entry);
}

}  // namespace murmelix::shell
