// The shell's own operations behind the real permission authority, called by a page in the
// configured `main` window on a private Xvfb: who may call what from which origin, what the
// granted app, window, webview, resources and dialog operations answer, and closing the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "shell/core/gobject.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {
namespace {

using nlohmann::json;
using testing::run_in_page;
using testing::spin_until;
using testing::wait_for_load;

// Tests send commands from a loaded page and compare the JSON that comes back, so a check passes
// through the page, the channel, the permission authority and the operation itself. SetUp gives
// each test a new shell with two windows, `main` and `mainly`, while the session and the read-only
// context serve the whole suite. call() waits for the answer and suits operations that finish by
// themselves. Dialog operations finish only when somebody responds, so answer_dialog() starts them
// without waiting, acts on the dialog and then collects the answer.
constexpr const char* kLocal = "http://localhost:5175/";

// The handlers given to the shell write into the fields of this fixture, so a test can look at
// window events and at the closing of the last window after the page has had its answer.
class OperationsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-operations");
        ASSERT_TRUE(session_->started());
        auto context =
            config::build_app_context(config::AssetTable{}, config::RunMode::Development);
        ASSERT_TRUE(context.has_value()) << context.error();
        context_ = std::make_shared<const config::AppContext>(std::move(*context));
    }
    // Both are static and would otherwise outlive the suite. The context is released first, then
    // the session ends.
    static void TearDownTestSuite() {
        context_.reset();
        delete session_;
    }

    void SetUp() override {
        // A static member cannot be captured by a lambda, so a local copy of the pointer is made
        // for the permission check to hold.
        auto context = context_;
        shell_ = ShellRuntime::create(
            {AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
             [context](const config::AccessRequest& r) { return context->authority.check(r); },
             {dialog_plugin()},
             [this](Invoke& call) {
                 // Returning false says that the command is unknown here, which the page sees as
                 // "Command … not found". Only this one name is handled.
                 if (call.command != "get_align_setting") return false;
                 app_commands_.push_back(call.origin);
                 // The reply is JSON text, so the page receives the boolean true and not a string.
                 call.reply(std::string("true"));
                 return true;
             },
             [this](Window& w, WindowEvent e) { events_.emplace_back(w.label(), e); },
             context,
             8001});
        shell_->on_last_window_closed([this] { all_closed_ = true; });
        // As the program does once its backend proved to be its own.
        shell_->trust_backend(8001, "murmelix-window", "test", [] {});
        const config::WindowSettings* main = context_->config.window("main");
        ASSERT_NE(main, nullptr);
        WindowOptions options = window_options(context_->config, *main);
        options.url.clear();  // the test gives the page its origin
        ASSERT_TRUE(shell_->open_window(options).has_value());
        // The second window differs only in its label. Since "mainly" begins with "main", a
        // permission that compared only the beginning of the label would wrongly let it through.
        WindowOptions other = options;
        other.label = "mainly";
        ASSERT_TRUE(shell_->open_window(other).has_value());
        load("main", kLocal);
        load("mainly", kLocal);
    }
    void TearDown() override {
        // The shell goes first; the sweep below then finds the dialogs that are still among GTK's
        // toplevels.
        shell_.reset();
        // No dialog outlives its test.
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            if (GTK_IS_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
        }
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(all);
    }

    void load(const char* label, const char* origin) {
        WebKitWebView* view = shell_->find_window(label)->webview;
        // The last argument is the base address of the page, which gives it its origin without a
        // server listening there.
        webkit_web_view_load_html(view, "<html><body>ops</body></html>", origin);
        ASSERT_TRUE(wait_for_load(view));
    }

    // The answer of `command` with `args` as JSON, or {"error": message}. A page without the page
    // API (an untrusted origin) posts to the channel itself.
    json call(const std::string& command, const json& args = json::object(),
              const char* label = "main") {
        // The script catches a refusal and returns it as {error: e}, so refusals and answers
        // travel the same way. In the fallback the name is encoded for the path: "plugin:app|name"
        // becomes "plugin%3Aapp%7Cname". The body is JSON on failure too, so it is parsed before
        // r.ok decides between returning and throwing. Dumping the command and arguments as JSON
        // makes them valid JavaScript literals.
        const std::string body =
            "const invoke = window.murmelix ? window.murmelix.invoke : async (c, a) => {"
            "  const r = await fetch('ipc://localhost/' + encodeURIComponent(c), {method: 'POST',"
            "    body: JSON.stringify(a), headers: {'Content-Type': 'application/json'}});"
            "  const v = JSON.parse(await r.text()); if (r.ok) return v; throw v; };"
            "try { return {ok: await invoke(" +
            json(command).dump() + ", " + args.dump() + ")}; } catch (e) { return {error: e}; }";
        auto result = run_in_page(shell_->find_window(label)->webview, body);
        if (!result) return {{"error", "the page did not finish"}};
        // The script itself failed (the page went away before it returned).
        if (result->starts_with("error: ")) return {{"page_error", *result}};
        json out = json::parse(*result);
        // Takes the answer out of its wrapper: {"ok":"Murmelix"} gives "Murmelix" and {"ok":null}
        // gives null. An error keeps its object, so tests compare against {"error": …}.
        return out.contains("ok") ? out["ok"] : out;
    }

    // The exact message matters: it tells a refusal by the authority from a command that was
    // allowed but not found.
    static json refused(const std::string& command) {
        return {{"error", "Command " + command + " not allowed by ACL"}};
    }

    static inline testing::GtkSession* session_ = nullptr;
    static inline std::shared_ptr<const config::AppContext> context_;
    std::shared_ptr<ShellRuntime> shell_;
    std::vector<std::string> app_commands_;
    // Label and event in order of arrival, for all windows of the shell.
    std::vector<std::pair<std::string, WindowEvent>> events_;
    bool all_closed_ = false;
};

