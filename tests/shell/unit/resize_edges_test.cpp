// Which edge of an undecorated window's view a point lies on, and the cursor each edge shows.
#include "shell/window/resize_edges.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using murmelix::shell::resize_cursor_name;
using murmelix::shell::resize_edge_at;

// No edge means that the point is in the middle of the view or outside it.
struct EdgeCase {
    double x, y;
    std::optional<GdkWindowEdge> edge;
};

TEST(ResizeEdges, EachBandAndCornerOfTheViewIsItsEdge) {
    // A 400 x 300 view with 5 px bands; corners reach 10 px along their edges.
    const EdgeCase cases[] = {
        {200, 150, std::nullopt},
        {200, 0, GDK_WINDOW_EDGE_NORTH},
        {200, 4.9, GDK_WINDOW_EDGE_NORTH},
        {200, 5, std::nullopt},
        {200, 299, GDK_WINDOW_EDGE_SOUTH},
        {200, 295, GDK_WINDOW_EDGE_SOUTH},
        {200, 294.9, std::nullopt},
        {0, 150, GDK_WINDOW_EDGE_WEST},
        {399, 150, GDK_WINDOW_EDGE_EAST},
        {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
        {9, 2, GDK_WINDOW_EDGE_NORTH_WEST},
        {2, 9, GDK_WINDOW_EDGE_NORTH_WEST},
        {11, 2, GDK_WINDOW_EDGE_NORTH},
        {399, 0, GDK_WINDOW_EDGE_NORTH_EAST},
        {0, 299, GDK_WINDOW_EDGE_SOUTH_WEST},
        {399, 299, GDK_WINDOW_EDGE_SOUTH_EAST},
        {392, 297, GDK_WINDOW_EDGE_SOUTH_EAST},
        {-1, 150, std::nullopt},
        {400, 150, std::nullopt},
        {200, 300, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(resize_edge_at(c.x, c.y, 400, 300), c.edge);
    }
}

TEST(ResizeEdges, AViewTooSmallForTwoBandsHasNone) {
    // At a width of 10 the two 5 px bands would fill the view and leave no middle for the page, so
    // the limit itself already counts as too small. One short side is enough to lose all edges:
    // (0, 0) would be a corner in a larger view.
    EXPECT_EQ(resize_edge_at(0, 0, 10, 300), std::nullopt);
    EXPECT_EQ(resize_edge_at(0, 0, 300, 8), std::nullopt);
}

// The names are the CSS cursor names, which GDK also accepts. They are C strings, so STREQ
// compares their text and not their addresses.
TEST(ResizeEdges, EachEdgeShowsItsCursor) {
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_NORTH_WEST), "nw-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_NORTH), "n-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_NORTH_EAST), "ne-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_WEST), "w-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_EAST), "e-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_SOUTH_WEST), "sw-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_SOUTH), "s-resize");
    EXPECT_STREQ(resize_cursor_name(GDK_WINDOW_EDGE_SOUTH_EAST), "se-resize");
}

}  // namespace
