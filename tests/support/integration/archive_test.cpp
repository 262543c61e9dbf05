/*
 * Builds small tar.gz and zip archives with a Python helper inside a temporary directory, unpacks
 * them with archive::extract, and checks the files, modes and error texts that result. Entries are
 * described as JSON: make() passes them to the helper and returns the path of the archive, which
 * the tests then give to extract with different options. Hostile entries are judged by what
 * appears outside the destination as well as by the returned error. Some tests change process-wide
 * state, such as the working directory or the umask, around the extract call and set it again
 * before an assertion can leave the test.
 */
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
    // The name depends on the kind alone, so two calls with the same directory and kind give the
    // same path. A test that loops has to be done with one archive before it makes the next.
    const fs::path out = dir / ("test." + kind);
    process::Command c;
    c.program = MURMELIX_SYSTEM_PYTHON;
    // The entry list travels as a single command-line argument, which Linux limits to 128 KiB. A
    // body larger than that has to be described by a short text and a "repeat" count.
    c.args = {std::string(MURMELIX_FIXTURES_DIR) + "/support/make_archive.py", kind, out.string(),
              entries.dump()};
    // Piping the helper's error output puts it in result->err, from where the failure message
    // below shows it.
    c.err.kind = process::Stdio::Piped;
    auto result = process::output(c);
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns a path. After a failure the path is still returned, and the caller's
    // extract then fails as well.
    EXPECT_TRUE(result && result->status.success()) << (result ? result->err : result.error());
    return out;
}

TEST(Archive, TarGzKeepsContentDirectoriesAndExecutableBits) {
    TempDir dir;
    // The suid entry's mode 04755 is the set-user-id bit 04000 plus the ordinary 0755, so the test
    // can check that the first is dropped while the second is kept. The link's target is relative
    // to the link's own directory.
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
    // access() with X_OK fails on a regular file without any execute bit even for root, so this
    // holds whichever user runs the tests.
    EXPECT_NE(::access((dest / "python/lib/readme.txt").c_str(), X_OK), 0);
    // read_symlink gives the text stored in the link, so this shows that the target was kept as
    // written and not turned into an absolute path.
    EXPECT_EQ(fs::read_symlink(dest / "python/bin/py"), "python3");
    struct stat info {};
    ASSERT_EQ(::stat((dest / "python/bin/suid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_ISUID, 0u);  // set-id bits are not restored
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

TEST(Archive, ZipWithXzAndBzip2Entries) {
    TempDir dir;
    const std::string big(100000, 'z');
    // No entry describes the directory "a" itself, so extract has to create the parents of a file
    // on its own. The four entries each use a different compression, the last one naming none.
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
    // The directory and the secret really exist, so an entry aimed at them cannot fail merely
    // because its target is missing.
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "secret";
    // Each bad entry would land at a known place if it were let through. From "out", the name
    // a/../../evil2 goes down one level and up two, which ends beside "out" as evil2 in the
    // temporary directory.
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
        // a link to the outside, then a hard link to what lies behind it
        {"tar.gz",
         Value::array({{{"name", "link"}, {"type", "symlink"}, {"target", outside.string()}},
                       {{"name", "h"}, {"type", "hardlink"}, {"target", "link/secret"}}}),
         "out/h"},
    };
    for (const auto& c : cases) {
        const fs::path dest = dir.path() / "out";
        // A refused archive may already have written its earlier entries, such as ok.txt or the
        // link. Clearing the destination keeps them from changing the result of the next case.
        fs::remove_all(dest);
        auto done = archive::extract(make(dir.path(), c.kind, c.entries), dest);
        EXPECT_FALSE(done) << c.entries.dump();
        EXPECT_FALSE(fs::exists(dir.path() / c.must_not_exist)) << c.entries.dump();
    }
}

// Links already in the destination: neither a place behind one nor the link's own place is
// written, so its target stays as it was.
TEST(Archive, ExistingLinksAreNotWrittenThrough) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "target") << "precious";
    const fs::path dest = dir.path() / "out";
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "escape");
    fs::create_symlink(outside / "target", dest / "trap");
    // The first name lies directly behind the directory link, the second would also need a new
    // directory there, and the third is the place of a link to a file.
    for (const std::string name : {"escape/evil", "escape/sub/deeper", "trap"}) {
        const auto file =
            make(dir.path(), "tar.gz", Value::array({{{"name", name}, {"data", "overwritten"}}}));
        auto done = archive::extract(file, dest);
        ASSERT_FALSE(done) << name;
        // The whole message is compared, so the entry's name and the archive's path have to appear
        // exactly as they were given.
        EXPECT_EQ(done.error(), "Refused archive entry " + name + " of " + file.string() +
                                    ": it points outside the destination");
    }
    EXPECT_EQ(read_file(outside / "target"), "precious");
    // Only "target" may be there. An "evil" file or a "sub" directory made through the link would
    // raise the count to two.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// ".." is a path component: names that merely hold two dots are ordinary names.
TEST(Archive, DotsInsideANameAreFine) {
    TempDir dir;
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "lib/x..y.so"}, {"data", "1"}},
                                         {{"name", "..hidden"}, {"data", "2"}},
                                         {{"name", "trailing.."}, {"data", "3"}},
                                         {{"name", "./lib/./z"}, {"data", "4"}}}));
    const fs::path dest = dir.path() / "out";
    auto done = archive::extract(file, dest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest / "lib/x..y.so"), "1");
    EXPECT_EQ(read_file(dest / "..hidden"), "2");
    EXPECT_EQ(read_file(dest / "trailing.."), "3");
    // The "." components vanish from "./lib/./z", which leaves lib/z.
    EXPECT_EQ(read_file(dest / "lib/z"), "4");
}

