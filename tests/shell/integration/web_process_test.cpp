// A window whose web process is killed, in a real window on a private Xvfb with the real
// permission authority of a normal start: the page comes back by itself; after the third end
// within a minute the window shows the built-in page with the error and a retry, and the retry
// goes back to the page that was shown.
#include "shell/window/web_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "config/app_context.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "fixtures/shell/title_server.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_in_page;
using testing::spin_until;

// The WebKitWebProcess children of this process.
std::set<pid_t> web_processes() {
    std::set<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process can end while it is read (libstdc++ then throws): it is no child of ours.
        try {
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close == std::string::npos || text.size() < close + 4) continue;
            int ppid = 0;
            std::sscanf(text.c_str() + close + 4, "%d", &ppid);
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string program;
            std::getline(cmdline, program, '\0');
            if (ppid == ::getpid() && program.ends_with("WebKitWebProcess"))
                found.insert(std::stoi(name));
        } catch (const std::ios_base::failure&) {
        }
    }
    return found;
}

class WebProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-web-process");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }

    void SetUp() override {
        auto built = config::build_app_context(config::AssetTable{}, config::RunMode::Normal);
        ASSERT_TRUE(built.has_value()) << built.error();
        context_ = std::make_shared<const config::AppContext>(std::move(*built));
        auto context = context_;
        shell_ = ShellRuntime::create(
            {AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
             [context](const config::AccessRequest& r) { return context->authority.check(r); },
             {},
             [](Invoke& call) {
                 call.reply(call.command == "get_setup_status"
                                ? Answer(R"({"done":false})")
                                : Answer(std::unexpected("unexpected " + call.command)));
                 return true;
             },
             {},
             context_,
             8001});
        const config::WindowSettings* main = context_->config.window("main");
        WindowOptions options = window_options(context_->config, *main);
        options.url = config::first_address(*context_, *main);
        ASSERT_TRUE(shell_->open_window(options).has_value());
        ASSERT_TRUE(testing::wait_for_load(view()));
        // The page the window shows: the interface, as the backend would serve it.
        interface_ = "http://127.0.0.1:" + std::to_string(server_.second) + "/interface";
        webkit_web_view_load_uri(view(), interface_.c_str());
        ASSERT_TRUE(shows(interface_, "interface"));
    }

    WebKitWebView* view() { return shell_->find_window("main")->webview; }

    // The view shows a live document at `uri`, and `script` gives `expected` in it.
    bool shows(const std::string& uri, const std::string& expected,
               const std::string& script = "return document.title;") {
        return spin_until([&] {
            const char* now = webkit_web_view_get_uri(view());
            if (!now || now != uri || webkit_web_view_is_loading(view())) return false;
            auto result = run_in_page(view(), script);
            return result && *result == json(expected).dump();
        });
    }

    // Kills the view's web process and waits for WebKit to have noticed.
    void kill_web_process() {
        std::set<pid_t> before;
        ASSERT_TRUE(spin_until([&] { return !(before = web_processes()).empty(); }));
        for (pid_t pid : before) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(spin_until([&] {
            const auto now = web_processes();
            for (pid_t pid : before)
                if (now.contains(pid)) return false;
            return true;
        }));
    }

    static inline testing::GtkSession* session_ = nullptr;
    std::pair<support::process::Child, int> server_ = testing::title_server("interface");
    std::shared_ptr<const config::AppContext> context_;
    std::shared_ptr<ShellRuntime> shell_;
    std::string interface_;
};

const std::string kMarked = "return window.marked === undefined ? 'fresh' : 'old';";

TEST_F(WebProcessTest, AKilledWebProcessGivesThePageBack) {
    for (int end = 1; end < kWebProcessEndsShown; ++end) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(run_in_page(view(), "window.marked = true; return null;"));
        kill_web_process();
        // The page is loaded again, in a new web process: a new document at the same address.
        EXPECT_TRUE(shows(interface_, "fresh", kMarked));
        EXPECT_TRUE(shows(interface_, "interface"));
    }
}

TEST_F(WebProcessTest, RepeatedEndsShowTheErrorPageWhoseRetryGoesBack) {
    for (int end = 1; end < kWebProcessEndsShown; ++end) {
        kill_web_process();
        ASSERT_TRUE(shows(interface_, "interface"));
    }
    kill_web_process();
    const std::string error_page = web_process_error_page(WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_EQ(error_page, "murmelix://localhost/?stopped=crashed");
    const std::string text =
        "return !document.getElementById('failure').hidden &&"
        " document.getElementById('log').hidden &&"
        " document.getElementById('status').textContent + ' / ' +"
        " document.getElementById('error').textContent;";
    EXPECT_TRUE(shows(error_page,
                      "The window stopped working / The web process that shows this window "
                      "ended several times within a minute: it crashed or was killed.",
                      text));

    ASSERT_TRUE(run_in_page(view(), "document.getElementById('retry').click(); return null;"));
    EXPECT_TRUE(shows(interface_, "interface"));
    // The count starts afresh after the error page: the next end reloads again.
    ASSERT_TRUE(run_in_page(view(), "window.marked = true; return null;"));
    kill_web_process();
    EXPECT_TRUE(shows(interface_, "fresh", kMarked));
}

}  // namespace
}  // namespace murmelix::shell
