// The real program under `xvfb-run -a` in development mode (MURMELIX_DEV=1) with a ready runtime:
// the window loads the development server's page, the backend starts and answers, and the window
// keeps the development page afterwards (the page itself reports where it still is, seconds
// after it saw the backend up); then the window is closed and the program ends with 0.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>

#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

TEST(DevelopmentMode, TheWindowKeepsTheDevelopmentPageOnceTheBackendIsUp) {
    BackendEnv env;
    env.link_venv_interpreter();
    write_file(env.resources() / ".venv" / ".setup-complete", "");
    const auto results = env.root() / "dev-results.json";

    support::process::Command dev;
    dev.program = MURMELIX_SYSTEM_PYTHON;
    const fs::path e2e_fixtures = fs::path(MURMELIX_FIXTURES_DIR) / "e2e";
    dev.args = {(e2e_fixtures / "page_server.py").string(), "5175",
                (e2e_fixtures / "dev_page.html").string(), results.string(),
                std::to_string(env.port())};
    dev.in.kind = support::process::Stdio::Null;
    dev.out.kind = support::process::Stdio::Piped;
    auto dev_server = support::process::spawn(dev);
    ASSERT_TRUE(dev_server) << dev_server.error();
    const int dev_out = dev_server->take_stdout();
    const std::string dev_ready = read_line(dev_out);
    ::close(dev_out);
    ASSERT_EQ(dev_ready, "ready") << "port 5175 must be free for this test";

    ::setenv("MURMELIX_DEV", "1", 1);
    auto child = support::process::spawn(program_under_xvfb(
        env, {"sh", "-c",
              fmt::format("\"$0\" & app=$!; '{}' '{}' Murmelix '{}' 60; wait $app",
                          MURMELIX_SYSTEM_PYTHON, (backend_fixtures() / "close_window.py").string(),
                          results.string()),
              MURMELIX_BINARY}));
    ::unsetenv("MURMELIX_DEV");
    ASSERT_TRUE(child) << child.error();
    const auto ended = wait_for_end(*child, env, std::chrono::seconds(90));
    (void)dev_server->kill(SIGKILL);
    (void)dev_server->wait();
    ASSERT_TRUE(ended) << "the program did not end after its window was closed";
    EXPECT_TRUE(ended->success()) << ended->text() << "\n" << read_file(env.root() / "stderr.txt");

    const auto text = read_file(results);
    ASSERT_FALSE(text.empty()) << "the development page posted no report\n"
                               << read_file(env.root() / "stderr.txt");
    const auto report = json::parse(text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << text;
    EXPECT_EQ(report["backend_up"], true) << text;
    EXPECT_EQ(report["href"], "http://localhost:5175/") << text;
    EXPECT_FALSE(fs::exists(env.root() / "report.json")) << "the backend's page was loaded";
    EXPECT_EQ(read_file(env.root() / "stdout.txt").find("Navigated window to"), std::string::npos);
}

}  // namespace
