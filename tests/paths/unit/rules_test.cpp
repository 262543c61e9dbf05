// The path rules against real directory trees in a temporary directory, with the environment
// and user database given per case.
#include "paths/rules.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/temp_files.hpp"
#include "fixtures/xdg_cases.hpp"
#include "paths/paths.hpp"

namespace murmelix::paths {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

rules::Environment fake_env(std::map<std::string, std::string> vars,
                            std::optional<std::string> user_home = std::nullopt) {
    // The two functions hold their own copies of the arguments, since callers pass temporaries
    // that are gone before the rules ask. A variable that is not in the map reads as unset, which
    // differs from one set to the empty string, and nothing falls through to the real process.
    return rules::Environment{
        .get = [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        .user_home = [user_home] { return user_home; },
    };
}

// Callers pass nested paths without making their directories first, so write_file has to create
// the parents. Some rows use this to get a directory: making p2/python3/x turns python3 into one.
void make(const fs::path& path) { testing::write_file(path, ""); }

TEST(PathsAncestors, ParentsStopAtRoot) {
    // Four steps up from prog pass e, d and c and end at /a/b. From /x/y/prog the third step
    // reaches the root and a fourth has nowhere to go. The library's parent_path gives the root
    // again for the root, so the rule has to detect that case itself.
    EXPECT_EQ(rules::ancestor("/a/b/c/d/e/prog", 4), fs::path("/a/b"));
    EXPECT_EQ(rules::ancestor("/x/y/prog", 3), fs::path("/"));
    EXPECT_EQ(rules::ancestor("/x/y/prog", 4), std::nullopt);
    EXPECT_EQ(rules::parent("/"), std::nullopt);
    EXPECT_EQ(rules::parent("prog"), fs::path(""));
}

TEST(PathsXdgDataHome, Table) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> user_home;
        std::optional<fs::path> expected;
    };
    // The places are tried in order: XDG_DATA_HOME if it is absolute, then a HOME that is not
    // empty, then the home from the user database. An empty home from the database counts as none,
    // and without a home there is no result.
    const std::vector<Case> cases = {
        {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/p", fs::path("/d")},
        {{{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
         "/p",
         fs::path("/h/.local/share")},  // relative: ignored
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, std::nullopt, fs::path("/h/.local/share")},
        {{{"HOME", ""}}, "/p", fs::path("/p/.local/share")},  // empty HOME: user database
        {{}, "/p", fs::path("/p/.local/share")},
        {{{"HOME", ""}}, "", std::nullopt},  // no home anywhere
        {{{"XDG_DATA_HOME", "rel"}}, std::nullopt, std::nullopt},
        {{{"XDG_DATA_HOME", "/\xff"}}, std::nullopt, fs::path("/\xff")},  // raw bytes are fine
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rules::xdg_data_home(fake_env(cases[i].vars, cases[i].user_home)),
                  cases[i].expected)
            << "case " << i;
    }
}

// Every base directory through each form of its variable, with a home from $HOME, from the user
// database, or none.
TEST(PathsXdgDirs, EachVariableInEachForm) {
    // The member fallback is what the rule adds to the home when the variable is not usable. The
    // runtime directory has none, so without its variable there is no answer, whatever the home.
    struct Dir {
        XdgDir dir;
        const char* variable;
        std::optional<fs::path> fallback;  // under the home
    };
    const Dir dirs[] = {
        {XdgDir::Data, "XDG_DATA_HOME", ".local/share"},
        {XdgDir::Config, "XDG_CONFIG_HOME", ".config"},
        {XdgDir::Cache, "XDG_CACHE_HOME", ".cache"},
        {XdgDir::Bin, "XDG_BIN_HOME", ".local/bin"},
        {XdgDir::Runtime, "XDG_RUNTIME_DIR", std::nullopt},
    };
    // The member home is the expected outcome of vars and user_home together, so the loop can
    // build its expectation without repeating the rule for choosing a home.
    struct Home {
        std::map<std::string, std::string> vars;
        std::optional<std::string> user_home;
        std::optional<fs::path> home;
    };
    const Home homes[] = {
        {{{"HOME", "/h"}}, "/p", fs::path("/h")},
        {{{"HOME", ""}}, "/p", fs::path("/p")},
        {{}, "/p", fs::path("/p")},
        {{{"HOME", ""}}, "", std::nullopt},
    };
    for (const auto& d : dirs) {
        for (const auto& h : homes) {
            for (const auto& c : testing::xdg_cases("/abs/dir")) {
                // Each case works on its own copy, otherwise a variable set for one form would
                // still be there for the next.
                auto vars = h.vars;
                // A case without a value leaves the variable unset, which is a different form from
                // an empty one.
                if (c.value) vars[d.variable] = *c.value;
                std::optional<fs::path> expected;
                if (c.taken) {
                    expected = fs::path(*c.value);
                } else if (d.fallback && h.home) {
                    // Both a fallback and a home are needed; if either is missing, expected stays
                    // empty and the rule must return nothing. With HOME at /h and no usable
                    // XDG_CACHE_HOME the result is /h/.cache.
                    expected = *h.home / *d.fallback;
                }
                const auto env = fake_env(vars, h.user_home);
                EXPECT_EQ(rules::xdg_dir(env, d.dir), expected)
                    << d.variable << " " << c.name << " home " << h.home.value_or("none");
                // The home must come out the same whatever the XDG variable holds.
                EXPECT_EQ(rules::home_dir(env), h.home);
            }
        }
    }
}

// A place counts when it has an entry named backend, whether file or directory. The variable wins
// over the executable's ancestors, and the fourth ancestor over the executable's own directory.
// Under the second ancestor the lib names are tried as Murmelix, com.murmelix.app, murmelix. If
// nothing fits, the result is resources beside the executable, which need not exist.
TEST(PathsResourceDir, Candidates) {
    struct Case {
        std::string name;
        std::vector<std::string> present;  // relative to the case's root
        std::string variable;              // "" = unset; relative to the root when set
        std::string expected;              // relative to the root; "." is the root itself
    };
    // The executable is <root>/a/b/c/prog: its fourth ancestor is the root, its second
    // ancestor <root>/a/b.
    const std::vector<Case> cases = {
        {"variable with backend", {"named/backend", "backend", "a/b/c/backend"}, "named", "named"},
        {"variable without backend is passed over", {"named/x", "a/b/c/backend"}, "named", "a/b/c"},
        {"variable not UTF-8 is passed over",
         {"named\xff/backend", "a/b/c/backend"},
         "named\xff",
         "a/b/c"},
        {"fourth ancestor beats the executable's directory", {"backend", "a/b/c/backend"}, "", "."},
        {"backend as a plain file counts", {"backend"}, "", "."},
        {"lib names in order",
         {"a/b/lib/Murmelix/backend", "a/b/lib/murmelix/backend"},
         "",
         "a/b/lib/Murmelix"},
        {"second lib name",
         {"a/b/lib/com.murmelix.app/backend", "a/b/lib/murmelix/backend"},
         "",
         "a/b/lib/com.murmelix.app"},
        {"third lib name", {"a/b/lib/murmelix/backend"}, "", "a/b/lib/murmelix"},
        {"lib without backend is passed over",
         {"a/b/lib/Murmelix/x", "a/b/c/backend"},
         "",
         "a/b/c"},
        {"third ancestor is not tried", {"a/backend"}, "", "a/b/c/resources"},
        {"executable's directory", {"a/b/c/backend"}, "", "a/b/c"},
        {"nothing: resources, untested", {}, "", "a/b/c/resources"},
    };
    auto unescape = [](std::string s) {
        if (auto at = s.find("\\xff"); at != std::string::npos) s.replace(at, 4, "\xff");
        return s;
    };
    for (const auto& c : cases) {
        // Each case gets a fresh tree, so a backend made for one row cannot be found by the next.
        TempDir t;
        const fs::path exe = t / "a/b/c/prog";
        make(exe);
        for (const auto& p : c.present) make(t / unescape(p));
        std::map<std::string, std::string> vars;
        if (!c.variable.empty())
            vars["MURMELIX_RESOURCE_DIR"] = (t / unescape(c.variable)).string();
        // Paths are compared by their parts, not by what they lead to, so the root joined with "."
        // would not equal the root itself; that row needs its own branch.
        const fs::path expected = c.expected == "." ? t.path() : t / c.expected;
        EXPECT_EQ(rules::resource_dir(exe, fake_env(vars)), expected) << c.name;
    }
}

// This case looks at the real root directory, so the expected value depends on whether the machine
// running it has a /backend.
TEST(PathsResourceDir, ShortExecutablePathSkipsAncestors) {
    // /prog has no fourth or second ancestor; its directory is "/".
    EXPECT_EQ(rules::resource_dir(fs::path("/murmelix-no-such-dir-prog"), fake_env({})),
              paths::exists("/backend") ? fs::path("/") : fs::path("/resources"));
}

TEST(PathsResourceDir, NoExecutableMeansCurrentDirWithoutLookingAtTheVariable) {
    TempDir t;
    make(t / "named/backend");
    // The variable names a directory that would be taken if it were read, so getting the current
    // directory shows that an unknown executable ends the search before that step.
    auto result =
        rules::resource_dir(std::unexpected(std::string("No such file or directory (os error 2)")),
                            fake_env({{"MURMELIX_RESOURCE_DIR", (t / "named").string()}}));
    EXPECT_EQ(result, fs::current_path());
}

TEST(PathsFindPython, Candidates) {
    // The managed runtime under the data home comes first, then the environments below the
    // resource directory, then PATH. The last resort is again the managed path, or
    // res/.venv312/bin/python3.12 without a data home, and it is returned even though it does not
    // exist. A PATH with a byte that is not UTF-8 is passed over whole, including its good
    // entries.
    struct Case {
        std::string name;
        std::vector<std::string> present;  // relative to the case's root
        std::string path_var;              // "" = unset; "@" is replaced by the root
        bool with_data_home;
        std::string expected;  // relative to root, or "cwd:<name>"
    };
    const std::vector<Case> cases = {
        {"managed runtime first",
         {"data/com.murmelix.app/python/bin/python3", "res/python/bin/python3"},
         "",
         true,
         "data/com.murmelix.app/python/bin/python3"},
        {"shipped runtime",
         {"res/python/bin/python3", "res/.venv/bin/python3"},
         "",
         true,
         "res/python/bin/python3"},
        {"venv312 python3.12",
         {"res/.venv312/bin/python3.12", "res/.venv312/bin/python"},
         "",
         true,
         "res/.venv312/bin/python3.12"},
        {"venv312 python",
         {"res/.venv312/bin/python", "res/.venv/bin/python3"},
         "",
         true,
         "res/.venv312/bin/python"},
        {".venv python3",
         {"res/.venv/bin/python3", "res/.venv/bin/python"},
         "",
         true,
         "res/.venv/bin/python3"},
        {".venv python",
         {"res/.venv/bin/python", "res/venv/bin/python3"},
         "",
         true,
         "res/.venv/bin/python"},
        {"venv python3",
         {"res/venv/bin/python3", "res/venv/bin/python"},
         "",
         true,
         "res/venv/bin/python3"},
        {"venv python", {"res/venv/bin/python"}, "", true, "res/venv/bin/python"},
        {"PATH entries in order",
         {"p1/python3", "p2/python3"},
         "@/p0:@/p1:@/p2",
         true,
         "p1/python3"},
        {"a directory named python3 counts", {"p2/python3/x"}, "@/p1:@/p2", true, "p2/python3"},
        {"nothing: managed path untested",
         {},
         "@/p0",
         true,
         "data/com.murmelix.app/python/bin/python3"},
        {"nothing and no data home", {}, "@/p0", false, "res/.venv312/bin/python3.12"},
        {"PATH not UTF-8 is not searched",
         {"p1/python3"},
         "@/p1:\xff",
         true,
         "data/com.murmelix.app/python/bin/python3"},
    };
    for (const auto& c : cases) {
        TempDir t;
        for (const auto& p : c.present) make(t / p);
        std::map<std::string, std::string> vars;
        // For no data home at all, HOME is set to empty here and the user database given below is
        // empty too; leaving out XDG_DATA_HOME alone would still allow a directory below a home.
        if (c.with_data_home)
            vars["XDG_DATA_HOME"] = (t / "data").string();
        else
            vars["HOME"] = "";
        if (!c.path_var.empty()) {
            std::string value;
            // The root is known only once the temporary directory exists, so the rows write @ for
            // it. "@/p1:@/p2" becomes two absolute entries.
            for (char ch : c.path_var) value += ch == '@' ? t.path().string() : std::string(1, ch);
            vars["PATH"] = value;
        }
        EXPECT_EQ(rules::find_python(t / "res", fake_env(vars, "")), t / c.expected) << c.name;
    }
}

// The feature environment stands in for the shipped runtime its marker names, and for no other.
TEST(PathsFindPython, FeatureEnvironmentLayeredOverTheShippedRuntime) {
    // The feature environment is used when it has an interpreter and its marker names the shipped
    // runtime that would be chosen without it. With res/python present, a marker naming res/.venv
    // no longer fits, and res/python is used. The marker is compared as a directory, not as text,
    // so @/res/../res/.venv still fits. The managed runtime goes before both.
    struct Case {
        std::string name;
        std::vector<std::string> present;   // relative to the case's root
        std::optional<std::string> marker;  // content of the environment's marker, "@" = root
        std::string expected;               // relative to root
    };
    const std::string env = "data/com.murmelix.app/feature-env";
    const std::vector<Case> cases = {
        {"over the shipped runtime it names",
         {"res/.venv/bin/python3", env + "/bin/python3"},
         "@/res/.venv",
         env + "/bin/python3"},
        {"the same runtime by another spelling",
         {"res/.venv/bin/python3", env + "/bin/python3"},
         "@/res/../res/.venv",
         env + "/bin/python3"},
        {"naming another runtime",
         {"res/.venv/bin/python3", "other/.venv/bin/python3", env + "/bin/python3"},
         "@/other/.venv",
         "res/.venv/bin/python3"},
        {"naming a runtime that is gone",
         {"res/.venv/bin/python3", env + "/bin/python3"},
         "@/gone/.venv",
         "res/.venv/bin/python3"},
        {"without its marker (half made)",
         {"res/.venv/bin/python3", env + "/bin/python3"},
         std::nullopt,
         "res/.venv/bin/python3"},
        {"with an empty marker",
         {"res/.venv/bin/python3", env + "/bin/python3"},
         "",
         "res/.venv/bin/python3"},
        {"without its interpreter",
         {"res/.venv/bin/python3"},
         "@/res/.venv",
         "res/.venv/bin/python3"},
        {"the first shipped runtime counts",
         {"res/python/bin/python3", "res/.venv/bin/python3", env + "/bin/python3"},
         "@/res/.venv",
         "res/python/bin/python3"},
        {"the managed runtime still comes first",
         {"data/com.murmelix.app/python/bin/python3", "res/.venv/bin/python3",
          env + "/bin/python3"},
         "@/res/.venv",
         "data/com.murmelix.app/python/bin/python3"},
        {"no shipped runtime: PATH",
         {"p1/python3", env + "/bin/python3"},
         "@/res/.venv",
         "p1/python3"},
    };
    for (const auto& c : cases) {
        TempDir t;
        for (const auto& p : c.present) make(t / p);
        // No marker and an empty marker are separate cases: the first leaves the file out, the
        // second writes it without content.
        if (c.marker) {
            std::string text;
            for (char ch : *c.marker) text += ch == '@' ? t.path().string() : std::string(1, ch);
            testing::write_file(t / env / ".setup-complete", text);
        }
        // PATH leads to p1 in each case, but just the last row puts an interpreter there. That row
        // shows that the environment does not stand alone when no shipped runtime exists.
        const auto vars = std::map<std::string, std::string>{
            {"XDG_DATA_HOME", (t / "data").string()}, {"PATH", (t / "p1").string()}};
        EXPECT_EQ(rules::find_python(t / "res", fake_env(vars)), t / c.expected) << c.name;
    }
}

TEST(PathsShippedRuntime, DirectoryAndInterpreterOfTheFirstCandidate) {
    TempDir t;
    EXPECT_FALSE(rules::shipped_runtime(t / "res").has_value());
    make(t / "res/venv/bin/python");
    // The better candidate is made second, so the result cannot come from the order of creation:
    // .venv312 goes before venv. Its plain python is enough when python3.12 is missing.
    make(t / "res/.venv312/bin/python");
    auto found = rules::shipped_runtime(t / "res");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->dir, t / "res/.venv312");
    EXPECT_EQ(found->interpreter, t / "res/.venv312/bin/python");
}

