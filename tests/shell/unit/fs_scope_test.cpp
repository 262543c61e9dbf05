// The file-system scope on a real directory tree: path variables placed at their directories,
// "*" one component and "**" any depth, ".." and symbolic links resolved before matching, paths
// that do not exist yet, deny before allow; and the directories behind the path variables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "fixtures/temp_files.hpp"
#include "shell/fs/path_variables.hpp"
#include "shell/fs/scope.hpp"

namespace murmelix::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Fixed answers for everything the base directories are looked up from, so the tests do not depend
// on the user's own environment. The lambdas capture env and root by value because they are called
// after this function has returned.
DirSources sources_for(const fs::path& root, std::map<std::string, std::string> env) {
    DirSources s;
    s.env.get = [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    // A home unlike any path the tests expect: if it were used although HOME is set, the
    // comparisons would fail.
    s.env.user_home = [] { return std::optional<std::string>("/nonexistent-user-home"); };
    // Folders other than these two have no directory, which is what the $PICTURE cases below rely
    // on.
    s.user_folder = [root](UserFolder folder) -> std::optional<fs::path> {
        if (folder == UserFolder::Documents) return root / "home" / "Documents";
        if (folder == UserFolder::Music) return root / "home" / "Music";
        return std::nullopt;
    };
    s.resource_dir = root / "resources";
    s.temp_dir = root / "tmp";
    s.identifier = "com.murmelix.app";
    return s;
}

// Each test gets a fresh tree with a home, an application data directory and an "outside" that no
// pattern names. The links in it lead out in three ways (to a directory, to a file, to a missing
// target) and one stays inside.
class ScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resolved paths have their links followed, so the root must have too. With a link above
        // the temporary directory, neither the patterns nor the expected paths would match
        // otherwise.
        root_ = fs::canonical(tmp_.path());
        fs::create_directories(root_ / "home" / "docs" / "deep");
        fs::create_directories(root_ / "data" / "com.murmelix.app" / "projects");
        fs::create_directories(root_ / "outside");
        testing::write_file(root_ / "home" / "note.txt", "n");
        testing::write_file(root_ / "home" / "docs" / "deep" / "a.txt", "a");
        testing::write_file(root_ / "outside" / "secret.txt", "s");
        fs::create_symlink(root_ / "outside", root_ / "data" / "com.murmelix.app" / "escape");
        fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "home" / "link-to-secret");
        // The target is missing on purpose: creating a file through this link would create it
        // outside, so the link has to be judged by where it points even though nothing is there.
        fs::create_symlink(root_ / "outside" / "not-yet",
                           root_ / "data" / "com.murmelix.app" / "dangling");
        // A relative target counts from the directory that holds the link, so this one leads to
        // projects beside it.
        fs::create_symlink("projects", root_ / "data" / "com.murmelix.app" / "inner");
        // Built here and not with the fixture, because the directories depend on root_, which is
        // known only now.
        dirs_.emplace(sources_for(root_, {{"HOME", (root_ / "home").string()},
                                          {"XDG_DATA_HOME", (root_ / "data").string()}}));
    }

    // The directory $APPDATA stands for in this tree: XDG_DATA_HOME followed by the identifier.
    fs::path app() const { return root_ / "data" / "com.murmelix.app"; }

    TempDir tmp_;
    fs::path root_;
    std::optional<BaseDirs> dirs_;
};

TEST_F(ScopeTest, PathsAreAllowedOnlyInsideTheirPatterns) {
    FsScope scope;
    for (const char* p : {"$APPDATA", "$APPDATA/**", "$HOME/*"}) scope.allow(p, *dirs_);
    struct Case {
        fs::path path;
        bool allowed;
        const char* why;
    };
    // The expected answers hold for the resolved path. With three "..",
    // projects/../../../outside/secret.txt climbs over projects, com.murmelix.app and data to the
    // root and ends at outside/secret.txt, although its text begins with the allowed directory.
    const Case cases[] = {
        {app(), true, "the directory itself"},
        {app() / "projects" / "one.json", true, "inside, any depth"},
        {app() / "new" / "deeper" / "file.txt", true, "inside, not existing yet"},
        {app() / "projects" / ".." / "x.txt", true, ".. that stays inside"},
        {app() / ".." / "other.txt", false, ".. escaping the tree"},
        {app() / "projects" / ".." / ".." / ".." / "outside" / "secret.txt", false,
         "several .. escaping"},
        {app() / "escape" / "secret.txt", false, "a directory link leading out"},
        {app() / "escape", false, "the link itself, followed"},
        {app() / "dangling", false, "a dangling link leading out"},
        {app() / "inner" / "x.json", true, "a link that stays inside"},
        {root_ / "home" / "note.txt", true, "$HOME/* one level"},
        {root_ / "home" / "docs", true, "$HOME/* a directory one level down"},
        {root_ / "home" / "docs" / "deep" / "a.txt", false, "$HOME/* not two levels down"},
        {root_ / "home" / "link-to-secret", false, "$HOME/* a link one level down leading out"},
        {root_ / "home", false, "$HOME itself is not named"},
        {root_ / "outside" / "secret.txt", false, "elsewhere"},
        {"/", false, "the root"},
    };
    for (const auto& c : cases) {
        // Resolving comes first: allows() is asked about the path with its links and ".." already
        // gone.
        auto resolved = resolve_path(c.path);
        ASSERT_TRUE(resolved.has_value()) << c.why;
        EXPECT_EQ(scope.allows(*resolved), c.allowed)
            << c.why << ": " << c.path << " -> " << *resolved;
    }
}