TEST_F(OperationsTest, OriginsAndWindowsDecideWhoMayCall) {
    struct Case {
        const char* label;
        const char* origin;
        bool operations;    // granted shell operations
        bool app_commands;  // the application's own commands
    };
    // Path, query and fragment do not count, but host, port and window label do. Port 8001 is the
    // one given to the shell and to trust_backend(), and it is accepted under both loopback names;
    // 8002 on the same hosts is refused. In the last row the origin is granted and only the label
    // differs, so both calls are refused.
    const Case cases[] = {
        {"main", "http://localhost:5175/", true, true},
        {"main", "http://localhost:5175/deep/page?x=1", true, true},
        {"main", "http://127.0.0.1:8001/editor?tab=2#f", true, true},
        {"main", "http://localhost:8001/", true, true},
        {"main", "http://127.0.0.1:8002/", false, false},
        {"main", "http://localhost:8002/", false, false},
        {"main", "http://example.com/", false, false},
        {"mainly", "http://localhost:5175/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " at " + c.origin);
        // The windows are reused from row to row; loading replaces the page and with it the origin
        // of the next calls.
        load(c.label, c.origin);
        const json name = call("plugin:app|name", json::object(), c.label);
        // One shell operation and one application command stand for their groups. Both run in
        // every row, so a refusal of one cannot hide a grant of the other.
        EXPECT_EQ(name, c.operations ? json("Murmelix") : refused("plugin:app|name"));
        const json align = call("get_align_setting", json::object(), c.label);
        EXPECT_EQ(align, c.app_commands ? json(true) : refused("get_align_setting"));
    }
}

TEST_F(OperationsTest, UngrantedOperationsAreRefusedAndUnknownOnesNamed) {
    EXPECT_EQ(call("plugin:window|set_title", {{"value", "x"}}),
              refused("plugin:window|set_title"));
    EXPECT_EQ(call("plugin:window|maximize"), refused("plugin:window|maximize"));
    EXPECT_EQ(call("plugin:log|log", {{"level", 3}, {"message", "hi"}}), refused("plugin:log|log"));
    EXPECT_EQ(call("plugin:app|app_hide"), refused("plugin:app|app_hide"));
    // This name differs from the real command by one letter. It gets past the permission check and
    // fails only when the handler returns false, hence the other message.
    EXPECT_EQ(call("get_align_settings"),
              json({{"error", "Command get_align_settings not found"}}));
    // The refused set_title must also have had no effect. The std::string on the right makes this
    // a comparison of text and not of pointers.
    EXPECT_EQ(gtk_window_get_title(shell_->find_window("main")->window), std::string("Murmelix"));
}

TEST_F(OperationsTest, AppOperationsDescribeTheApplication) {
    EXPECT_EQ(call("plugin:app|name"), "Murmelix");
    EXPECT_EQ(call("plugin:app|version"), "0.2.63");
    EXPECT_EQ(call("plugin:app|identifier"), "com.murmelix.app");
    EXPECT_EQ(call("plugin:app|shell_version"), "0.2.63");
    // The answer is the listener's id, which remove_listener needs together with the same event
    // name.
    const json id =
        call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", 7}});
    ASSERT_TRUE(id.is_number_unsigned()) << id;
    EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back-button"}, {"id", id}}), nullptr);
    // No resource was opened under this id, so closing it has to be an error and not a silent
    // success.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 99}}),
              json({{"error", "resource id 99 is invalid"}}));
}

