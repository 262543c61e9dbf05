// The program as a packager installs it: `cmake --install` into a temporary prefix (or, with
// MURMELIX_INSTALLED_PREFIX set, a prefix installed already, such as /usr from the Debian
// package). The installed files are the desktop's (entry, AppStream data, icons, man page), and
// the installed program, started under `xvfb-run -a` without MURMELIX_RESOURCE_DIR, finds its
// resource directory beside itself, starts the backend on the shipped runtime, serves the
// interface, names its window after the desktop entry, and ends cleanly when the window closes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;
namespace process = support::process;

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
    return {status && status->success(), read_file(output) + read_file(output.string() + ".err")};
}

class InstalledProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* given = std::getenv("MURMELIX_INSTALLED_PREFIX"); given && *given) {
            prefix_ = given;
            return;
        }
        prefix_ = root_ / "prefix";
        auto [ok, text] =
            run_tool("cmake", {"--install", MURMELIX_BUILD_DIR, "--prefix", prefix_.string()},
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
    // A build with its interface installs it.
    if (!std::string_view(MURMELIX_INTERFACE_DIST).empty()) {
        EXPECT_TRUE(fs::exists(resources() / "frontend/dist/index.html"));
    }
    // Each raster icon really has its size: the PNG header's width and height.
    for (int size : {32, 128, 256}) {
        const auto png = read_file(
            prefix_ / fmt::format("share/icons/hicolor/{0}x{0}/apps/com.murmelix.app.png", size));
        ASSERT_GE(png.size(), 24u) << size;
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) |
                   (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
                   std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), std::uint32_t(size));
        EXPECT_EQ(be32(20), std::uint32_t(size));
    }
}

TEST_F(InstalledProgram, DesktopEntryAndAppStreamDataAreValid) {
    const auto desktop = prefix_ / "share/applications/com.murmelix.app.desktop";
    auto [desktop_ok, desktop_text] =
        run_tool("desktop-file-validate", {desktop.string()}, root_ / "desktop.txt");
    EXPECT_TRUE(desktop_ok) << desktop_text;
    const auto entry = read_file(desktop);
    EXPECT_NE(entry.find("\nExec=murmelix\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.murmelix.app\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=com.murmelix.app\n"), std::string::npos) << entry;

    auto [meta_ok, meta_text] =
        run_tool("appstreamcli",
                 {"validate", "--no-net",
                  (prefix_ / "share/metainfo/com.murmelix.app.metainfo.xml").string()},
                 root_ / "metainfo.txt");
    EXPECT_TRUE(meta_ok) << meta_text;
}

TEST_F(InstalledProgram, StartsItsBackendOnTheShippedRuntimeAndClosesCleanly) {
    BackendEnv env;  // a private home, data home and backend port
    const auto report = root_ / "report.json";
    const int port = env.port();

    auto program = program_under_xvfb(
        env, {"sh", "-c",
              fmt::format("\"$0\" & app=$!; '{0}' '{1}' {2} '{3}' Murmelix 60; '{0}' '{4}' "
                          "Murmelix '{3}' 30; wait $app",
                          MURMELIX_SYSTEM_PYTHON,
                          (fs::path(MURMELIX_FIXTURES_DIR) / "install/probe.py").string(), port,
                          report.string(), (backend_fixtures() / "close_window.py").string()),
              (prefix_ / "bin/murmelix").string()});
    // An installed tree belongs to root: nothing may be written into it, even by a root test.
    program.env_set.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
    // The program must find its resources beside itself.
    program.env_remove.insert(program.env_remove.end(),
                              {"MURMELIX_RESOURCE_DIR", "PYTHONHOME", "PYTHONPATH"});
    auto child = process::spawn(program);
    ASSERT_TRUE(child) << child.error();

    const auto ended = wait_for_end(*child, env, std::chrono::seconds(120));
    const auto out = read_file(env.root() / "stdout.txt") + read_file(env.root() / "stderr.txt");
    ASSERT_TRUE(ended) << "the installed program did not end after its window was closed\n" << out;
    EXPECT_TRUE(ended->success()) << ended->text() << "\n" << out;
    EXPECT_FALSE(listening(port)) << "the backend outlived the window";

    EXPECT_NE(out.find(fmt::format("Python ready: true, exe: {}",
                                   (resources() / ".venv/bin/python3").string())),
              std::string::npos)
        << out;
    // A shipped runtime is used in place: no provisioning.
    EXPECT_NE(out.find("Python found, starting backend in background"), std::string::npos) << out;

    const auto found = json::parse(read_file(report), nullptr, false);
    ASSERT_TRUE(found.is_object()) << read_file(report) << "\n" << out;
    EXPECT_EQ(found.value("health", 0), 200) << found.dump();
    // Only with the window's cookie.
    EXPECT_EQ(found.value("index_refused", 0), 403) << found.dump();
    EXPECT_EQ(found.value("index_status", 0), 200) << found.dump();
    const auto index = resources() / "frontend/dist/index.html";
    if (!std::string_view(MURMELIX_INTERFACE_DIST).empty()) {
        // The interface itself, which loads its script, not a page saying it is missing.
        EXPECT_TRUE(std::regex_search(read_file(index), std::regex("<script [^>]*src=\"/assets/")))
            << read_file(index);
        EXPECT_EQ(found.value("index", ""), read_file(index));
    }
    EXPECT_EQ(found.value("wm_class", json::array()),
              json({"com.murmelix.app", "Com.murmelix.app"}))
        << found.dump();
}

}  // namespace