TEST_F(ScopeTest, RelativePathsResolveAgainstTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(app() / "projects");
    FsScope scope;
    scope.allow("$APPDATA/**", *dirs_);
    auto inside = resolve_path("sub/file.txt");
    auto escape = resolve_path("../../../outside/secret.txt");
    // The current directory belongs to the whole process, so it is put back before the first
    // ASSERT, which would leave the test early and let later tests run in a directory that is
    // removed.
    fs::current_path(before);
    ASSERT_TRUE(inside && escape);
    EXPECT_EQ(*inside, app() / "projects" / "sub" / "file.txt");
    EXPECT_TRUE(scope.allows(*inside));
    EXPECT_EQ(*escape, root_ / "outside" / "secret.txt");
    EXPECT_FALSE(scope.allows(*escape));
}

TEST_F(ScopeTest, KeepingTheLastLinkNamesTheLinkNotItsTarget) {
    // Keep is for an operation on the link itself, such as removing it; Follow gives what it
    // points to. Only the last component differs between the two.
    auto kept = resolve_path(app() / "escape", LastLink::Keep);
    auto followed = resolve_path(app() / "escape", LastLink::Follow);
    ASSERT_TRUE(kept && followed);
    EXPECT_EQ(*kept, app() / "escape");
    EXPECT_EQ(*followed, root_ / "outside");
    // A link inside the link's directory is still followed.
    auto through = resolve_path(app() / "escape" / "secret.txt", LastLink::Keep);
    ASSERT_TRUE(through);
    EXPECT_EQ(*through, root_ / "outside" / "secret.txt");
}

TEST_F(ScopeTest, ALoopOfLinksIsAnError) {
    // A link can be made before its target exists, so the first of the pair may point to a name
    // that the second line creates.
    fs::create_symlink(app() / "b", app() / "a");
    fs::create_symlink(app() / "a", app() / "b");
    EXPECT_FALSE(resolve_path(app() / "a" / "x").has_value());
}

TEST_F(ScopeTest, DenyWinsAndUnknownVariablesMatchNothing) {
    FsScope scope;
    scope.allow("$APPDATA/**", *dirs_);
    scope.deny("$APPDATA/projects/*.json", *dirs_);
    scope.allow("$NOSUCHDIR/**", *dirs_);
    scope.allow("$PICTURE/**", *dirs_);  // no xdg-user-dirs entry here
    EXPECT_TRUE(scope.allows(app() / "projects" / "a.txt"));
    EXPECT_FALSE(scope.allows(app() / "projects" / "a.json"));
    EXPECT_TRUE(scope.allows(app() / "projects" / "sub" / "a.json"));  // "*" is one component
    EXPECT_FALSE(scope.allows(root_ / "outside" / "x"));
    // A scope without patterns allows nothing.
    EXPECT_FALSE(FsScope().allows(app() / "projects"));
}

// Many "**" against a deep path that they do not match: backtracking over every way to split
// the path among them would never end (the fuzz target found such a pattern).
TEST_F(ScopeTest, ManyAnyDepthSegmentsOnADeepPathStillAnswer) {
    FsScope scope;
    std::string pattern = "$APPDATA";
    for (int i = 0; i < 24; ++i) pattern += "/**/x";
    scope.allow(pattern, *dirs_);
    fs::path deep = app();
    // Every third component from the first is "y", which gives 27 "y" and 53 "x". Component 79 is
    // an "x" (79 % 3 = 1), so the path can satisfy the 24 "x" of the pattern and also end in one.
    for (int i = 0; i < 80; ++i) deep /= i % 3 ? "x" : "y";
    EXPECT_FALSE(scope.allows(deep / "y"));  // the pattern ends in "x"
    EXPECT_TRUE(scope.allows(deep));         // more than 24 "x", the last one last
}