TEST_F(OperationsTest, TheConfiguredWindowIsFramelessWithItsSizeAndLimits) {
    EXPECT_EQ(call("plugin:window|title"), "Murmelix");
    EXPECT_EQ(call("plugin:window|is_decorated"), false);
    EXPECT_EQ(call("plugin:window|is_resizable"), true);
    EXPECT_EQ(call("plugin:window|is_maximizable"), true);
    EXPECT_EQ(call("plugin:window|is_minimizable"), true);
    EXPECT_EQ(call("plugin:window|is_closable"), true);
    EXPECT_EQ(call("plugin:window|is_visible"), true);
    EXPECT_EQ(call("plugin:window|is_enabled"), true);
    EXPECT_EQ(call("plugin:window|is_fullscreen"), false);
    EXPECT_EQ(call("plugin:window|is_always_on_top"), false);
    EXPECT_EQ(call("plugin:window|scale_factor"), 1.0);
    EXPECT_EQ(call("plugin:window|inner_size"), json({{"width", 1400.0}, {"height", 900.0}}));
    // Asked from `main`, the list still covers both windows, in the order they were opened.
    EXPECT_EQ(call("plugin:window|get_all_windows"), json({"main", "mainly"}));
    EXPECT_EQ(call("plugin:webview|get_all_webviews"),
              json({{{"label", "main"}, {"windowLabel", "main"}},
                    {{"label", "mainly"}, {"windowLabel", "mainly"}}}));
    EXPECT_EQ(call("plugin:webview|webview_size"), json({{"width", 1400.0}, {"height", 900.0}}));
    // The view starts at the window's origin and has the window's full size, as there is no frame
    // around it.
    EXPECT_EQ(call("plugin:webview|webview_position"), json({{"x", 0.0}, {"y", 0.0}}));
    const json monitors = call("plugin:window|available_monitors");
    ASSERT_EQ(monitors.size(), 1u) << monitors;
    EXPECT_EQ(monitors[0]["size"], json({{"width", 1920.0}, {"height", 1200.0}}));
    EXPECT_EQ(call("plugin:window|primary_monitor")["size"], monitors[0]["size"]);
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}})["size"],
              monitors[0]["size"]);
    EXPECT_TRUE(call("plugin:window|cursor_position").contains("x"));
    // Which theme applies depends on the session's settings, so only the two possible values are
    // checked.
    const json theme = call("plugin:window|theme");
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
    // The `label` argument picks a window other than the calling one, so an unknown label is an
    // error and does not fall back to the caller.
    EXPECT_EQ(call("plugin:window|title", {{"label", "nowhere"}}),
              json({{"error", "window not found: nowhere"}}));

    // The minimum size holds against a smaller request.
    gtk_window_resize(shell_->find_window("main")->window, 500, 400);
    // A resize takes effect only after the X server and GTK have handled it, so the width is
    // polled until it leaves 1400, for at most 2 seconds.
    spin_until([&] { return call("plugin:window|inner_size")["width"] != 1400.0; },
               std::chrono::seconds(2));
    const json size = call("plugin:window|inner_size");
    // The request was 500 by 400, so each side has to stop at its configured minimum, 1024 and
    // 700.
    EXPECT_GE(size["width"].get<double>(), 1024.0) << size;
    EXPECT_GE(size["height"].get<double>(), 700.0) << size;
}

