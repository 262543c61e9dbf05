// The workspace commands through the dispatcher, against a private XDG_DATA_HOME.
#include "app/commands/workspace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "fixtures/core/helpers.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::call;
using murmelix::testing::read_file;
using murmelix::testing::TempDir;
using murmelix::testing::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

// Gives each test a private data directory and runs the commands by name, as the frontend's calls
// do. The expected answers are built with text for a JSON string, error for a failure, or written
// out as JSON. Tests that call remove_all(app) first check what a command does without the
// directory that SetUp made.
class Workspace : public ::testing::Test {
  protected:
    // The data home is redirected before any command runs, so nothing touches the real user's
    // files. The directory is made here because write_autosave does not make it.
    void SetUp() override {
        murmelix::testing::use_data_home(home.path());
        fs::create_directories(app);
    }
    // Checking handled separates an unknown command name from a command that ran and failed;
    // without it a misspelt name would show up only as an odd answer.
    shell::Answer answer(std::string command, json payload = json::object()) {
        auto result = call(std::move(command), std::move(payload));
        EXPECT_TRUE(result.handled);
        return result.answer;
    }
    // Expected success with a string, encoded by the program's own text_answer. It therefore
    // cannot reveal a fault in that encoding; the test of long autosaves compares with json's dump
    // instead.
    static shell::Answer text(std::string_view s) { return workspace::text_answer(s); }
    // Expected failure. The message is compared as plain text, without JSON quotes.
    static shell::Answer error(std::string s) { return std::unexpected(std::move(s)); }

    TempDir home;
    // Must stay below home: members are initialised in the order of declaration, and this path is
    // built from home.
    fs::path app = home / "com.murmelix.app";
};

TEST_F(Workspace, AutosaveLifecycle) {
    // No file is not an error but null. The payload also shows that members the command does not
    // know are ignored.
    EXPECT_EQ(answer("read_autosave", json{{"ignored", 1}}), shell::Answer("null"));
    EXPECT_EQ(answer("write_autosave", json{{"data", ""}}), shell::Answer("null"));
    // An empty file reads as an empty string, not as null, so an autosave that was written empty
    // differs from one that does not exist.
    EXPECT_EQ(answer("read_autosave"), text(""));
    // Holds a quote, a two-byte character, a backslash and a line break, so a missing or doubled
    // escape on the way to the file or back would change it.
    const std::string doc = "{\"project\":\"é\\n\"}\n";
    EXPECT_EQ(answer("write_autosave", json{{"data", doc}}), shell::Answer("null"));
    // The file gets the bare text; the JSON escaping belongs only to the answer.
    EXPECT_EQ(read_file(app / "autosave.json"), doc);
    EXPECT_EQ(answer("read_autosave"), text(doc));
    EXPECT_EQ(answer("delete_autosave"), shell::Answer("null"));
    EXPECT_EQ(answer("read_autosave"), shell::Answer("null"));
    // Deleting what is already gone succeeds, so callers need not check first.
    EXPECT_EQ(answer("delete_autosave"), shell::Answer("null"));
}

TEST_F(Workspace, AutosaveIsReplacedWholeAndLeavesNoTemporaryFiles) {
    // Much longer than the new text: a write over the start of the file without cutting it would
    // leave 99995 of these characters behind "short".
    write_file(app / "autosave.json", std::string(100000, 'x'));
    EXPECT_EQ(answer("write_autosave", json{{"data", "short"}}), shell::Answer("null"));
    EXPECT_EQ(read_file(app / "autosave.json"), "short");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app))
        names.push_back(entry.path().filename().string());
    // Exactly one name may be left. A helper file written beside the autosave and not renamed or
    // removed would appear here.
    EXPECT_EQ(names, std::vector<std::string>{"autosave.json"});
}