// A destination reached through a symbolic link (a linked data directory) is as good as its
// target: every entry is written there.
TEST(Archive, ADestinationBehindALinkTakesEveryEntry) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "top/bin/run"}, {"data", "#!"}, {"mode", 0755}},
                                         {{"name", "top/lib/a.so"}, {"data", "a"}}}));
    // The same archive gives linked/whole/top/bin/run without stripping and
    // linked/stripped/bin/run with it.
    for (const bool strip : {false, true}) {
        const fs::path dest = dir.path() / "linked" / (strip ? "stripped" : "whole");
        std::vector<std::string> skipped;
        archive::Options options;
        options.strip_top = strip;
        // With this callback set, extract goes on past a bad entry and can still succeed. The list
        // therefore has to be checked separately, or an entry wrongly taken as escaping through
        // the link would go unnoticed.
        options.skip_bad = [&](archive::BadEntry, std::string_view name) {
            skipped.emplace_back(name);
        };
        auto done = archive::extract(file, dest, options);
        ASSERT_TRUE(done) << done.error();
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(skipped.empty()) << skipped.front();
        // The files are read by the real path, which proves that they arrived in the link's target
        // and that the link was not replaced by a directory.
        const fs::path top = dir.path() / "real" / (strip ? "stripped" : "whole/top");
        EXPECT_EQ(read_file(top / "bin/run"), "#!");
        EXPECT_EQ(read_file(top / "lib/a.so"), "a");
    }
    // A relative destination too.
    const fs::path here = fs::current_path();
    // The working directory belongs to the whole process. It is changed for this one call and put
    // back before the assertion, which could otherwise leave the test with later tests running in
    // a directory that is gone.
    fs::current_path(dir.path());
    auto relative = archive::extract(file, "linked/relative", {.strip_top = true});
    fs::current_path(here);
    ASSERT_TRUE(relative) << relative.error();
    EXPECT_EQ(read_file(dir.path() / "real/relative/bin/run"), "#!");
}

