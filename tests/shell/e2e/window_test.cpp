// The real program in a real window under `xvfb-run -a` in development mode (MURMELIX_DEV=1):
// its first address, the development URL on port 5175, is served by a fixture page that calls
// an application command, a granted shell operation, a refused one and an unknown one, sends
// Blob bodies, listens to an event it emits, posts what it saw back to the fixture server and
// closes the window; the close stops the stale backend of its resource directory that listens on
// the backend port and the program exits with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ports.hpp"

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using murmelix::testing::free_port;

const fs::path kFixtures = fs::path(MURMELIX_FIXTURES_DIR) / "e2e";

// A child started by argument vector, in its own process group so the test can stop it whole.
struct Child {
    pid_t pid = -1;
    int out = -1;

    static Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       bool pipe_out) {
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (pipe_out && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        Child child;
        if (posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), envp.data()) != 0)
            child.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (fds[1] >= 0) close(fds[1]);
        child.out = fds[0];
        return child;
    }

    std::string read_line() const {
        std::string line;
        char c;
        while (out >= 0 && read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> wait_for(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    void stop() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0) close(out);
        out = -1;
    }
};

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : set) replaced = replaced || k == key;
        if (!replaced && key != "DISPLAY" && key != "WAYLAND_DISPLAY") env.push_back(entry);
    }
    for (const auto& [k, v] : set) env.push_back(k + "=" + v);
    return env;
}

class WindowEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("murmelix-e2e-window-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "home");
        results_ = dir_ / "results.json";
    }
    void TearDown() override {
        program_.stop();
        server_.stop();
        listener_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_, results_;
    Child server_, program_, listener_;
};

TEST_F(WindowEndToEnd, PageDrivesTheShellAndClosingTheWindowEndsTheProgram) {
    // This run's backend port: the page acts only in the instance that has it, and something
    // listens on it that closing the window must stop.
    const int backend_port = free_port();
    server_ = Child::start(
        {MURMELIX_SYSTEM_PYTHON, (kFixtures / "page_server.py").string(), "5175",
         (kFixtures / "index.html").string(), results_.string(), std::to_string(backend_port)},
        environment_with({}), true);
    ASSERT_GT(server_.pid, 0);
    const std::string ready = server_.read_line();
    ASSERT_EQ(ready, "ready")
        << "the fixture server could not listen on 127.0.0.1:5175 (the development URL's "
           "port must be free for this test): "
        << ready;

    // A stale backend of this resource directory: its command line and working directory are
    // those of the service (which this fixture directory does not hold).
    listener_ = Child::start(
        {"sh", "-c", "cd \"$0\" && exec \"$1\" -c \"$2\" -m uvicorn main:app --port \"$3\"",
         (kFixtures / "resources" / "backend").string(), MURMELIX_SYSTEM_PYTHON,
         "import socket,sys,time\n"
         "s=socket.socket(); s.bind(('127.0.0.1', int(sys.argv[-1]))); s.listen()\n"
         "print('ready', flush=True)\n"
         "time.sleep(600)",
         std::to_string(backend_port)},
        environment_with({}), true);
    ASSERT_EQ(listener_.read_line(), "ready");

    program_ = Child::start(
        {"xvfb-run", "-a", MURMELIX_BINARY},
        environment_with({{"XDG_DATA_HOME", (dir_ / "data").string()},
                          {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                          {"HOME", (dir_ / "home").string()},
                          {"MURMELIX_RESOURCE_DIR", (kFixtures / "resources").string()},
                          {"MURMELIX_PORT", std::to_string(backend_port)},
                          {"MURMELIX_DEV", "1"}}),
        false);
    ASSERT_GT(program_.pid, 0);
    const auto status = program_.wait_for(std::chrono::seconds(90));
    ASSERT_TRUE(status.has_value()) << "the program did not end after the page closed its window";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(listener_.wait_for(std::chrono::seconds(5)), 128 + SIGKILL)
        << "whatever listened on the backend port outlived the window";

    std::ifstream in(results_);
    ASSERT_TRUE(in.good()) << "the page posted no results";
    std::stringstream text;
    text << in.rdbuf();
    const json report = json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(report.is_object()) << text.str();
    EXPECT_FALSE(report.contains("failure")) << report.dump();
    EXPECT_EQ(report["origin"], "http://localhost:5175");
    ASSERT_TRUE(report["app_command"].contains("ok")) << report.dump();
    EXPECT_TRUE(report["app_command"]["ok"].is_boolean()) << report.dump();
    EXPECT_EQ(report["granted"], json({{"ok", "Murmelix"}}));
    EXPECT_EQ(report["title"], json({{"ok", "Murmelix"}}));
    EXPECT_EQ(report["refused"],
              json({{"error", "Command plugin:window|set_title not allowed by ACL"}}));
    EXPECT_EQ(report["unknown"], json({{"error", "Command get_align_settings not found"}}));
    EXPECT_EQ(report["heard"], json::array({{{"n", 1}}}));
    EXPECT_TRUE(report["invoked_blob"].contains("ok")) << report.dump();
    EXPECT_EQ(report["raw_blob"],
              "Command read_autosave was not sent through window.murmelix.invoke");
}

}  // namespace