// Below a missing directory nothing is a link, but ".." climbs back to where links are
// followed again.
TEST_F(ScopeTest, DotDotOutOfAMissingDirectoryFollowsLinksAgain) {
    FsScope scope;
    scope.allow("$APPDATA/**", *dirs_);
    // The two ".." cancel deeper and missing and lead back to the application directory, where
    // escape is a real link again. Treating all that follows a missing component as plain text
    // would give an allowed path inside the tree.
    auto through = resolve_path(app() / "missing" / "deeper" / ".." / ".." / "escape" / "x");
    ASSERT_TRUE(through);
    EXPECT_EQ(*through, root_ / "outside" / "x");
    EXPECT_FALSE(scope.allows(*through));
    auto below = resolve_path(app() / "missing" / "a" / ".." / "b");
    ASSERT_TRUE(below);
    EXPECT_EQ(*below, app() / "missing" / "b");
}

TEST_F(ScopeTest, APathHoldingANulIsResolvedToNothing) {
    // The length is given to the string so that the NUL is kept. System calls end a path at the
    // NUL, so they would act on the application directory while the scope judged a longer name.
    EXPECT_FALSE(resolve_path(fs::path(app().string() + std::string(1, '\0') + "x")));
}

// The time grows with the length of the path, not its square: 40 000 components took seconds.
TEST_F(ScopeTest, ResolvingAVeryLongPathIsLinear) {
    auto seconds_for = [&](int components) {
        std::string path = app().string();
        // Every seventh component is "..", so seven components go five levels deeper: both the
        // steps down and the steps back are measured on a path that keeps growing.
        for (int i = 0; i < components; ++i) path += i % 7 == 6 ? "/.." : "/d";
        const auto start = std::chrono::steady_clock::now();
        auto resolved = resolve_path(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(resolved.has_value());
        return took.count();
    };
    EXPECT_LT(seconds_for(40000), 0.5);
    // Four times the components get four times the limit; a quadratic cost would grow sixteenfold.
    EXPECT_LT(seconds_for(160000), 2.0);
}

TEST_F(ScopeTest, ScopeListsAreReadFromTheirPathValues) {
    FsScope scope;
    config::ScopeLists lists;
    lists.allow = {nlohmann::json{{"path", "$HOME/**"}}, nlohmann::json{{"path", "$RESOURCE/**"}}};
    lists.deny = {nlohmann::json{{"path", "$HOME/docs/**"}}};
    scope.add(lists, *dirs_);
    EXPECT_TRUE(scope.allows(root_ / "home" / "note.txt"));
    EXPECT_FALSE(scope.allows(root_ / "home" / "docs" / "deep" / "a.txt"));
    EXPECT_TRUE(scope.allows(root_ / "resources" / "backend" / "main.py"));
}

TEST(PathVariables, EachVariableAndNumberNamesItsDirectory) {
    const fs::path root = "/r";
    const BaseDirs dirs(sources_for(root, {{"HOME", "/r/home"},
                                           {"XDG_CACHE_HOME", "/r/cache"},
                                           {"XDG_CONFIG_HOME", "relative/ignored"},
                                           {"XDG_RUNTIME_DIR", "/run/user/7"}}));
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"HOME", "/r/home"},
        {"APPDATA", "/r/home/.local/share/com.murmelix.app"},
        {"APPLOCALDATA", "/r/home/.local/share/com.murmelix.app"},
        {"APPCONFIG", "/r/home/.config/com.murmelix.app"},
        {"APPCACHE", "/r/cache/com.murmelix.app"},
        {"APPLOG", "/r/home/.local/share/com.murmelix.app/logs"},
        {"LOG", "/r/home/.local/share/com.murmelix.app/logs"},
        {"DATA", "/r/home/.local/share"},
        {"CACHE", "/r/cache"},
        {"CONFIG", "/r/home/.config"},
        {"FONT", "/r/home/.local/share/fonts"},
        {"EXE", "/r/home/.local/bin"},
        {"RUNTIME", "/run/user/7"},
        {"RESOURCE", "/r/resources"},
        {"TEMP", "/r/tmp"},
        {"DOCUMENT", "/r/home/Documents"},
        {"AUDIO", "/r/home/Music"},
        {"PICTURE", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto dir = base_directory_from_variable(name);
        // Two separate answers: whether the name is a known variable, and whether it has a
        // directory here. PICTURE is known but has none.
        ASSERT_TRUE(dir.has_value()) << name;
        EXPECT_EQ(dirs.get(*dir), expected) << name;
    }
    // Names match whole and in their exact case.
    EXPECT_FALSE(base_directory_from_variable("APP").has_value());
    EXPECT_FALSE(base_directory_from_variable("appdata").has_value());
    EXPECT_EQ(base_directory_from_number(14), BaseDirectory::AppData);
    EXPECT_EQ(base_directory_from_number(11), BaseDirectory::Resource);
    EXPECT_EQ(base_directory_from_number(21), BaseDirectory::Home);
    // A number that names no directory gives an empty result, not some enum value.
    EXPECT_FALSE(base_directory_from_number(0).has_value());
    EXPECT_FALSE(base_directory_from_number(24).has_value());
}

}  // namespace
}  // namespace murmelix::shell