// The dialog of the calling window, once it is up.
GtkDialog* wait_for_dialog() {
    GtkDialog* found = nullptr;
    spin_until(
        [&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                // A dialog exists before it is shown, so it counts only once visible. If several
                // are, the last in the list is taken.
                if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    found = GTK_DIALOG(l->data);
            }
            g_list_free(all);
            return found != nullptr;
        },
        std::chrono::seconds(10));
    // Null if no dialog came up within 10 seconds.
    return found;
}

// Starts `command` in the page without waiting, answers its dialog with `response`, then
// gives what the page received.
json answer_dialog(OperationsTest* test, WebKitWebView* view, const std::string& command,
                   const json& args, const std::function<void(GtkDialog*)>& act) {
    // No callback is given, so this returns at once and the test is free to work the dialog. The
    // old answer is cleared first, or the poll below would take the previous call's result for
    // this one. The length of -1 means that the script ends at its terminating zero.
    webkit_web_view_evaluate_javascript(
        view,
        ("window.answer = undefined; window.murmelix.invoke(" + json(command).dump() + ", " +
         args.dump() + ").then(v => window.answer = {ok: v}, e => window.answer = {error: e});")
            .c_str(),
        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    GtkDialog* dialog = wait_for_dialog();
    if (!dialog) return "no dialog appeared";
    act(dialog);
    std::optional<std::string> result;
    spin_until(
        [&] {
            // An unsettled promise reads as plain null. An operation that answers null reads as
            // {"ok":null}, so the two cannot be confused.
            result =
                run_in_page(view, "return window.answer === undefined ? null : window.answer;");
            return result && *result != "null";
        },
        std::chrono::seconds(10));
    (void)test;
    return result ? json::parse(*result) : json("no answer");
}

TEST_F(OperationsTest, DialogsAnswerWithTheUsersChoice) {
    WebKitWebView* view = shell_->find_window("main")->webview;
    // Makes an action that ends the dialog with the given response, as pressing the matching
    // button would.
    auto respond = [](int response) {
        return [response](GtkDialog* d) { gtk_dialog_response(d, response); };
    };

    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|ask",
                            {{"message", "Delete?"}, {"title", "Q"}}, respond(GTK_RESPONSE_YES)),
              json({{"ok", true}}));
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|confirm", {{"message", "Sure?"}},
                            respond(GTK_RESPONSE_CANCEL)),
              json({{"ok", false}}));
    // A message box offers no choice, so its answer is null and not true.
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|message",
                            {{"message", "Done"}, {"kind", "error"}}, respond(GTK_RESPONSE_OK)),
              json({{"ok", nullptr}}));
    // Return activates the focused button, else the default one: both are the affirmative.
    auto press_return = [](GtkDialog* d) {
        // The question box has a Yes button and the confirmation box an OK button; whichever is
        // present is the affirmative one.
        const int affirmative = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_YES)
                                    ? GTK_RESPONSE_YES
                                    : GTK_RESPONSE_OK;
        GtkWidget* button = gtk_dialog_get_widget_for_response(d, affirmative);
        EXPECT_TRUE(gtk_widget_has_default(button));
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), button);
        // Activating the focused widget fails when nothing has the focus, and the default button
        // is used then.
        if (!gtk_window_activate_focus(GTK_WINDOW(d))) gtk_window_activate_default(GTK_WINDOW(d));
    };
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|ask", {{"message", "Go?"}}, press_return),
              json({{"ok", true}}));
    EXPECT_EQ(
        answer_dialog(this, view, "plugin:dialog|confirm", {{"message", "Go?"}}, press_return),
        json({{"ok", true}}));
    // Closing a question box without choosing is a "no".
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|ask", {{"message", "Gone?"}},
                            [](GtkDialog* d) { gtk_widget_destroy(GTK_WIDGET(d)); }),
              json({{"ok", false}}));

    // The chooser takes a moment to load the folder and select the default path.
    auto accept_when_chosen = [](GtkDialog* d) {
        // Accepting before the chooser has a file name would leave nothing to return, so the
        // response waits for one. GCharPtr frees the name GTK allocates on each poll.
        spin_until(
            [&] {
                GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                return name != nullptr;
            },
            std::chrono::seconds(10));
        gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    };
    const auto dir = session_->home() / "pick";
    std::filesystem::create_directories(dir);
    const auto file = dir / "take.mp4";
    // The open dialog can only select a file that exists. The save target further down is never
    // created, as a new name is enough there.
    std::ofstream(file) << "x";
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|open", {{"defaultPath", file.string()}},
                            accept_when_chosen),
              json({{"ok", file.string()}}));
    // Cancelling gives null even when several files were allowed, not an empty list.
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|open", {{"multiple", true}},
                            respond(GTK_RESPONSE_CANCEL)),
              json({{"ok", nullptr}}));
    const auto target = dir / "out.srt";
    EXPECT_EQ(answer_dialog(this, view, "plugin:dialog|save", {{"defaultPath", target.string()}},
                            accept_when_chosen),
              json({{"ok", target.string()}}));
    // The missing key is found before a dialog is built, so call() can wait for this answer
    // without anyone responding.
    EXPECT_EQ(call("plugin:dialog|ask", {{"title", "no message"}}),
              json({{"error",
                     "invalid args `message` for command `ask`: command ask missing required key "
                     "message"}}));
}

