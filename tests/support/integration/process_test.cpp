/*
 * Starts real children and checks what they received, what they wrote and how they ended. Tests
 * fill a Command, often through a helper that runs a Python fixture whose first argument selects
 * its behaviour. They hand it either to output, which collects the piped text and the exit status,
 * or to spawn, which returns a running child to read from, kill and wait for. A child that cannot
 * be started is reported as an error text, not as an exit status. Several tests alter process-wide
 * state, such as the working directory or the signal mask, and undo that before they end.
 */
#include "support/io/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fixtures/temp_files.hpp"
#include "support/json/json.hpp"

namespace {

using murmelix::testing::read_file;
using murmelix::testing::TempDir;

namespace fs = std::filesystem;
namespace process = murmelix::support::process;
namespace json = murmelix::support::json;
using process::Command;
using process::Stdio;

const std::string kPython = MURMELIX_SYSTEM_PYTHON;
const std::string kChild = std::string(MURMELIX_FIXTURES_DIR) + "/support/child.py";

// The file and append arguments are passed only together with Stdio::File in these tests.
process::Stream stream(Stdio kind, fs::path file = {}, bool append = true) {
    process::Stream s;
    s.kind = kind;
    s.file = std::move(file);
    s.append = append;
    return s;
}

// The script path is the first argument, so child({"report"}) passes two. Both output streams are
// piped so that output can collect them; tests override them where they need something else.
Command child(std::vector<std::string> args) {
    Command c;
    c.program = kPython;
    c.args = {kChild};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.out = stream(Stdio::Piped);
    c.err = stream(Stdio::Piped);
    return c;
}

TEST(Process, ArgumentsEnvironmentAndDirectoryArriveUnchanged) {
    TempDir dir;
    ::setenv("MURMELIX_TEST_DROP", "gone", 1);
    // A shell or a joined command line in between would split, expand, unquote or drop at least
    // one of these, the empty string included.
    const std::vector<std::string> awkward = {"two words", "\"quoted\" 'single'", "line\nbreak",
                                              "",          "$HOME `x` *",         "caf\xC3\xA9"};
    Command c = child({"report"});
    c.args.insert(c.args.end(), awkward.begin(), awkward.end());
    c.env_set = {{"MURMELIX_TEST_SET", "a=b c"}};
    c.env_remove = {"MURMELIX_TEST_DROP"};
    c.cwd = dir.path();
    auto out = process::output(c);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->status.success()) << out->err;
    auto report = json::parse(out->out);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["args"].get<std::vector<std::string>>(), awkward);
    EXPECT_EQ((*report)["env"]["MURMELIX_TEST_SET"], "a=b c");
    EXPECT_FALSE((*report)["env"].contains("MURMELIX_TEST_DROP"));
    EXPECT_EQ((*report)["env"]["PATH"], std::getenv("PATH"));  // the rest is inherited
    // The temporary directory may be reached through a symbolic link, while the child reports the
    // resolved path, hence the canonical form.
    EXPECT_EQ(fs::path((*report)["cwd"].get<std::string>()), fs::canonical(dir.path()));
    ::unsetenv("MURMELIX_TEST_DROP");
}

TEST(Process, ProgramNameIsLookedUpOnTheChildsPath) {
    TempDir dir;
    const fs::path tool = dir.path() / "murmelix-test-tool";
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(tool) << "#!/bin/sh\necho found \"$1\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    Command c;
    c.program = "murmelix-test-tool";
    c.args = {"it"};
    // Only the child's PATH names this directory, so a lookup through our own PATH would not find
    // the tool. The script still runs because its interpreter has an absolute path and echo is
    // built into the shell.
    c.env_set = {{"PATH", dir.path().string()}};
    c.out = stream(Stdio::Piped);
    auto out = process::output(c);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "found it\n");
}

// A relative program (given, or found through an empty PATH entry) is the one our own working
// directory shows, even when the child starts in another directory.
TEST(Process, RelativeProgramIsResolvedFromOurDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "work");
    // Each script prints the path it was started by and its working directory, which shows both
    // which file ran and where.
    for (const auto& tool : {dir.path() / "bin/tool", dir.path() / "tool"}) {
        std::ofstream(tool) << "#!/bin/sh\necho \"$0 in $(pwd)\"\n";
        fs::permissions(tool, fs::perms::owner_all);
    }
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    struct Case {
        std::string program, path_var, ran;
    };
    // A name with a slash skips the PATH search and is joined to our directory. An empty PATH
    // entry stands for the current directory, which gives the "/./tool" form. The child's own
    // directory, "work", holds neither program.
    const std::vector<Case> cases = {
        {"bin/tool", "/usr/bin:/bin", dir.path().string() + "/bin/tool"},
        {"tool", "", dir.path().string() + "/./tool"},
    };
    for (const auto& c : cases) {
        Command command;
        command.program = c.program;
        command.cwd = dir.path() / "work";
        command.env_set = {{"PATH", c.path_var}};
        command.out = stream(Stdio::Piped);
        auto out = process::output(command);
        // A non-fatal check, because leaving the test here would skip the return to the previous
        // working directory.
        EXPECT_TRUE(out) << c.program << ": " << (out ? "" : out.error());
        if (out) {
            EXPECT_EQ(out->out, c.ran + " in " + (dir.path() / "work").string() + "\n");
        }
    }
    fs::current_path(previous);
}

