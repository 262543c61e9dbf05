// The program as a packager installs it: `cmake --install` into a temporary prefix (or, with
// MURMELIX_INSTALLED_PREFIX set, a prefix installed already, such as /usr from the Debian
// package). The installed files are the desktop's (entry, AppStream data, icons, man page), and
// the installed program, started under `xvfb-run -a` without MURMELIX_RESOURCE_DIR, finds its
// resource directory beside itself, starts the backend on the shipped runtime, serves the
// interface, names its window after the desktop entry, and ends cleanly when the window closes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;
namespace process = support::process;

std::optional<process::ExitStatus> wait_for(process::Child& child, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto state = child.try_wait();
        if (state && *state) return *state;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Runs a tool to its end; its exit status and what it printed.
std::pair<bool, std::string> run_tool(const std::string& program, std::vector<std::string> args,
                                      const fs::path& output) {
    process::Command command;
    command.program = program;
    command.args = std::move(args);
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::File;
    command.out.file = output;
    command.err.kind = process::Stdio::File;
    command.err.file = output.string() + ".err";
    auto child = process::spawn(command);
    if (!child) return {false, child.error()};
    auto status = child->wait();
    return {status && status->success(),
            read_file(output) + read_file(output.string() + ".err")};
}

class InstalledProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* given = std::getenv("MURMELIX_INSTALLED_PREFIX"); given && *given) {
            prefix_ = given;
            return;
        }
        prefix_ = root_ / "prefix";
        auto [ok, text] = run_tool("cmake", {"--install", MURMELIX_BUILD_DIR, "--prefix", prefix_.string()},
                                   root_ / "install.txt");
        ASSERT_TRUE(ok) << text;
    }

    fs::path resources() const { return prefix_ / "lib" / "murmelix"; }

    TempDir root_;
    fs::path prefix_;
};

TEST_F(InstalledProgram, LaysOutTheProgramItsResourcesAndTheDesktopFiles) {
    for (const char* file :
         {"bin/murmelix", "lib/murmelix/backend/main.py", "lib/murmelix/backend/cli.py",
          "lib/murmelix/backend/requirements-core.txt", "lib/murmelix/.venv/bin/python3",
          "lib/murmelix/.venv/.setup-complete", "share/applications/com.murmelix.app.desktop",
          "share/metainfo/com.murmelix.app.metainfo.xml", "share/man/man1/murmelix.1.gz",
          "share/icons/hicolor/32x32/apps/com.murmelix.app.png",
          "share/icons/hicolor/128x128/apps/com.murmelix.app.png",
          "share/icons/hicolor/256x256/apps/com.murmelix.app.png",
          "share/icons/hicolor/scalable/apps/com.murmelix.app.svg"}) {
        EXPECT_TRUE(fs::exists(prefix_ / file)) << file;
    }
    if (fs::exists(fs::path(MURMELIX_SOURCE_DIR) / "resources/frontend/dist/index.html")) {
        EXPECT_TRUE(fs::exists(resources() / "frontend/dist/index.html"));
    }
    // Each raster icon really has its size: the PNG header's width and height.
    for (int size : {32, 128, 256}) {
        const auto png = read_file(prefix_ / fmt::format("share/icons/hicolor/{0}x{0}/apps/com.murmelix.app.png", size));
        ASSERT_GE(png.size(), 24u) << size;
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), std::uint32_t(size));
        EXPECT_EQ(be32(20), std::uint32_t(size));
    }
}

TEST_F(InstalledProgram, DesktopEntryAndAppStreamDataAreValid) {
    const auto desktop = prefix_ / "share/applications/com.murmelix.app.desktop";
    auto [desktop_ok, desktop_text] = run_tool("desktop-file-validate", {desktop.string()}, root_ / "desktop.txt");
    EXPECT_TRUE(desktop_ok) << desktop_text;
    const auto entry = read_file(desktop);
    EXPECT_NE(entry.find("\nExec=murmelix\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.murmelix.app\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=com.murmelix.app\n"), std::string::npos) << entry;

    auto [meta_ok, meta_text] = run_tool(
        "appstreamcli", {"validate", "--no-net", (prefix_ / "share/metainfo/com.murmelix.app.metainfo.xml").string()},
        root_ / "metainfo.txt");
    EXPECT_TRUE(meta_ok) << meta_text;
}

TEST_F(InstalledProgram, StartsItsBackendOnTheShippedRuntimeAndClosesCleanly) {
    const auto data_home = root_ / "data";
    const auto report = root_ / "report.json";
    const int port = free_port();

    process::Command program;
    // In a session of its own, so that a hung run can be stopped whole.
    program.program = "setsid";
    program.args = {
        "xvfb-run", "-a", "sh", "-c",
        fmt::format("\"$0\" & app=$!; '{0}' '{1}' {2} '{3}' Murmelix 60; '{0}' '{4}' Murmelix '{3}' 30; wait $app",
                    MURMELIX_SYSTEM_PYTHON, (fs::path(MURMELIX_FIXTURES_DIR) / "install/probe.py").string(), port,
                    report.string(), (backend_fixtures() / "close_window.py").string()),
        (prefix_ / "bin/murmelix").string()};
    program.env_set = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", data_home.string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"MURMELIX_PORT", std::to_string(port)},
        {"PATH", "/usr/bin:/bin"},
        // An installed tree belongs to root: nothing may be written into it, even by a root test.
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"NO_AT_BRIDGE", "1"},
        // No session bus: nothing gets autolaunched that would outlive the test.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
    program.env_remove = {"MURMELIX_RESOURCE_DIR", "DISPLAY", "WAYLAND_DISPLAY", "PYTHONHOME", "PYTHONPATH"};
    program.in.kind = process::Stdio::Null;
    program.out.kind = process::Stdio::File;
    program.out.file = root_ / "stdout.txt";
    program.err.kind = process::Stdio::File;
    program.err.file = root_ / "stderr.txt";
    auto child = process::spawn(program);
    ASSERT_TRUE(child) << child.error();

    auto ended = wait_for(*child, std::chrono::seconds(120));
    if (!ended) {
        ::kill(-child->pid(), SIGKILL);
        (void)child->wait();
        backend::kill_stale_backend(static_cast<std::uint16_t>(port));
    }
    const auto out = read_file(root_ / "stdout.txt") + read_file(root_ / "stderr.txt");
    ASSERT_TRUE(ended) << "the installed program did not end after its window was closed\n" << out;
    EXPECT_TRUE(ended->success()) << ended->text() << "\n" << out;
    EXPECT_FALSE(listening(port)) << "the backend outlived the window";

    EXPECT_NE(out.find(fmt::format("Python ready: true, exe: {}", (resources() / ".venv/bin/python3").string())),
              std::string::npos)
        << out;
    // A shipped runtime is used in place: no provisioning.
    EXPECT_NE(out.find("Python found, starting backend in background"), std::string::npos) << out;

    const auto found = json::parse(read_file(report), nullptr, false);
    ASSERT_TRUE(found.is_object()) << read_file(report) << "\n" << out;
    EXPECT_EQ(found.value("health", 0), 200) << found.dump();
    EXPECT_EQ(found.value("index_status", 0), 200) << found.dump();
    const auto index = resources() / "frontend/dist/index.html";
    if (fs::exists(index)) {
        EXPECT_EQ(found.value("index", ""), read_file(index));
    }
    EXPECT_EQ(found.value("wm_class", json::array()), json({"com.murmelix.app", "Com.murmelix.app"})) << found.dump();
}

}  // namespace