TEST_F(OperationsTest, ClosingThroughThePageEndsWithTheLastWindow) {
    EXPECT_EQ(call("plugin:window|close", json::object(), "mainly"),
              refused("plugin:window|close"));
    // The refusal must leave the window in place, not merely report an error.
    EXPECT_NE(shell_->find_window("mainly"), nullptr);
    // The page may not close this window, so it is destroyed through GTK. That makes `main` the
    // last one, whose closing has to set all_closed_.
    gtk_widget_destroy(GTK_WIDGET(shell_->find_window("mainly")->window));
    // Drops what opening and the other window's end have recorded, so the list covers only the
    // close below.
    events_.clear();
    // The answer goes out before the close, but the page may be torn down before its promise
    // settles; either way it is no refusal.
    const json closed = call("plugin:window|close");
    EXPECT_TRUE(closed.is_null() || closed.contains("page_error")) << closed.dump();
    ASSERT_TRUE(spin_until([&] { return all_closed_; }, std::chrono::seconds(10)));
    EXPECT_EQ(shell_->find_window("main"), nullptr);
    std::vector<WindowEvent> seen;
    for (const auto& [label, e] : events_) {
        // Other events of the window may arrive in between; only the request and the end are kept.
        if (label == "main" && (e == WindowEvent::CloseRequested || e == WindowEvent::Destroyed))
            seen.push_back(e);
    }
    // Comparing whole vectors checks the order and also that each event came exactly once.
    EXPECT_EQ(seen,
              (std::vector<WindowEvent>{WindowEvent::CloseRequested, WindowEvent::Destroyed}));
}

}  // namespace
}  // namespace murmelix::shell