TEST(Process, MissingProgramIsAnOsError) {
    // The first name holds a slash and is used as a path, the second is searched for; both must
    // end in the same text.
    for (const std::string program : {"/nonexistent/program", "murmelix-no-such-program"}) {
        Command c;
        c.program = program;
        auto started = process::spawn(c);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
    }
    // The program itself is the usual interpreter here, so the error must come from the missing
    // directory.
    Command in_missing_dir = child({"report"});
    in_missing_dir.cwd = "/nonexistent/dir";
    auto started = process::spawn(in_missing_dir);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST(Process, NullAndPipedStandardInputReadEndOfFile) {
    // In the piped case nobody writes anything, so output has to close its end of the pipe, or the
    // child would wait for input forever.
    for (Stdio kind : {Stdio::Null, Stdio::Piped}) {
        Command c = child({"stdin"});
        c.in = stream(kind);
        auto out = process::output(c);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->out, "EOF");
    }
}

TEST(Process, PipedStandardInputReachesTheChild) {
    Command c = child({"stdin"});
    c.in = stream(Stdio::Piped);
    auto started = process::spawn(c);
    ASSERT_TRUE(started) << started.error();
    // Taking a stream hands its descriptor to the caller, who must close it. Closing this one is
    // what gives the child its end of file.
    int in = started->take_stdin();
    ASSERT_GE(in, 0);
    ASSERT_EQ(::write(in, "hello", 5), 5);
    ::close(in);
    int out = started->take_stdout();
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    ::close(out);
    ::close(started->take_stderr());
    // Waiting comes after the output has been read to its end, since a child blocked on a full
    // pipe would never exit.
    auto status = started->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(got, "DATA:hello");
}

