// Resize edges of a window without decorations: the window manager draws no frame to grab, so
// a few pixels along each edge and corner of the web view show the resize cursor and start the
// window manager's resize drag. Main thread only.
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace murmelix::shell {

class WindowEntry;

// How wide, in logical pixels, the band along each edge is.
inline constexpr int kResizeBorder = 5;

// The edge or corner that the point (x, y) of a `width` x `height` view lies on, or none.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height,
                                            int border = kResizeBorder);

// The cursor name of an edge ("nw-resize", "e-resize", ...).
const char* resize_cursor_name(GdkWindowEdge edge);

// Gives the entry's web view its resize edges when the window is undecorated and resizable;
// a maximised or full-screen window has none.
void connect_resize_edges(WindowEntry& entry);

}  // namespace murmelix::shell
