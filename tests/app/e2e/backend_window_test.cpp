// The real program under `xvfb-run -a` in a normal start with a ready runtime (a virtual
// environment's interpreter linked to Debian's, which has uvicorn): it shows its built-in first
// page, writes its start-up diagnostic, starts the fixture backend, sends the `main` window to it
// and never loads the development address, though a server answers there; the page served there
// finds the backend healthy through the program's commands and posts what it saw; then the window
// gets the close request a window manager's close button sends. Afterwards nothing listens on the
// backend port and the program has ended with 0.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

std::string logs_text(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) text += read_file(entry.path());
    return text;
}

TEST(BackendWindow, ProgramStartsTheBackendShowsItAndStopsItOnClose) {
    BackendEnv env;
    env.make_runtime_ready();
    const auto report_path = env.root() / "report.json";

    // A development server that would take over the window if it were loaded.
    const auto dev_results = env.root() / "dev-results.json";
    auto dev_server = start_development_server(env, "index.html", dev_results);
    ASSERT_TRUE(dev_server) << dev_server.error();

    auto child = support::process::spawn(program_closed_after(env, report_path));
    ASSERT_TRUE(child) << child.error();
    const auto ended = wait_for_end(*child, env, std::chrono::seconds(90));
    (void)dev_server->kill(SIGKILL);
    (void)dev_server->wait();
    EXPECT_FALSE(fs::exists(fs::path(dev_results.string() + ".requests")))
        << "a normal start loaded the development address:\n"
        << read_file(dev_results.string() + ".requests");
    const auto logged = logs_text(env.data_dir() / "logs");
    ASSERT_TRUE(ended) << "the program did not end after its window was closed\n" << logged;
    EXPECT_TRUE(ended->success()) << ended->text() << "\n" << read_file(env.root() / "stderr.txt");
    EXPECT_FALSE(listening(env.port())) << "the backend outlived the window";

    EXPECT_NE(logged.find("Python check: ok (from "), std::string::npos) << logged;
    EXPECT_NE(logged.find("Python ready: true, exe: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("Python found, starting backend in background"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Backend is healthy"), std::string::npos) << logged;
    EXPECT_NE(logged.find(fmt::format("Navigated window to http://127.0.0.1:{}/", env.port())),
              std::string::npos)
        << logged;
    // The diagnostic came first; the backend start then began the file anew.
    EXPECT_EQ(read_file(env.backend_log()).rfind("=== Murmelix Backend Startup ===\n", 0), 0u);

    const auto text = read_file(report_path);
    ASSERT_FALSE(text.empty()) << "the backend's page posted no report\n" << logged;
    const auto report = json::parse(text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << text;
    EXPECT_FALSE(report.contains("failure")) << text;
    EXPECT_EQ(report["origin"], fmt::format("http://127.0.0.1:{}", env.port()));
    ASSERT_TRUE(report["health"].contains("ok")) << text;
    const auto& health = report["health"]["ok"];
    EXPECT_EQ(health["ok"], true) << text;
    EXPECT_EQ(health["setup_done"], true) << text;
    EXPECT_EQ(health["components"]["backend"], true) << text;
    EXPECT_EQ(health["components"]["python_deps"], true) << text;
    EXPECT_EQ(report["setup"], json({{"ok", {{"done", true}}}})) << text;
    EXPECT_EQ(report["url"], json({{"ok", fmt::format("http://127.0.0.1:{}", env.port())}}))
        << text;
}

}  // namespace