// The options the llama.cpp server's bundle is unpacked with: the top directory dropped, links
// and special files written as plain files, bad entries skipped and told.
TEST(Archive, StrippedPlainFilesWithBadEntriesSkipped) {
    TempDir dir;
    const fs::path dest = dir.path() / "out";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(dest);
    // Once "top" is dropped, the entry top/escape/evil.so becomes escape/evil.so and would pass
    // through this link.
    fs::create_directory_symlink(outside, dest / "escape");
    // Stripping removes the first component, so top/run becomes run. Nothing remains of "top/" or
    // of README, and neither is created or reported as bad. The name top/lib/../../evil becomes
    // lib/../../evil, which climbs one level above the destination.
    const auto file =
        make(dir.path(), "tar.gz",
             Value::array({
                 {{"name", "top/"}, {"type", "dir"}, {"mode", 0755}},
                 {{"name", "top/run"}, {"data", "#!/bin/sh\n"}, {"mode", 0750}},
                 {{"name", "top/lib/"}, {"type", "dir"}},
                 {{"name", "top/lib/a.so"}, {"data", "elf"}, {"mode", 0644}},
                 {{"name", "top/lib/a.so.1"}, {"type", "symlink"}, {"target", "a.so"}},
                 {{"name", "top/lib/abs"}, {"type", "symlink"}, {"target", "/etc/passwd"}},
                 {{"name", "top/lib/hard"}, {"type", "hardlink"}, {"target", "../outside/secret"}},
                 {{"name", "top/lib/../../evil"}, {"data", "x"}},
                 {{"name", "top/escape/evil.so"}, {"data", "x"}},
                 {{"name", "top/suid"}, {"data", "s"}, {"mode", 04755}},
                 {{"name", "README"}, {"data", "no top directory: skipped"}},
             }));
    ::umask(0);  // files are created 0666, so kept and taken modes differ
    // With a umask of 022 a new file would get 0666 less 022, which is 0644 and equal to the mode
    // a.so has in the archive. With no umask the two differ, so the check on a.so can tell which
    // one was used.
    std::vector<std::pair<archive::BadEntry, std::string>> skipped;
    archive::Options options;
    options.strip_top = true;
    // A link entry carries no data, so it becomes an empty regular file and its target plays no
    // part. That is why the links to /etc/passwd and ../outside/secret are not among the bad
    // entries expected below.
    options.links_as_files = true;
    options.skip_bad = [&](archive::BadEntry bad, std::string_view name) {
        skipped.emplace_back(bad, name);
    };
    auto done = archive::extract(file, dest, options);
    ::umask(022);
    ASSERT_TRUE(done) << done.error();
    const auto mode_of = [](const fs::path& path) {
        // Zeroed first, so that a path lstat cannot find yields mode 0, which fails the checks
        // below. lstat does not follow links, so a link that was created as a link would be seen
        // as one.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    };
    EXPECT_EQ(read_file(dest / "run"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(dest / "run") & 07777, 0750u) << "an executable takes the entry's bits";
    EXPECT_EQ(mode_of(dest / "lib/a.so") & 07777, 0666u) << "others are made as new files are";
    EXPECT_EQ(mode_of(dest / "suid") & 07777, 0755u) << "set-id bits are not taken";
    for (const char* link : {"lib/a.so.1", "lib/abs", "lib/hard"}) {
        EXPECT_TRUE(S_ISREG(mode_of(dest / link))) << link << " becomes a regular file";
        EXPECT_EQ(read_file(dest / link), "") << link;
    }
    EXPECT_FALSE(fs::exists(dest / "README"));
    EXPECT_FALSE(fs::exists(dest / "top"));
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made through the link";
    using Bad = archive::BadEntry;
    // Bad entries are told by their stripped names and in archive order. Unsafe stands for a name
    // that climbs out by itself, Escaping for a harmless-looking name that leads through a link
    // already on disk.
    const std::vector<std::pair<Bad, std::string>> expected{{Bad::Unsafe, "lib/../../evil"},
                                                            {Bad::Escaping, "escape/evil.so"}};
    EXPECT_EQ(skipped, expected);
}

TEST(Archive, WrittenBytesAreBounded) {
    TempDir dir;
    // Two entries of five bytes each unpack to ten bytes in total.
    const auto file = make(
        dir.path(), "tar.gz",
        Value::array({{{"name", "a"}, {"data", "12345"}}, {{"name", "b"}, {"data", "67890"}}}));
    EXPECT_TRUE(archive::extract(file, dir.path() / "exact", {.write_limit = 10}))
        << "exactly the bound is allowed";
    auto refused = archive::extract(file, dir.path() / "over", {.write_limit = 9});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "archive " + file.string() + " unpacks to more than 9 bytes");
    // The first entry's five bytes fit under the limit of nine and the second would bring the
    // total to ten. What was written before the refusal stays on disk, so a caller has to expect a
    // partly filled destination.
    EXPECT_EQ(read_file(dir.path() / "over" / "a"), "12345");
}

TEST(Archive, MissingOrCorruptArchivesSayWhatFailed) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.tar.gz";
    auto absent = archive::extract(missing, dir.path() / "out");
    ASSERT_FALSE(absent);
    // Error 2 is ENOENT, and the system's text for it is part of the expected message.
    EXPECT_EQ(absent.error(), "Failed to open archive " + missing.string() +
                                  ": No such file or directory (os error 2)");

    const fs::path junk = dir.path() / "junk.tar.gz";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before extract opens it.
    std::ofstream(junk) << "this is not an archive at all, not even close";
    auto unreadable = archive::extract(junk, dir.path() / "out");
    ASSERT_FALSE(unreadable);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The reason that follows is left open and is printed on failure.
    EXPECT_EQ(unreadable.error().rfind("Failed to read archive " + junk.string() + ": ", 0), 0u)
        << unreadable.error();

    // A good archive cut short in the middle of an entry.
    const std::string body(100000, 'q');
    auto good = make(dir.path(), "tar.gz", Value::array({{{"name", "f"}, {"data", body}}}));
    // The cut is made in the compressed bytes, so the gzip stream ends early although its
    // beginning is valid.
    std::string bytes = read_file(good);
    const fs::path cut = dir.path() / "cut.tar.gz";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    auto truncated = archive::extract(cut, dir.path() / "out2");
    ASSERT_FALSE(truncated);
    // Only the path is required here, since the failure may be worded differently depending on
    // where reading stops.
    EXPECT_NE(truncated.error().find(cut.string()), std::string::npos) << truncated.error();
}