TEST(PathsFindPython, EmptyPathEntryTriesTheCurrentDirectoryFirst) {
    TempDir t;
    make(t / "cwd/python3");
    make(t / "p1/python3");
    auto previous = fs::current_path();
    // The current directory belongs to the whole process, so the old one is kept and put back
    // before the result is checked. Left in place, it would point into a temporary directory and
    // affect later tests.
    fs::current_path(t / "cwd");
    // The leading colon makes the first PATH entry empty, which stands for the current directory.
    // The hit is returned as the relative path python3, without the directory in front, and beats
    // the one in p1.
    auto result = rules::find_python(t / "res", fake_env({{"XDG_DATA_HOME", (t / "data").string()},
                                                          {"PATH", ":" + (t / "p1").string()}}));
    fs::current_path(previous);
    EXPECT_EQ(result, fs::path("python3"));
}

TEST(PathsFindFfmpeg, BesideThenBinaries) {
    TempDir t;
    const auto exe = t / "bin/prog";
    make(exe);
    // The candidates are made in reverse order of rank, so each new file has to change the answer:
    // nothing, then binaries/ffmpeg, then the one beside the executable.
    EXPECT_EQ(rules::find_ffmpeg(exe), std::nullopt);
    make(t / "bin/binaries/ffmpeg");
    EXPECT_EQ(rules::find_ffmpeg(exe), t / "bin/binaries/ffmpeg");
    make(t / "bin/ffmpeg");
    EXPECT_EQ(rules::find_ffmpeg(exe), t / "bin/ffmpeg");
    // Both candidates still exist at this point, but without a known executable there is no
    // directory to look in.
    EXPECT_EQ(rules::find_ffmpeg(std::unexpected(std::string("gone"))), std::nullopt);
}

