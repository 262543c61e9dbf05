// Path texts as the page's path operations work with them.
#include "shell/fs/path_text.hpp"

#include <gtest/gtest.h>

namespace murmelix::shell::path_text {
namespace {

TEST(PathText, NormalizeJoinResolve) {
    // Only the text counts, links are not looked up. In "../a/../../b" the second ".." cancels a,
    // while the others have nothing before them to cancel and stay; at the root such a ".." is
    // dropped. An empty result becomes ".".
    const std::pair<const char*, const char*> normalized[] = {
        {"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf"},
        {"a/./b/", "a/b"},
        {"../a/../../b", "../../b"},
        {"/..", "/"},
        {"", "."},
        {"a/..", "."},
    };
    for (const auto& [in, out] : normalized) EXPECT_EQ(normalize(in), out) << in;

    EXPECT_EQ(join({"/a", "b", "../c", "d.txt"}), "/a/c/d.txt");
    // An absolute part discards the parts before it.
    EXPECT_EQ(join({"a", "/abs", "x"}), "/abs/x");
    EXPECT_EQ(join({}), ".");

    // The given directory is the start for relative parts; once a part is absolute it no longer
    // matters.
    EXPECT_EQ(resolve({"x", "y"}, "/cwd"), "/cwd/x/y");
    EXPECT_EQ(resolve({"/a", "b", "/c", "d"}, "/cwd"), "/c/d");
    EXPECT_EQ(resolve({"/a", "..", ".."}, "/cwd"), "/");
    EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
}

TEST(PathText, PartsOfAPath) {
    struct Case {
        const char* path;
        std::expected<std::string, std::string> dir, ext, base;
    };
    const auto none = [](const char* m) { return std::unexpected(std::string(m)); };
    // The extension follows the last dot, and a dot that begins the name does not start one. A
    // slash at the end is ignored. A bare name has an empty parent, which is a value; only the
    // root has no parent and gives an error.
    const Case cases[] = {
        {"/home/u/movie.mp4", "/home/u", "mp4", "movie.mp4"},
        {"/home/u/archive.tar.gz", "/home/u", "gz", "archive.tar.gz"},
        {"/home/u/dir/", "/home/u", none("Couldn't get the extension of the file"), "dir"},
        {"notes", "", none("Couldn't get the extension of the file"), "notes"},
        {".bashrc", "", none("Couldn't get the extension of the file"), ".bashrc"},
        {"/", none("Couldn't get the parent directory"),
         none("Couldn't get the extension of the file"), none("Couldn't get the basename")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(extname(c.path), c.ext) << c.path;
        EXPECT_EQ(basename(c.path, std::nullopt), c.base) << c.path;
    }
    EXPECT_EQ(basename("/a/movie.mp4", ".mp4"), "movie");
    EXPECT_EQ(basename("/a/movie.mp4", ".mov"), "movie.mp4");
    // The suffix is not removed when it is the whole name, as that would leave an empty one.
    EXPECT_EQ(basename("/a/.mp4", ".mp4"), ".mp4");
    EXPECT_TRUE(is_absolute("/a"));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute(""));
}

}  // namespace
}  // namespace murmelix::shell::path_text
