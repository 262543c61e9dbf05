// The first page built into the program, in a real window with the real permission authority of
// a normal start: it is the window's first address and the local origin, shows the setup
// progress, shows the error with backend.log's path and last lines when the backend cannot
// start, tries again on request, and goes to the backend's interface once it answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "shell/core/runtime.hpp"
#include "shell/web/own_pages.hpp"

namespace murmelix::shell {
namespace {

using nlohmann::json;
using testing::run_in_page;
using testing::spin_until;

// Each test opens the configured main window on a shell with canned command answers, then reads
// the page's elements by script. open() has to come first: it builds the context, creates the
// shell and waits for the page to load, and view() and text_when() work on that window. The GTK
// session is shared by the suite, while context, shell and the list of received commands belong to
// one test. The page works asynchronously, so tests wait for a listener, a text or an address
// before they compare.
class FirstPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-first-page");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }

    // `answer` maps a command name to JSON text or to an error. The ASSERT macros return from the
    // enclosing function without a value, so this must stay void.
    void open(std::function<Answer(const std::string&)> answer) {
        auto built = config::build_app_context(config::AssetTable{}, config::RunMode::Normal);
        ASSERT_TRUE(built.has_value()) << built.error();
        context_ = std::make_shared<const config::AppContext>(std::move(*built));
        // The permission lambda captures its own reference, which keeps the context alive for as
        // long as the shell holds the lambda.
        auto context = context_;
        shell_ = ShellRuntime::create(
            {AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
             [context](const config::AccessRequest& r) { return context->authority.check(r); },
             {},
             [this, answer](Invoke& call) {
                 // Recorded before the answer is made, so a test can check that a command was
                 // asked for, or that it never was.
                 calls_.push_back(call.command);
                 call.reply(answer(call.command));
                 return true;
             },
             {},
             context_,
             8001});
        const config::WindowSettings* main = context_->config.window("main");
        WindowOptions options = window_options(context_->config, *main);
        options.url = config::first_address(*context_, *main);
        EXPECT_EQ(options.url, "murmelix://localhost/");
        ASSERT_TRUE(shell_->open_window(options).has_value());
        ASSERT_TRUE(testing::wait_for_load(view()));
    }

    // Looked up anew on each call, and valid only while the `main` window is open.
    WebKitWebView* view() { return shell_->find_window("main")->webview; }
    // The page's text once `ready` (a JS expression) holds.
    std::string text_when(const std::string& ready, const std::string& id) {
        // `ready` is pasted into !( ), so it must be a single expression; "true" reads at once.
        // The loop gives up after 200 waits of 25 ms, about 5 seconds, and returns the text as it
        // stands, so a missed condition shows up as a wrong text.
        const std::string body = "for (let i = 0; i < 200 && !(" + ready +
                                 "); ++i) await new Promise(r => setTimeout(r, 25));"
                                 "return document.getElementById('" +
                                 id + "').textContent;";
        // The result is JSON, so parsing turns the quoted string into plain text. No result at all
        // gives an empty string.
        auto result = run_in_page(view(), body);
        return result ? json::parse(*result).get<std::string>() : "";
    }

