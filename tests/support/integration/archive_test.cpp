#include "support/io/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/file_size_limit.hpp"
#include "fixtures/temp_files.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"

namespace {

using murmelix::testing::read_file;
using murmelix::testing::TempDir;

namespace fs = std::filesystem;
namespace archive = murmelix::support::archive;
namespace process = murmelix::support::process;
using murmelix::support::json::Value;

// Writes an archive with Python's own tarfile/zipfile, which allow hostile names.
fs::path make(const fs::path& dir, const std::string& kind, const Value& entries) {
    const fs::path out = dir / ("test." + kind);
    process::Command c;
    c.program = MURMELIX_SYSTEM_PYTHON;
    c.args = {std::string(MURMELIX_FIXTURES_DIR) + "/support/make_archive.py", kind, out.string(),
              entries.dump()};
    c.err.kind = process::Stdio::Piped;
    auto result = process::output(c);
    EXPECT_TRUE(result && result->status.success()) << (result ? result->err : result.error());
    return out;
}

TEST(Archive, TarGzKeepsContentDirectoriesAndExecutableBits) {
    TempDir dir;
    const auto file = make(
        dir.path(), "tar.gz",
        Value::array(
            {{{"name", "python/"}, {"type", "dir"}, {"mode", 0755}},
             {{"name", "python/bin/python3"}, {"data", "#!/bin/sh\necho hi\n"}, {"mode", 0755}},
             {{"name", "python/lib/readme.txt"}, {"data", "text"}},
             {{"name", "python/bin/py"}, {"type", "symlink"}, {"target", "python3"}},
             {{"name", "python/bin/suid"}, {"data", "x"}, {"mode", 04755}}}));
    const fs::path dest = dir.path() / "out";
    auto done = archive::extract(file, dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest / "python/bin/python3"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(read_file(dest / "python/lib/readme.txt"), "text");
    EXPECT_EQ(::access((dest / "python/bin/python3").c_str(), X_OK), 0);
    EXPECT_NE(::access((dest / "python/lib/readme.txt").c_str(), X_OK), 0);
    EXPECT_EQ(fs::read_symlink(dest / "python/bin/py"), "python3");
    struct stat info {};
    ASSERT_EQ(::stat((dest / "python/bin/suid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_ISUID, 0u);  // set-id bits are not restored
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

TEST(Archive, ZipWithXzAndBzip2Entries) {
    TempDir dir;
    const std::string big(100000, 'z');
    const auto file = make(
        dir.path(), "zip",
        Value::array(
            {{{"name", "a/xz.txt"}, {"data", big}, {"compress", "xz"}},
             {{"name", "a/bz2.txt"}, {"data", "bzip"}, {"compress", "bz2"}},
             {{"name", "a/run"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}, {"compress", "deflate"}},
             {{"name", "plain"}, {"data", "stored"}}}));
    const fs::path dest = dir.path() / "out";
    auto done = archive::extract(file, dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest / "a/xz.txt"), big);
    EXPECT_EQ(read_file(dest / "a/bz2.txt"), "bzip");
    EXPECT_EQ(read_file(dest / "plain"), "stored");
    EXPECT_EQ(::access((dest / "a/run").c_str(), X_OK), 0);
}

TEST(Archive, EntriesReachingOutsideAreRefused) {
    struct Case {
        std::string kind;
        Value entries;
        fs::path must_not_exist;  // relative to the temp dir
    };
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "secret";
    const Case cases[] = {
        {"tar.gz",
         Value::array({{{"name", "ok.txt"}, {"data", "1"}}, {{"name", "../evil"}, {"data", "x"}}}),
         "evil"},
        {"tar.gz", Value::array({{{"name", "a/../../evil2"}, {"data", "x"}}}), "evil2"},
        {"zip", Value::array({{{"name", "../evil3"}, {"data", "x"}}}), "evil3"},
        {"tar.gz", Value::array({{{"name", (dir.path() / "abs").string()}, {"data", "x"}}}), "abs"},
        {"tar.gz",
         Value::array({{{"name", "h"}, {"type", "hardlink"}, {"target", "../outside/secret"}}}),
         "out/h"},
        // a link to the outside, then a file through it
        {"tar.gz",
         Value::array({{{"name", "link"}, {"type", "symlink"}, {"target", outside.string()}},
                       {{"name", "link/through"}, {"data", "x"}}}),
         "outside/through"},
    };
    for (const auto& c : cases) {
        const fs::path dest = dir.path() / "out";
        fs::remove_all(dest);
        auto done = archive::extract(make(dir.path(), c.kind, c.entries), dest);
        EXPECT_FALSE(done) << c.entries.dump();
        EXPECT_FALSE(fs::exists(dir.path() / c.must_not_exist)) << c.entries.dump();
    }
}

TEST(Archive, MissingOrCorruptArchivesSayWhatFailed) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.tar.gz";
    auto absent = archive::extract(missing, dir.path() / "out");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "Failed to open archive " + missing.string() +
                                  ": No such file or directory (os error 2)");

    const fs::path junk = dir.path() / "junk.tar.gz";
    std::ofstream(junk) << "this is not an archive at all, not even close";
    auto unreadable = archive::extract(junk, dir.path() / "out");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().rfind("Failed to read archive " + junk.string() + ": ", 0), 0u)
        << unreadable.error();

    // A good archive cut short in the middle of an entry.
    const std::string body(100000, 'q');
    auto good = make(dir.path(), "tar.gz", Value::array({{{"name", "f"}, {"data", body}}}));
    std::string bytes = read_file(good);
    const fs::path cut = dir.path() / "cut.tar.gz";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    auto truncated = archive::extract(cut, dir.path() / "out2");
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().find(cut.string()), std::string::npos) << truncated.error();
}

// A disk that fills up during the unpack: the write fails part-way, which libarchive reports only
// as a warning. Both the whole-archive unpack (updates) and the python/-only one (runtime).
TEST(Archive, AFailedWriteIsAFailure) {
    TempDir dir;
    const std::string big(300000, 'p');
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "python/bin/small"}, {"data", "ok"}},
                                         {{"name", "python/bin/python3"},
                                          {"data", "p"},
                                          {"repeat", big.size()},
                                          {"mode", 0755}}}));
    for (const std::string prefix : {"", "python"}) {
        const fs::path dest = dir.path() / ("out" + prefix);
        auto done = murmelix::testing::with_file_size_limit(
            64 * 1024, [&] { return archive::extract(file, dest, prefix); });
        ASSERT_FALSE(done) << "prefix " << prefix;
        EXPECT_EQ(done.error().rfind("Failed to unpack archive " + file.string() + ": ", 0), 0u)
            << done.error();
        // Without the limit the same archive unpacks whole.
        fs::remove_all(dest);
        ASSERT_TRUE(archive::extract(file, dest, prefix));
        EXPECT_EQ(read_file(dest / "python/bin/python3"), big);
    }
}

TEST(Archive, OnlyEntriesUnderTheNamedDirectoryAreWritten) {
    TempDir dir;
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "python/bin/python3"}, {"data", "py"}},
                                         {{"name", "pythonic/x"}, {"data", "x"}},
                                         {{"name", "etc/profile"}, {"data", "y"}},
                                         {{"name", "top.txt"}, {"data", "z"}}}));
    const fs::path dest = dir.path() / "out";
    auto done = archive::extract(file, dest, "python");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest / "python/bin/python3"), "py");
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest)) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"python"});
}

}  // namespace
