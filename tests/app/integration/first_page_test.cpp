// The built-in first page in a real window, answered by the program's own dispatcher and fed by
// its own start-up hook and launcher, as in the program: when another program holds the backend
// port, that program is left running and the page names it (name and pid) beside the retry
// button; when the backend directory is missing, that is the cause the page shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "app/app_setup.hpp"
#include "app/commands/dispatch.hpp"
#include "config/app_context.hpp"
#include "fixtures/backend/env.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "paths/paths.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/shell.hpp"

namespace murmelix {
namespace {

using nlohmann::json;
using testing::run_in_page;

class FirstPage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-app-first-page");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }
    void TearDown() override {
        if (shell_) shell_->app_handle()->state().take<backend::BackendProcess>().reset();
    }

    // The program's window with its first page, then the start-up hook.
    void start() {
        auto built = config::build_app_context(config::AssetTable{}, config::RunMode::Normal);
        ASSERT_TRUE(built.has_value()) << built.error();
        context_ = std::make_shared<const config::AppContext>(std::move(*built));
        auto context = context_;
        shell_ = shell::ShellRuntime::create(
            {shell::AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
             [context](const config::AccessRequest& r) { return context->authority.check(r); },
             {},
             app::invoke_handler,
             {},
             context_,
             static_cast<std::uint16_t>(env.port())});
        const config::WindowSettings* main = context_->config.window("main");
        shell::WindowOptions options = shell::window_options(context_->config, *main);
        options.url = config::first_address(*context_, *main);
        ASSERT_TRUE(shell_->open_window(options).has_value());
        ASSERT_TRUE(testing::wait_for_load(view()));
        app::app_setup(shell_->app_handle());
    }

    WebKitWebView* view() { return shell_->find_window("main")->webview; }

    // The failure the page shows once it shows one (waits up to 40 s: the launcher's start).
    json failure_shown() {
        const std::string body =
            "const $ = (id) => document.getElementById(id);"
            "for (let i = 0; i < 1600 && ($('failure').hidden || !$('log-path').textContent);"
            " ++i) await new Promise(r => setTimeout(r, 25));"
            "return {hidden: $('failure').hidden, status: $('status').textContent,"
            " error: $('error').textContent, retry: !!$('retry')};";
        auto result = run_in_page(view(), body);
        return result ? json::parse(*result, nullptr, false) : json();
    }

    testing::BackendEnv env;
    static inline testing::GtkSession* session_ = nullptr;
    std::shared_ptr<const config::AppContext> context_;
    std::shared_ptr<shell::ShellRuntime> shell_;
};

TEST_F(FirstPage, NamesAnotherProgramOnThePortAndLeavesItRunning) {
    env.make_runtime_ready();
    auto [listener, ready] =
        testing::start_python(testing::kListenerCode, {std::to_string(env.port())});
    ASSERT_EQ(ready, "ready");

    start();
    const auto shown = failure_shown();
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(shown["hidden"], false) << shown;
    EXPECT_EQ(shown["status"], "Murmelix could not start");
    EXPECT_EQ(shown["error"],
              fmt::format("Backend failed to start: port {} is held by another program "
                          "(python3, pid {})",
                          env.port(), listener.pid()));
    EXPECT_EQ(shown["retry"], true);
    auto state = listener.try_wait();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->has_value()) << "the program on the port was killed";
    EXPECT_TRUE(testing::listening(env.port()));
    (void)listener.kill(SIGKILL);
    (void)listener.wait();
}

TEST_F(FirstPage, ShowsAMissingBackendDirectoryAsTheCause) {
    env.path_without_python();
    std::filesystem::remove_all(env.resources() / "backend");

    start();
    const auto shown = failure_shown();
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(shown["hidden"], false) << shown;
    EXPECT_EQ(shown["error"], fmt::format("Backend directory not found at {}",
                                          (paths::resource_dir() / "backend").string()));
}

}  // namespace
}  // namespace murmelix