// A disk that fills up during the unpack: the write fails part-way, which libarchive reports only
// as a warning. Both the whole-archive unpack (updates) and the python/-only one (runtime).
TEST(Archive, AFailedWriteIsAFailure) {
    TempDir dir;
    const std::string big(300000, 'p');
    // The 300000 bytes are given as one "p" and a repeat count, because the entries are passed to
    // the helper as one argument.
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "python/bin/small"}, {"data", "ok"}},
                                         {{"name", "python/bin/python3"},
                                          {"data", "p"},
                                          {"repeat", big.size()},
                                          {"mode", 0755}}}));
    for (const std::string prefix : {"", "python"}) {
        const fs::path dest = dir.path() / ("out" + prefix);
        // The limit of 65536 bytes lets the two-byte file through and stops the 300000-byte one
        // part-way. It wraps the extract call alone, so making the archive and reading the result
        // back are not affected.
        auto done = murmelix::testing::with_file_size_limit(
            64 * 1024, [&] { return archive::extract(file, dest, {.only_under = prefix}); });
        ASSERT_FALSE(done) << "prefix " << prefix;
        EXPECT_EQ(done.error().rfind("Failed to unpack archive " + file.string() + ": ", 0), 0u)
            << done.error();
        // Without the limit the same archive unpacks whole.
        fs::remove_all(dest);
        // The failed attempt can leave a partial file behind, so the destination is cleared before
        // the second attempt. Its success shows that the limit, and not the archive, caused the
        // failure.
        ASSERT_TRUE(archive::extract(file, dest, {.only_under = prefix}));
        EXPECT_EQ(read_file(dest / "python/bin/python3"), big);
    }
}

TEST(Archive, OnlyEntriesUnderTheNamedDirectoryAreWritten) {
    TempDir dir;
    // "pythonic/x" begins with the same letters as "python" but is another directory, so the
    // filter has to compare whole path components and not just leading text.
    const auto file = make(dir.path(), "tar.gz",
                           Value::array({{{"name", "python/bin/python3"}, {"data", "py"}},
                                         {{"name", "pythonic/x"}, {"data", "x"}},
                                         {{"name", "etc/profile"}, {"data", "y"}},
                                         {{"name", "top.txt"}, {"data", "z"}}}));
    const fs::path dest = dir.path() / "out";
    auto done = archive::extract(file, dest, {.only_under = "python"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest / "python/bin/python3"), "py");
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest)) top.push_back(e.path().filename().string());
    // Comparing the complete listing also catches entries that the test does not name. With a
    // single expected element, the unspecified order of directory_iterator does not matter.
    EXPECT_EQ(top, std::vector<std::string>{"python"});
}

}  // namespace