    static inline testing::GtkSession* session_ = nullptr;
    std::shared_ptr<const config::AppContext> context_;
    std::shared_ptr<ShellRuntime> shell_;
    std::vector<std::string> calls_;
};

// Setup is done but the backend is down: this is the state that leads to the error panel rather
// than to the progress view.
const std::string kFailedHealth =
    R"({"components":{"backend":false,"setup_error":"Backend failed to start: port taken"},"ok":false,)"
    R"("setup_done":true,"setup_error":"Backend failed to start: port taken"})";

TEST_F(FirstPageTest, ShowsTheSetupProgress) {
    open([](const std::string& command) -> Answer {
        if (command == "get_setup_status") return R"({"done":false})";
        return std::unexpected("unexpected " + command);
    });
    EXPECT_EQ(text_when("true", "status"), "Starting Murmelix…");
    // The page subscribes from its script, so the event is sent only once it has a listener.
    ASSERT_TRUE(spin_until([&] { return !shell_->events().targets("setup-progress").empty(); }));
    shell_->app_handle()->emit("setup-progress",
                               R"({"phase":"downloading","message":"Downloading runtime..."})");
    // The text is its own condition: an empty string is false in JavaScript, so the wait ends when
    // a message arrives.
    EXPECT_EQ(text_when("document.getElementById('progress').textContent", "progress"),
              "Downloading runtime...");
    EXPECT_EQ(text_when("true", "status"), "Starting Murmelix…");
}

TEST_F(FirstPageTest, ShowsWhyTheBackendCannotStartAndTriesAgain) {
    open([](const std::string& command) -> Answer {
        if (command == "get_setup_status") return R"({"done":true})";
        if (command == "check_backend_health") return kFailedHealth;
        if (command == "get_backend_log")
            return R"({"path":"/data/backend.log","tail":"Traceback\nOSError: port taken"})";
        if (command == "start_backend")
            return std::unexpected("Backend failed to start: still taken");
        return std::unexpected("unexpected " + command);
    });
    // The log comes from a command of its own and may arrive after the panel is shown, so the wait
    // covers both before the texts are read.
    const std::string shown =
        "!document.getElementById('failure').hidden && "
        "document.getElementById('log-tail').textContent";
    EXPECT_EQ(text_when(shown, "status"), "Murmelix could not start");
    EXPECT_EQ(text_when(shown, "error"), "Backend failed to start: port taken");
    EXPECT_EQ(text_when(shown, "log-path"), "/data/backend.log");
    EXPECT_EQ(text_when(shown, "log-tail"), "Traceback\nOSError: port taken");

    ASSERT_TRUE(run_in_page(view(), "document.getElementById('retry').click(); return null;"));
    // The first error is already on the page. Only the second contains "still", so waiting for
    // that word avoids reading the old text.
    EXPECT_EQ(text_when("document.getElementById('error').textContent.includes('still')", "error"),
              "Backend failed to start: still taken");
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), "start_backend"), calls_.end());
}

// With a ready runtime the launcher sends the window to the backend; after a first-run setup
// the page does.
TEST_F(FirstPageTest, GoesToTheInterfaceOnceTheBackendAnswersAfterSetup) {
    open([](const std::string& command) -> Answer {
        if (command == "get_setup_status") return R"({"done":true})";
        if (command == "check_backend_health")
            return R"({"components":{"backend":true},"ok":true,"setup_done":true})";
        // The address is one of the program's own pages, so no server is needed; the query marks
        // that the page has moved there.
        if (command == "get_backend_url") return R"("murmelix://localhost/first-page.css?backend")";
        return std::unexpected("unexpected " + command);
    });
    ASSERT_TRUE(spin_until([&] { return !shell_->events().targets("setup-done").empty(); }));
    // The health answer is already good, yet the page has to stay where it is until setup-done
    // arrives.
    EXPECT_EQ(text_when("true", "status"), "Starting Murmelix…");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "murmelix://localhost/");
    shell_->app_handle()->emit("setup-done", "{}");
    ASSERT_TRUE(spin_until([&] {
        const char* uri = webkit_web_view_get_uri(view());
        return uri && std::string_view(uri).find("backend") != std::string_view::npos;
    }));
    // The page adds a slash to the address it was given, so "?backend" ends as "?backend/".
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())),
              "murmelix://localhost/first-page.css?backend/");
}

TEST_F(FirstPageTest, ShowsAFailedFirstRunSetup) {
    open([](const std::string& command) -> Answer {
        if (command == "get_setup_status")
            return R"({"done":false,"error":"Failed to download Python: offline"})";
        if (command == "get_backend_log") return R"({"path":"/data/backend.log","tail":""})";
        return std::unexpected("unexpected " + command);
    });
    // The log tail is empty here, so only the panel's visibility can be waited for.
    EXPECT_EQ(text_when("!document.getElementById('failure').hidden", "error"),
              "Failed to download Python: offline");
    // A failed setup is reported from the setup status alone, without asking for the backend's
    // health.
    EXPECT_EQ(std::find(calls_.begin(), calls_.end(), "check_backend_health"), calls_.end());
}

TEST(OwnPages, ServeTheFirstPageAndNothingElse) {
    GBytesPtr page = own_page("/");
    ASSERT_TRUE(page);
    gsize size = 0;
    // The bytes are read with their size, because GBytes does not promise a terminating zero.
    const auto* data = static_cast<const char*>(g_bytes_get_data(page.get(), &size));
    EXPECT_NE(std::string_view(data, size).find("Starting Murmelix…"), std::string_view::npos);
    EXPECT_TRUE(own_page("/first-page.js"));
    EXPECT_FALSE(own_page("/../etc/passwd"));
    EXPECT_FALSE(own_page("/missing.html"));
}

}  // namespace
}  // namespace murmelix::shell
