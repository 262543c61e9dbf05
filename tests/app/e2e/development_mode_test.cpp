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
    env.make_runtime_ready();
    const auto results = env.root() / "dev-results.json";

    auto dev_server = start_development_server(env, "dev_page.html", results);
    ASSERT_TRUE(dev_server) << dev_server.error();

    ::setenv("MURMELIX_DEV", "1", 1);
    auto child = support::process::spawn(program_closed_after(env, results));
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