// An autosave that the user made a link (to a synced folder, say) stays a link, and a mode the
// user set on the file stays.
TEST_F(Workspace, AutosaveKeepsItsLinkAndMode) {
    const fs::path elsewhere = home / "synced" / "autosave.json";
    write_file(elsewhere, "old");
    ::chmod(elsewhere.c_str(), 0600);
    // The link is relative, so its target counts from the directory that holds the link, not from
    // the working directory: app/../synced is home/synced.
    fs::create_symlink("../synced/autosave.json", app / "autosave.json");
    EXPECT_EQ(answer("write_autosave", json{{"data", "new"}}), shell::Answer("null"));
    // Renaming a new file over the link would put a plain file in its place and leave the synced
    // copy at its old content. The write has to go to the link's target.
    ASSERT_TRUE(fs::is_symlink(app / "autosave.json"));
    EXPECT_EQ(fs::read_symlink(app / "autosave.json"), "../synced/autosave.json");
    EXPECT_EQ(read_file(elsewhere), "new");
    struct stat info {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. The mode 0600 is narrower than
    // the usual one for new files, so a replacement made with default permissions would be
    // noticed.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Counts the entries beside the target, where a temporary file could also be left.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "synced"), fs::directory_iterator()), 1);

    // A dangling link gets its target made; a plain file keeps its mode too.
    fs::remove(elsewhere);
    EXPECT_EQ(answer("write_autosave", json{{"data", "made"}}), shell::Answer("null"));
    EXPECT_EQ(read_file(elsewhere), "made");
    fs::remove(app / "autosave.json");
    write_file(app / "autosave.json", "plain");
    ::chmod((app / "autosave.json").c_str(), 0640);
    EXPECT_EQ(answer("write_autosave", json{{"data", "x"}}), shell::Answer("null"));
    ASSERT_EQ(::stat((app / "autosave.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A write that fails half-way (here: a file-size limit in a child process) keeps the old
// autosave whole instead of leaving a truncated one.
TEST_F(Workspace, FailedAutosaveWriteKeepsTheOldContent) {
    write_file(app / "autosave.json", "old");
    // The child reports through a pipe, because a failed expectation in a forked process does not
    // reach the parent's test result.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The size limit applies to a whole process and would hit the test's later writes too, so only
    // the child takes it.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes against a text of 4096: the write starts and then fails. With SIGXFSZ
        // ignored it returns an error; by default the signal would end the child before it could
        // report.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = answer("write_autosave", json{{"data", std::string(4096, 'n')}});
        // The child ends with _exit after sending this, so it runs neither the destructors nor the
        // exit handlers that belong to the parent's test.
        std::string text = result ? "ok" : result.error();
        (void)::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own writing end by now. If it had not, the pipe would not reach
    // its end and the loop below would wait for good. One read may also bring only a part, hence
    // the appending.
    std::string reported;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, n);
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(reported, "Failed to write autosave: File too large (os error 27)");
    EXPECT_EQ(read_file(app / "autosave.json"), "old");
    // The failed write must clean up after itself as well: no partly written file may stay beside
    // the old autosave.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"autosave.json"});
}

// A long autosave is read and escaped in pieces: a character cut by a piece's end, escapes on
// either side of it, and a fault past the first piece come out as they would read whole.
TEST_F(Workspace, LongAutosavesReadInPiecesAsAWhole) {
    std::string doc;
    while (doc.size() < 65536 - 1) doc += "{\"w\":\" a\\b\"}\n";
    // Cuts the filler to 65535 bytes, so the next byte appended, at index 65535, is the last of
    // the first 64 KiB. The filler is plain ASCII, so the cut cannot split a character.
    doc.resize(65536 - 1);
    doc += "\xC3\xA9\"\t";  // the two bytes of é on either side of 64 KiB
    while (doc.size() < 200000) doc += "x\"y";
    write_file(app / "autosave.json", doc);
    // The expected text is encoded in one go by the json library, independent of the piecewise
    // reading. Its size of about 200000 bytes spans more than three pieces, so escapes meet later
    // borders too.
    EXPECT_EQ(answer("read_autosave"), shell::Answer(json(doc).dump()));
    // A first byte of a two-byte character with nothing after it. A reader that holds back an
    // incomplete character for the next piece must still report it when the file ends.
    write_file(app / "autosave.json", doc + "\xC3");
    EXPECT_EQ(answer("read_autosave"),
              error("Failed to read autosave: stream did not contain valid UTF-8"));
}

TEST_F(Workspace, AutosaveErrors) {
    // The byte 0xFF occurs nowhere in valid UTF-8.
    write_file(app / "autosave.json", "\xff");
    EXPECT_EQ(answer("read_autosave"),
              error("Failed to read autosave: stream did not contain valid UTF-8"));
    fs::remove(app / "autosave.json");
    // A directory under the autosave's name exists but can be neither read nor deleted as a file,
    // so it must give an error, not the null of a missing autosave.
    fs::create_directory(app / "autosave.json");
    EXPECT_EQ(answer("read_autosave"),
              error("Failed to read autosave: Is a directory (os error 21)"));
    EXPECT_EQ(answer("delete_autosave"),
              error("Failed to delete autosave: Is a directory (os error 21)"));
    fs::remove_all(app);
    // The data directory is not created by the write; the start-up sequence makes it.
    EXPECT_EQ(answer("write_autosave", json{{"data", "x"}}),
              error("Failed to write autosave: No such file or directory (os error 2)"));
}

// Without any home (HOME empty, no user database entry) the data directory is unknown. The
// commands run in a child that switches to a user id without a database entry.
TEST_F(Workspace, NoDataHomeIsReportedByEveryCommandThatNeedsIt) {
    // Only root may switch to an arbitrary user id, so for other users the test is skipped, not
    // failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a database entry";
    // A process that gives up root this way cannot take it back, and the changed variables would
    // affect later tests, so all of it happens in a child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", "relative", 1);
        ::setenv("HOME", "", 1);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. The exit code 100 marks a failed switch and cannot be confused with the
        // number of wrong answers, which is eight at most.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(100);
        const auto no_dir = error("No app data directory: unknown path");
        // Most commands report the missing directory. The align setting differs by direction:
        // setting it fails with the bare reason, reading it falls back to true. log_error still
        // answers null, since its callers are not told of logging failures.
        const std::vector<std::pair<shell::Answer, shell::Answer>> checks = {
            {answer("read_autosave"), no_dir},
            {answer("write_autosave", json{{"data", "x"}}), no_dir},
            {answer("delete_autosave"), no_dir},
            {answer("get_projects_directory"), no_dir},
            {answer("ensure_demo_file"), no_dir},
            {answer("set_align_setting", json{{"enabled", false}}), error("unknown path")},
            {answer("get_align_setting"), shell::Answer("true")},
            {answer("log_error", json{{"message", "m"}, {"stack", "s"}, {"componentStack", "c"}}),
             shell::Answer("null")},
        };
        // The count becomes the exit status, so 0 means that all answers matched; the mismatches
        // themselves go to stderr.
        int wrong = 0;
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (checks[i].first != checks[i].second) {
                std::fprintf(
                    stderr, "check %zu: got %s\n", i,
                    checks[i].first ? checks[i].first->c_str() : checks[i].first.error().c_str());
                ++wrong;
            }
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code is meaningful only if the child ended by itself; after a signal the status
    // holds something else.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Workspace, ProjectsDirectoryAndDemoFile) {
    // Unlike write_autosave, get_projects_directory makes the whole path, including the data
    // directory above Projects.
    fs::remove_all(app);
    const auto projects = app / "Projects";
    EXPECT_EQ(answer("get_projects_directory"), text(projects.string()));
    EXPECT_TRUE(fs::is_directory(projects));
    EXPECT_EQ(answer("get_projects_directory"), text(projects.string()));

    const auto demo = projects / "demo-audio.mp3";
    EXPECT_EQ(answer("ensure_demo_file"), text(demo.string()));
    const auto bytes = read_file(demo);
    EXPECT_EQ(bytes, std::string(workspace::demo_audio()));
    // Compared with the source file as well, so a program that carries an outdated or shortened
    // copy of the audio is noticed even if it writes that copy faithfully.
    EXPECT_EQ(bytes, read_file(fs::path(MURMELIX_SOURCE_DIR) / "resources/demo/demo-audio.mp3"));
    // An MP3: an ID3 tag or a frame sync first.
    ASSERT_GE(bytes.size(), 1000u);
    // The casts matter: where char is signed, the byte 0xFF reads as -1 and would not equal 0xFF.
    // A frame sync is eleven set bits, the whole first byte and the top three bits of the second.
    EXPECT_TRUE(bytes.starts_with("ID3") ||
                (static_cast<unsigned char>(bytes[0]) == 0xFF &&
                 (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0));

    // An existing file is kept whatever it holds; only a missing one is written.
    write_file(demo, "the user's own file");
    EXPECT_EQ(answer("ensure_demo_file"), text(demo.string()));
    EXPECT_EQ(read_file(demo), "the user's own file");
}

TEST_F(Workspace, ProjectsDirectoryErrors) {
    // A plain file blocks the directory. ensure_demo_file needs that directory first, so it fails
    // with the same message.
    write_file(app / "Projects", "a file in the way");
    EXPECT_EQ(answer("get_projects_directory"),
              error("Failed to create Projects directory: File exists (os error 17)"));
    EXPECT_EQ(answer("ensure_demo_file"),
              error("Failed to create Projects directory: File exists (os error 17)"));
    fs::remove(app / "Projects");
    // The inner directory makes the one in the demo's place non-empty, so it could not be replaced
    // unnoticed.
    fs::create_directories(app / "Projects/demo-audio.mp3/sub");
    // A directory of that name exists: it is answered as it is, never read.
    EXPECT_EQ(answer("ensure_demo_file"), text((app / "Projects/demo-audio.mp3").string()));
    fs::remove_all(app / "Projects/demo-audio.mp3");
    // The link exists but leads nowhere, so the demo counts as missing and is written. The write
    // follows the link and fails, because the target's own directory does not exist.
    fs::create_symlink(app / "missing-dir/x.mp3", app / "Projects/demo-audio.mp3");
    EXPECT_EQ(answer("ensure_demo_file"),
              error("Failed to write demo audio: No such file or directory (os error 2)"));
}

TEST_F(Workspace, ReadDirectoryListsDirectoriesAndTxtFiles) {
    TempDir w;
    fs::create_directory(w / "B");
    // Only a.txt, a.b.txt and Z.txt qualify. The ending is compared with its case, only the last
    // one counts, and a name that is nothing but ".txt" has no ending.
    for (auto name : {"a.txt", "a.TXT", "c.md", ".txt", "a.b.txt", "notes.txt.bak", "Z.txt"})
        write_file(w / name, "");
    fs::create_directory(w / "dir.md");
    // A link to a directory is listed like a directory. For the links that lead nowhere only the
    // name decides, so broken.txt is listed and broken-other is not.
    fs::create_symlink(w / "B", w / "link-to-dir");
    fs::create_symlink(w / "nowhere", w / "broken.txt");
    fs::create_symlink(w / "nowhere", w / "broken-other");
    const std::string p = w.path().string();
    // Directories and files are sorted together by bytes, so capitals come first, and a.b.txt
    // precedes a.txt because b sorts before t.
    const json expected = {p + "/B",          p + "/Z.txt",  p + "/a.b.txt",    p + "/a.txt",
                           p + "/broken.txt", p + "/dir.md", p + "/link-to-dir"};
    EXPECT_EQ(answer("read_directory", json{{"path", p}}), shell::Answer(expected.dump()));
    // A slash at the end of the path must not be doubled in the results.
    EXPECT_EQ(answer("read_directory", json{{"path", p + "/"}}), shell::Answer(expected.dump()));
    fs::create_directory(w / "empty");
    EXPECT_EQ(answer("read_directory", json{{"path", p + "/empty"}}), shell::Answer("[]"));
}

TEST_F(Workspace, ReadDirectoryErrors) {
    TempDir w;
    write_file(w / "file.txt", "");
    const std::string file = (w / "file.txt").string();
    EXPECT_EQ(answer("read_directory", json{{"path", file}}), error("Not a directory: " + file));
    // A path that leads through a plain file gets the same message as one that names the file
    // itself.
    EXPECT_EQ(answer("read_directory", json{{"path", file + "/missing"}}),
              error("Not a directory: " + file + "/missing"));
    // Root may read any directory, so the refusal can only be seen as another user.
    if (::geteuid() != 0) {
        fs::create_directory(w / "locked");
        // With only the execute bit the entry is still recognised as a directory, but listing it
        // is refused. That reaches the second message instead of "Not a directory".
        fs::permissions(w / "locked", fs::perms::owner_exec);
        EXPECT_EQ(answer("read_directory", json{{"path", (w / "locked").string()}}),
                  error("Cannot read directory: Permission denied (os error 13)"));
    }
}

// The system would read a path only up to a NUL: "<dir>\0/elsewhere" would list <dir>. Such a path
// names nothing, and a script is never started with an argument cut short.
TEST_F(Workspace, TextsHoldingANulNameNothing) {
    TempDir w;
    // Would appear in the answer if the path were cut at the NUL and the directory itself listed.
    write_file(w / "listed.txt", "");
    // The length is given because a string built from the bare literal would end at its first
    // character. Eleven counts the NUL and the ten characters after it.
    const std::string cut = w.path().string() + std::string("\0/elsewhere", 11);
    // The expectation is a predicate, since the messages about script arguments contain a part
    // that is not fixed here and only their beginning or end is checked.
    struct Case {
        std::string command;
        json payload;
        std::function<bool(const shell::Answer&)> expected;
    };
    const std::vector<Case> cases = {
        {"read_directory",
         {{"path", cut}},
         [&](const shell::Answer& a) { return a == error("Not a directory: " + cut); }},
        {"read_directory",
         {{"path", std::string("\0", 1)}},
         [&](const shell::Answer& a) {
             // Seventeen characters of message plus the NUL: the path is quoted back whole, not
             // cut.
             return a == error(std::string("Not a directory: \0", 18));
         }},
        {"transcribe_audio",
         {{"filePath", cut}, {"modelName", "base"}, {"resume", false}},
         [](const shell::Answer& a) {
             return !a && a.error().starts_with("Failed to spawn Python: argument ") &&
                    a.error().ends_with(" holds a NUL character");
         }},
        {"get_video_info",
         {{"inputPath", cut}},
         [](const shell::Answer& a) {
             return !a && a.error().ends_with(" holds a NUL character");
         }},
        {"clean_audio",
         {{"inputPath", cut}, {"outputPath", "out.wav"}},
         [](const shell::Answer& a) {
             return !a && a.error().ends_with(" holds a NUL character");
         }},
    };
    for (const auto& c : cases) {
        const auto got = answer(c.command, c.payload);
        EXPECT_TRUE(c.expected(got))
            << c.command << " " << c.payload.dump() << ": " << (got ? *got : got.error());
    }
}

TEST_F(Workspace, ReadDirectoryShowsInvalidNamesLossily) {
    TempDir w;
    write_file(w / "bad\xff.txt", "");
    const std::string p = w.path().string();
    // The byte 0xFF becomes U+FFFD, in UTF-8 the three bytes EF BF BD, because JSON text cannot
    // carry it. The answered path therefore no longer names the file on disk. The braces around
    // the text make it a one-element array.
    EXPECT_EQ(answer("read_directory", json{{"path", p}}),
              shell::Answer(json{p + "/bad\xEF\xBF\xBD.txt"}.dump()));
}

TEST_F(Workspace, AlignSetting) {
    // Reading must work without the data directory, and the first change of the setting has to
    // create it.
    fs::remove_all(app);
    EXPECT_EQ(answer("get_align_setting"), shell::Answer("true"));
    EXPECT_EQ(answer("set_align_setting", json{{"enabled", false}}), shell::Answer("null"));
    // The setting is the mere presence of an empty file: no-align exists while alignment is off.
    // Nothing stored means on.
    EXPECT_TRUE(fs::exists(app / "no-align"));
    EXPECT_EQ(fs::file_size(app / "no-align"), 0u);
    EXPECT_EQ(answer("get_align_setting"), shell::Answer("false"));
    EXPECT_EQ(answer("set_align_setting", json{{"enabled", true}}), shell::Answer("null"));
    EXPECT_FALSE(fs::exists(app / "no-align"));
    EXPECT_EQ(answer("get_align_setting"), shell::Answer("true"));
    // Turning it on again finds no file to remove, which is no error.
    EXPECT_EQ(answer("set_align_setting", json{{"enabled", true}}), shell::Answer("null"));
}

TEST_F(Workspace, LogErrorAppendsEntries) {
    fs::remove_all(app);
    // The pattern must match the whole file, so exactly two entries in this order are allowed.
    // Empty fields keep their labels, with the space after the colon.
    const std::regex entry(
        R"(\[(\d+)\] first\nStack: at a\(\)\nComponent: <App>\n---\n\[(\d+)\] second\nStack: \nComponent: \n---\n)");
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_EQ(answer("log_error",
                     json{{"message", "first"}, {"stack", "at a()"}, {"componentStack", "<App>"}}),
              shell::Answer("null"));
    EXPECT_EQ(
        answer("log_error", json{{"message", "second"}, {"stack", ""}, {"componentStack", ""}}),
        shell::Answer("null"));
    // The text has to be a named variable that outlives the match, because std::smatch keeps
    // iterators into it.
    const auto text = read_file(app / "frontend-errors.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, entry)) << text;
    EXPECT_GE(std::stoll(m[1]), before);
    // The times are whole seconds, so both entries may carry the same one; the second only must
    // not be earlier.
    EXPECT_LE(std::stoll(m[1]), std::stoll(m[2]));
}

TEST_F(Workspace, LogErrorIgnoresFileFailures) {
    // A directory in the log's place makes opening it fail. The command still answers null, so
    // reporting an error in the frontend does not cause another.
    fs::create_directory(app / "frontend-errors.log");
    EXPECT_EQ(answer("log_error", json{{"message", "m"}, {"stack", "s"}, {"componentStack", "c"}}),
              shell::Answer("null"));
}

TEST_F(Workspace, HexEncoding) {
    // The commands name their argument differently, so the key is part of the case.
    struct Case {
        std::string command, key, input;
        shell::Answer expected;
    };
    const std::string bad_digit = "decrypt error: invalid digit found in string";
    // Encoding writes two lower-case digits per byte, so 0x01 gives 01; decoding takes capitals
    // too. A pair may start with a plus sign, so "+A" is 10, a line break, while "++" and "-1"
    // fail. The decoded bytes must be UTF-8, and the index names the first byte of the faulty
    // sequence: 61e282 stops within a character that starts at 1 and is incomplete, whereas in
    // 61e28261 another byte follows and makes those two invalid. Surrogates (eda080) and values
    // above U+10FFFF (f4908080) are refused as well.
    const std::vector<Case> cases = {
        {"encrypt_string", "data", "abc", text("616263")},
        {"encrypt_string", "data", "é", text("c3a9")},
        {"encrypt_string", "data", "\n\x01", text("0a01")},
        {"encrypt_string", "data", "", text("")},
        {"decrypt_string", "encrypted", "616263", text("abc")},
        {"decrypt_string", "encrypted", "6A6B", text("jk")},
        {"decrypt_string", "encrypted", "+A", text("\n")},
        {"decrypt_string", "encrypted", "", text("")},
        {"decrypt_string", "encrypted", "c3a9", text("é")},
        {"decrypt_string", "encrypted", "6g", error(bad_digit)},
        {"decrypt_string", "encrypted", "abc", error(bad_digit)},
        {"decrypt_string", "encrypted", "éé", error(bad_digit)},
        {"decrypt_string", "encrypted", "++", error(bad_digit)},
        {"decrypt_string", "encrypted", "-1", error(bad_digit)},
        {"decrypt_string", "encrypted", "ff",
         error("utf8 error: invalid utf-8 sequence of 1 bytes from index 0")},
        {"decrypt_string", "encrypted", "c3",
         error("utf8 error: incomplete utf-8 byte sequence from index 0")},
        {"decrypt_string", "encrypted", "61e282",
         error("utf8 error: incomplete utf-8 byte sequence from index 1")},
        {"decrypt_string", "encrypted", "61e28261",
         error("utf8 error: invalid utf-8 sequence of 2 bytes from index 1")},
        {"decrypt_string", "encrypted", "eda080",
         error("utf8 error: invalid utf-8 sequence of 1 bytes from index 0")},
        {"decrypt_string", "encrypted", "f0908080f4908080",
         error("utf8 error: invalid utf-8 sequence of 1 bytes from index 4")},
        {"decrypt_string", "encrypted", "f09f9880", text("\xF0\x9F\x98\x80")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.command, json{{c.key, c.input}}), c.expected)
            << c.command << " " << c.input;
    }
}

}  // namespace
}  // namespace murmelix::app
