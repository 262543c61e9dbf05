// The resize edges of an undecorated window on a private Xvfb, with the X server's test
// extension moving the pointer and pressing its button: on an edge the view shows the resize
// cursor and a drag resizes the window; inside the view, and on a decorated window, it does not.
#include <gtest/gtest.h>

// X11's macros (None, Bool) break GoogleTest's headers, so X11 comes after them.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "fixtures/shell/xtest_pointer.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {
namespace {

using murmelix::testing::pointer_to;
using murmelix::testing::settle;

class ResizeEdgesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-resize");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }

    void open(bool decorated) {
        shell_ = testing::shell_granting_every_call();
        WindowOptions options;
        options.label = "main";
        options.width = 400;
        options.height = 300;
        options.decorations = decorated;
        options.resizable = true;
        ASSERT_TRUE(shell_->open_window(options).has_value());
        window_ = shell_->find_window("main")->window;
        gtk_window_move(window_, 500, 100);
        view_ = shell_->find_window("main")->webview;
        webkit_web_view_load_html(view_, "<html><body>edges</body></html>",
                                  "http://localhost:5175/");
        ASSERT_TRUE(testing::wait_for_load(view_));
        settle(300);
    }

    void TearDown() override {
        button(false);
        shell_.reset();
    }

    static void button(bool press) { testing::press_button(press); }
    // Presses at (x, y) of the screen, moves by (dx, dy) in steps and lets go.
    void drag(int x, int y, int dx, int dy) {
        pointer_to(x, y);
        button(true);
        for (int i = 1; i <= 20; ++i) pointer_to(x + dx * i / 20, y + dy * i / 20);
        button(false);
        settle(300);
    }
    std::pair<int, int> size() const {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return {w, h};
    }
    bool resize_cursor_shown() const {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
        return window && gdk_window_get_cursor(window) != nullptr;
    }

    static inline testing::GtkSession* session_ = nullptr;
    std::shared_ptr<ShellRuntime> shell_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

TEST_F(ResizeEdgesTest, TheRightEdgeAndTheBottomRightCornerResizeTheWindow) {
    open(false);
    ASSERT_EQ(size(), std::make_pair(400, 300));
    pointer_to(500 + 200, 100 + 150);
    EXPECT_FALSE(resize_cursor_shown());
    pointer_to(500 + 398, 100 + 150);
    EXPECT_TRUE(resize_cursor_shown()) << "the right edge shows the resize cursor";
    pointer_to(500 + 200, 100 + 150);
    EXPECT_FALSE(resize_cursor_shown()) << "the cursor is the page's again inside";

    drag(500 + 398, 100 + 150, 120, 0);
    EXPECT_NEAR(size().first, 520, 6);
    EXPECT_NEAR(size().second, 300, 6);

    const auto [w, h] = size();
    drag(500 + w - 2, 100 + h - 2, 40, 60);
    EXPECT_NEAR(size().first, w + 40, 6);
    EXPECT_NEAR(size().second, h + 60, 6);
}

TEST_F(ResizeEdgesTest, ADragInsideTheViewOrOnADecoratedWindowResizesNothing) {
    open(false);
    drag(500 + 200, 100 + 150, 120, 80);
    EXPECT_EQ(size(), std::make_pair(400, 300));
    shell_.reset();
    open(true);
    pointer_to(500 + 398, 100 + 150);
    EXPECT_FALSE(resize_cursor_shown()) << "the window manager's frame has the edges";
}

}  // namespace
}  // namespace murmelix::shell
