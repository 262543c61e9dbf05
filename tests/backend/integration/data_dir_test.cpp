// The application data directory reaches the backend's processes: a script run with the
// program's Python command finds the AI settings file through the real settings store in the
// directory the program resolved, for each form of XDG_DATA_HOME; run on its own, the store
// follows the same rule.
#include <gtest/gtest.h>

#include "backend/python_command.hpp"
#include "fixtures/backend/env.hpp"
#include "fixtures/xdg_cases.hpp"
#include "paths/paths.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
namespace process = support::process;

// Prints the settings store's file for the backend directory given as the first argument.
constexpr const char* kPrintSettingsPath =
    "import sys\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "from common import settings_store\n"
    "print(settings_store.settings_path())\n";

std::string settings_path_of(process::Command command) {
    command.args = {"-c", kPrintSettingsPath,
                    (fs::path(MURMELIX_SOURCE_DIR) / "resources" / "backend").string()};
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    auto done = process::output(command);
    if (!done) return "spawn failed: " + done.error();
    if (!done->status.success()) return done->status.text() + ": " + done->err;
    std::string out = done->out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class BackendDataDir : public ::testing::Test {
  protected:
    BackendEnv env;
    void TearDown() override { ::unsetenv(std::string(paths::kDataDirVariable).c_str()); }
};

TEST_F(BackendDataDir, ScriptsFindTheSettingsFileWhereTheProgramKeepsItsData) {
    // An inherited value does not stand in for the program's own.
    ::setenv(std::string(paths::kDataDirVariable).c_str(), "/inherited/elsewhere", 1);
    for (const auto& c : xdg_cases(env.root() / "data-home")) {
        apply_xdg_case("XDG_DATA_HOME", c);
        const fs::path data_dir =
            xdg_expected(c, env.home() / ".local" / "share") / "com.murmelix.app";
        ASSERT_EQ(paths::app_data_dir(), data_dir) << c.name;
        EXPECT_EQ(settings_path_of(backend::python_command()),
                  (data_dir / "ai-settings.json").string())
            << c.name;
    }
}

TEST_F(BackendDataDir, OnItsOwnTheSettingsStoreFollowsTheSameRule) {
    process::Command alone;
    alone.program = MURMELIX_SYSTEM_PYTHON;
    alone.env_remove = {std::string(paths::kDataDirVariable)};
    for (const auto& c : xdg_cases(env.root() / "data-home")) {
        apply_xdg_case("XDG_DATA_HOME", c);
        const fs::path expected = xdg_expected(c, env.home() / ".local" / "share") /
                                  "com.murmelix.app" / "ai-settings.json";
        EXPECT_EQ(settings_path_of(alone), expected.string()) << c.name;
    }
    // An empty HOME: the user database's home, as the program takes it.
    ::setenv("HOME", "", 1);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(paths::home_dir());
    EXPECT_EQ(settings_path_of(alone),
              (*paths::home_dir() / ".local/share/com.murmelix.app/ai-settings.json").string());
}

TEST_F(BackendDataDir, AGivenDataDirectoryIsTakenAsIs) {
    process::Command given;
    given.program = MURMELIX_SYSTEM_PYTHON;
    given.env_set = {{std::string(paths::kDataDirVariable), (env.root() / "given").string()}};
    ::setenv("XDG_DATA_HOME", (env.root() / "ignored").c_str(), 1);
    EXPECT_EQ(settings_path_of(given), (env.root() / "given" / "ai-settings.json").string());
}

}  // namespace
