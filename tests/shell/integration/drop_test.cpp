// Files dragged onto a real window on a private Xvfb, with the X server's test extension moving
// the pointer and pressing its button: the page hears drag-enter, drag-over and drag-drop with
// the file's path and the position, or drag-leave when the drag goes elsewhere, and the web view
// never shows the file.
#include <gtest/gtest.h>

// X11's macros (None, Bool) break GoogleTest's headers, so X11 comes after them.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <nlohmann/json.hpp>

#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "fixtures/shell/xtest_pointer.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {
namespace {

using murmelix::testing::pointer_to;
using murmelix::testing::settle;

using nlohmann::json;
using testing::run_in_page;
using testing::spin_until;

void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const gchar* uris[] = {"file:///tmp/talk%20one.wav", "https://example.com/x", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

class DropTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-drop");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }

    void SetUp() override {
        shell_ = testing::shell_granting_every_call();
        WindowOptions options;
        options.label = "main";
        options.width = 400;
        options.height = 300;
        ASSERT_TRUE(shell_->open_window(options).has_value());
        gtk_window_move(shell_->find_window("main")->window, 500, 100);
        view_ = shell_->find_window("main")->webview;
        webkit_web_view_load_html(view_, "<html><body>drop here</body></html>",
                                  "http://localhost:5175/");
        ASSERT_TRUE(testing::wait_for_load(view_));
        ASSERT_TRUE(run_in_page(
            view_,
            "window.seen = []; for (const name of ['drag-enter', 'drag-over', 'drag-drop',"
            " 'drag-leave']) await window.murmelix.listen(name, e => window.seen.push(e));"
            " return null;"));

        // The drag source: a window whose button offers one file.
        source_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(source_window_), 100, 100);
        GtkWidget* button = gtk_button_new_with_label("file");
        gtk_container_add(GTK_CONTAINER(source_window_), button);
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(button, "drag-data-get", G_CALLBACK(offer_file), nullptr);
        gtk_window_move(GTK_WINDOW(source_window_), 50, 100);
        gtk_widget_show_all(source_window_);
        settle(300);
    }

    void TearDown() override {
        gtk_widget_destroy(source_window_);
        shell_.reset();
    }

    static void button(bool press) { testing::press_button(press); }
    // Presses on the source and moves in steps to (x, y).
    void drag_to(int x, int y) {
        pointer_to(100, 150);
        button(true);
        for (int i = 1; i <= 20; ++i)
            pointer_to(100 + (x - 100) * i / 20, 150 + (y - 150) * i / 20);
    }
    json seen() {
        settle(200);
        auto result = run_in_page(view_, "return window.seen;");
        return result ? json::parse(*result) : json();
    }

    static inline testing::GtkSession* session_ = nullptr;
    std::shared_ptr<ShellRuntime> shell_;
    WebKitWebView* view_ = nullptr;
    GtkWidget* source_window_ = nullptr;
};

TEST_F(DropTest, ADropIsReportedToThePageAndNeverOpened) {
    drag_to(700, 250);
    button(false);
    const json events = seen();
    ASSERT_GE(events.size(), 3u) << events;
    EXPECT_EQ(events.front()["event"], "drag-enter");
    EXPECT_EQ(events.front()["payload"]["paths"], json::array({"/tmp/talk one.wav"}));
    EXPECT_EQ(events[1]["event"], "drag-over");
    const json& drop = events.back();
    EXPECT_EQ(drop["event"], "drag-drop");
    EXPECT_EQ(drop["payload"]["paths"], json::array({"/tmp/talk one.wav"}));
    // The window's top left is at (500, 100) of the screen.
    EXPECT_NEAR(drop["payload"]["position"]["x"].get<int>(), 200, 2);
    EXPECT_NEAR(drop["payload"]["position"]["y"].get<int>(), 150, 2);
    for (const auto& e : events) EXPECT_NE(e["event"], "drag-leave") << events;
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "http://localhost:5175/");
}

TEST_F(DropTest, ADragThatGoesElsewhereLeaves) {
    drag_to(700, 250);
    pointer_to(1500, 900);
    button(false);
    const json events = seen();
    ASSERT_GE(events.size(), 2u) << events;
    EXPECT_EQ(events.front()["event"], "drag-enter");
    EXPECT_EQ(events.back()["event"], "drag-leave");
    EXPECT_EQ(events.back()["payload"], json::object());
}

}  // namespace
}  // namespace murmelix::shell
