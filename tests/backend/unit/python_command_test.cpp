// The builder's decisions: own-runtime test on whole components, PATH with the ffmpeg
// directory in front, PYTHONHOME/PYTHONPATH removal. Real children are run in
// jobs_script_run_test; here the inputs are given directly.
#include "backend/python_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace murmelix::backend {
namespace {

struct InsideCase {
    const char* path;
    const char* dir;
    bool inside;
};

TEST(LiesInside, ComparesWholeComponentsAsWritten) {
    // The second row is the trap for a plain text comparison: "/r/.venv312/bin/python3.12" begins
    // with "/r/.venv", but the component ".venv312" is not ".venv". A directory lies inside
    // itself, and a trailing slash on the directory makes no difference.
    const InsideCase cases[] = {
        {"/r/.venv312/bin/python3.12", "/r/.venv312", true},
        {"/r/.venv312/bin/python3.12", "/r/.venv", false},
        {"/r/.venv312x/bin/python3", "/r/.venv312", false},
        {"/r/python/bin/python3", "/r/python", true},
        {"/r/python", "/r/python", true},
        {"/r/py", "/r/python", false},
        {"/r/python/bin/python3", "/r/python/", true},
        {"/r/link/bin/python3", "/r/python", false},  // no link is followed
        {"r/venv/bin/python", "r/venv", true},
        {"/r/venv/bin/python", "r/venv", false},
        {"./r/venv/bin/python", "r/venv", false},  // nothing is made canonical
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lies_inside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
    }
}

// The size check makes this exact: both variables are removed and nothing else is, in whichever
// order they were added.
bool removes_python_vars(const support::process::Command& c) {
    auto has = [&](const char* n) {
        return std::ranges::find(c.env_remove, n) != c.env_remove.end();
    };
    return has("PYTHONHOME") && has("PYTHONPATH") && c.env_remove.size() == 2;
}

struct OwnCase {
    const char* interpreter;
    std::optional<std::filesystem::path> data_home;
    bool own;
};

TEST(BuildPythonCommand, KeepsPythonVariablesOnlyForOwnRuntimes) {
    // The data home counts only together with the com.murmelix.app directory below it. The same
    // interpreter path is therefore own when the data home is given and foreign when it is
    // unknown. "python3" and "feature-envx" are rejected because they are not the whole component
    // names "python" and "feature-env".
    const OwnCase cases[] = {
        {"/res/python/bin/python3", std::nullopt, true},
        {"/res/.venv312/bin/python3.12", std::nullopt, true},
        {"/res/.venv/bin/python3", std::nullopt, true},
        {"/res/venv/bin/python", std::nullopt, true},
        {"/res/.venv312x/bin/python3", std::nullopt, false},
        {"/usr/bin/python3", std::nullopt, false},
        {"/home/u/.local/share/com.murmelix.app/python/bin/python3", "/home/u/.local/share", true},
        {"/home/u/.local/share/com.murmelix.app/python/bin/python3", std::nullopt, false},
        {"/d/com.murmelix.app/python3/bin/python3", "/d", false},
        {"/d/com.murmelix.app/feature-env/bin/python3", "/d", true},
        {"/d/com.murmelix.app/feature-env/bin/python3", std::nullopt, false},
        {"/d/com.murmelix.app/feature-envx/bin/python3", "/d", false},
    };
    for (const auto& c : cases) {
        // The fields are, in order, the interpreter, the resource directory, the data home, the
        // ffmpeg path and the PATH value. With no ffmpeg given, this test leaves PATH handling
        // aside.
        PythonCommandInputs in{c.interpreter, "/res", c.data_home, std::nullopt, "/usr/bin"};
        auto command = build_python_command(in);
        EXPECT_EQ(command.program, c.interpreter);
        EXPECT_TRUE(command.args.empty());
        EXPECT_FALSE(command.cwd.has_value());
        if (c.own) {
            EXPECT_TRUE(command.env_remove.empty()) << c.interpreter;
        } else {
            EXPECT_TRUE(removes_python_vars(command)) << c.interpreter;
        }
    }
}

struct PathCase {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::string> path_env;
    std::optional<std::string> expected;  // nullopt: no PATH entry on the command
};

TEST(BuildPythonCommand, PutsTheFfmpegDirectoryInFrontOfPath) {
    // The entry is ffmpeg's parent directory, a colon and the old PATH, so /opt/m/binaries/ffmpeg
    // with /usr/bin gives /opt/m/binaries:/usr/bin. An empty PATH still gets the colon, while an
    // unset one yields no entry. Invalid bytes are treated differently by source: in PATH they
    // suppress the entry, in the ffmpeg directory they become the replacement character U+FFFD.
    const PathCase cases[] = {
        {"/opt/m/binaries/ffmpeg", "/usr/bin", "/opt/m/binaries:/usr/bin"},
        {"/opt/m/ffmpeg", "/opt/m:/usr/bin", "/opt/m:/opt/m:/usr/bin"},  // no test for a duplicate
        {"/opt/m/ffmpeg", "", "/opt/m:"},
        {"/opt/m/binaries/ffmpeg", std::nullopt, std::nullopt},
        {std::nullopt, "/usr/bin", std::nullopt},
        {"/opt/m/ffmpeg", std::string("/usr/\xff"), std::nullopt},  // PATH that is not UTF-8
        {std::filesystem::path("/opt/\xfe/ffmpeg"), "/usr/bin", "/opt/\xEF\xBF\xBD:/usr/bin"},
    };
    for (const auto& c : cases) {
        PythonCommandInputs in{"/usr/bin/python3", "/res", "/d", c.ffmpeg, c.path_env};
        auto command = build_python_command(in);
        if (!c.expected) {
            // No entry at all is expected here, not one with an empty value, which would set the
            // child's PATH to nothing.
            EXPECT_TRUE(command.env_set.empty());
            continue;
        }
        // This has to be an ASSERT, because the lines below index the first element.
        ASSERT_EQ(command.env_set.size(), 1u);
        EXPECT_EQ(command.env_set[0].first, "PATH");
        EXPECT_EQ(command.env_set[0].second, *c.expected);
    }
}

TEST(PassDataDir, SetsTheVariableOrRemovesAnInheritedOne) {
    support::process::Command known;
    pass_data_dir(known, std::filesystem::path("/d/com.murmelix.app"));
    ASSERT_EQ(known.env_set.size(), 1u);
    EXPECT_EQ(known.env_set[0].first, "MURMELIX_DATA_DIR");
    EXPECT_EQ(known.env_set[0].second, "/d/com.murmelix.app");
    EXPECT_TRUE(known.env_remove.empty());

    support::process::Command unknown;
    // When the data directory is unknown the error text is not passed on. The variable is removed
    // instead, so a value inherited from the parent cannot mislead the child.
    pass_data_dir(unknown, std::unexpected(std::string("unknown path")));
    EXPECT_TRUE(unknown.env_set.empty());
    EXPECT_EQ(unknown.env_remove, std::vector<std::string>{"MURMELIX_DATA_DIR"});
}

}  // namespace
}  // namespace murmelix::backend