TEST(PathsExists, FollowsLinksAndIgnoresKind) {
    TempDir t;
    make(t / "file");
    fs::create_symlink(t / "file", t / "good-link");
    // The link itself is there while its target is not; as the check follows links, the answer has
    // to be false.
    fs::create_symlink(t / "missing", t / "broken-link");
    EXPECT_TRUE(paths::exists(t / "file"));
    EXPECT_TRUE(paths::exists(t.path()));
    EXPECT_TRUE(paths::exists(t / "good-link"));
    EXPECT_FALSE(paths::exists(t / "broken-link"));
}

// The public rules read the real process.
TEST(PathsProcess, DataDirAndStateFileFollowTheEnvironment) {
    // The variables set here stay set in the process after the test, so a test that reads the real
    // environment has to set what it depends on. The expectations after the second change also
    // require that the directory is worked out anew at each call and not remembered.
    TempDir t;
    ::setenv("XDG_DATA_HOME", t.path().c_str(), 1);
    EXPECT_EQ(app_data_dir(), t / "com.murmelix.app");
    EXPECT_EQ(transcription_state_path(), t / "com.murmelix.app/.transcription-state.json");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", t.path().c_str(), 1);
    // The relative value is ignored, so the path is built from HOME instead.
    EXPECT_EQ(app_data_dir(), t / ".local/share/com.murmelix.app");
}

TEST(PathsProcess, ResourceVariableNamesTheDirectory) {
    TempDir t;
    make(t / "backend/cli.py");
    ::setenv("MURMELIX_RESOURCE_DIR", t.path().c_str(), 1);
    EXPECT_EQ(resource_dir(), t.path());
    ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    // The data home was pointed at a directory without a managed runtime, so the search moves on
    // to the resource directory and finds this interpreter before PATH matters.
    make(t / ".venv/bin/python");
    EXPECT_EQ(find_python(), t / ".venv/bin/python");
}

}  // namespace
}  // namespace murmelix::paths