TEST(Process, BothPipesAreDrainedTogether) {
    // 1048576 bytes per stream is far more than a Linux pipe holds by default. Reading one pipe to
    // its end before the other would leave parent and child waiting for each other.
    const std::size_t size = 1 << 20;
    auto out = process::output(child({"flood", std::to_string(size)}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out.size(), size);
    EXPECT_EQ(out->err.size(), size);
    EXPECT_EQ(out->out.find_first_not_of('o'), std::string::npos);
}

TEST(Process, OutputGoesToFilesAppendedOrReplaced) {
    TempDir dir;
    const fs::path file = dir.path() / "out.txt";
    std::ofstream(file) << "old:";
    // The order matters, as both rounds use the same file: appending turns "old:" into "old:bye",
    // then replacing leaves just "bye".
    for (bool append : {true, false}) {
        Command c = child({"exit", "0"});
        c.out = stream(Stdio::File, file, append);
        c.err = stream(Stdio::Null);
        auto out = process::output(c);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(read_file(file), append ? "old:bye" : "bye");
    }
    Command unwritable = child({"exit", "0"});
    unwritable.out = stream(Stdio::File, dir.path() / "no" / "such" / "file");
    auto refused = process::output(unwritable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

TEST(Process, OutputIsKeptAsRawBytes) {
    auto out = process::output(child({"bytes"}));
    ASSERT_TRUE(out) << out.error();
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so any decoding on the way would change
    // or reject them.
    EXPECT_EQ(out->out, "\xff\xfe ok");
}

TEST(Process, ExitStatusTexts) {
    // Only exit code 0 counts as success, and 255 is the largest code a child can return. Signal
    // 29 has two names on Linux, SIGIO and SIGPOLL, and the text must use the first.
    struct Case {
        std::vector<std::string> args;
        std::string text;
        bool success;
    } cases[] = {
        {{"exit", "0"}, "exit status: 0", true},
        {{"exit", "3"}, "exit status: 3", false},
        {{"exit", "255"}, "exit status: 255", false},
        {{"signal", std::to_string(SIGKILL)}, "signal: 9 (SIGKILL)", false},
        {{"signal", std::to_string(SIGTERM)}, "signal: 15 (SIGTERM)", false},
        {{"signal", "29"}, "signal: 29 (SIGIO)", false},
    };
    for (const auto& c : cases) {
        auto out = process::output(child(c.args));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->status.text(), c.text);
        EXPECT_EQ(out->status.success(), c.success);
    }
    // Filled in by hand because whether a real crash leaves a core dump depends on system
    // settings.
    process::ExitStatus dumped;
    dumped.signal = SIGSEGV;
    dumped.core_dumped = true;
    EXPECT_EQ(dumped.text(), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(Process, KillAndWaitARunningChild) {
    Command c = child({"sleep", "30"});
    c.out = c.err = stream(Stdio::Null);
    auto started = process::spawn(c);
    ASSERT_TRUE(started) << started.error();
    // Two layers are checked: the outer result says that the query worked, the empty inner value
    // that the child is still running.
    auto running = started->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(started->kill(SIGTERM));
    auto status = started->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "signal: 15 (SIGTERM)");
    // The system hands out an exit status only once, so the child object has to remember it to
    // answer again after wait.
    auto again = started->try_wait();
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->signal, SIGTERM);
    EXPECT_TRUE(started->kill(SIGKILL));  // already reaped: nothing is signalled
}

// Reads a signal set line ("SigIgn:", "SigBlk:") of the child's /proc status.
unsigned long long signal_set(const std::string& status, const std::string& name) {
    const auto at = status.find(name);
    // The values are hexadecimal; stoull skips the tab after the name and stops at the line end.
    // "SigIgn:\t0000000000001000" gives 0x1000.
    return std::stoull(status.substr(at + name.size()), nullptr, 16);
}

TEST(Process, ChildrenStartWithDefaultSigpipeAndNoBlockedSignals) {
    // Ignored signals and the signal mask both survive fork and exec, so the child would inherit
    // these two changes unless they are reset for it.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    Command c;
    // Python ignores SIGPIPE itself at startup, which would hide what the child was given; cat
    // leaves its signal settings alone.
    c.program = "/bin/cat";
    c.args = {"/proc/self/status"};
    c.out = stream(Stdio::Piped);
    auto out = process::output(c);
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(out) << out.error();
    // Signal n is bit n - 1, so SIGPIPE, number 13, is 0x1000. Other ignored signals may be
    // inherited and are not checked, while the blocked set must be empty.
    EXPECT_EQ(signal_set(out->out, "SigIgn:") & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(signal_set(out->out, "SigBlk:"), 0u);
}

// A child must not be cut short at a NUL: the child would get another argument than was given.
TEST(Process, TextsHoldingANulAreRefused) {
    // The explicit length keeps all three characters; built from the literal alone, the string
    // would end at "a".
    const std::string nul("a\0b", 3);
    struct Case {
        std::function<void(Command&)> change;
        std::string error;
    };
    // Arguments are counted from 1 and include the script: script, "exit" and "0" come first, so
    // the added one is number 4.
    const Case cases[] = {
        {[&](Command& c) { c.args.push_back(nul); }, "argument 4 holds a NUL character"},
        {[&](Command& c) { c.program += nul; }, "the program name holds a NUL character"},
        {[&](Command& c) {
             c.env_set = {{"MURMELIX_X", nul}};
         },
         "the environment variable MURMELIX_X holds a NUL character"},
        {[&](Command& c) { c.cwd = fs::path(nul); }, "the working directory holds a NUL character"},
    };
    for (const auto& c : cases) {
        Command command = child({"exit", "0"});
        c.change(command);
        auto started = process::spawn(command);
        ASSERT_FALSE(started) << c.error;
        EXPECT_EQ(started.error(), c.error);
    }
}

// A child of a program that is killed outright ends with it (here the program is a forked copy of
// the test, which takes its orphans so that it can see how they ended).
TEST(Process, ChildrenEndWithAKilledProgram) {
    // As a subreaper this process becomes the parent of orphaned descendants, which is what allows
    // waitpid on a grandchild.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    // The forked copy starts the child, sends its pid, or -1 on failure, and then sleeps until it
    // is killed. It must never return into the test runner, or the remaining tests would run
    // twice.
    if (program == 0) {
        Command c = child({"sleep", "60"});
        c.out = c.err = stream(Stdio::Null);
        auto started = process::spawn(c);
        const pid_t pid = started ? started->pid() : -1;
        (void)!::write(pipe_fds[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t grandchild = -1;
    // The read blocks until the pid arrives, so the kill cannot come before the child was started.
    // Our write end is already closed, so a copy that dies early yields end of file instead of a
    // hang.
    ASSERT_EQ(::read(pipe_fds[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(pipe_fds[0]);
    // A pid of -1 must not get further: kill would take it as every process we may signal, and
    // waitpid as any child.
    ASSERT_GT(grandchild, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    int status = 0;
    pid_t got = 0;
    for (int i = 0; i < 100 && got == 0; ++i) {  // bounded: a survivor would sleep for a minute
        // With WNOHANG the result is 0 while the grandchild still runs, its pid once it has ended
        // and -1 on an error. The last two both stop the loop, which lasts at most about 100 times
        // 50 ms, or five seconds.
        got = ::waitpid(grandchild, &status, WNOHANG);
        if (got == 0) ::usleep(50000);
    }
    // A survivor is killed and reaped here, before the assertion, so that it does not linger after
    // a failed test.
    if (got == 0) ::kill(grandchild, SIGKILL), ::waitpid(grandchild, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, grandchild) << "the child outlived its killed parent";
    // Ending by SIGKILL tells a child taken down with its parent from one that ended on its own.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
