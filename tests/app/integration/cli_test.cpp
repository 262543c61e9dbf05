// The real program in `cli` mode against fixture resource directories: a stand-in cli.py run
// by Debian's interpreter, found through a PATH that the test controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/core/helpers.hpp"
#include "support/io/process.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::read_file;
using murmelix::testing::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;
namespace process = support::process;

const fs::path kFixture = fs::path(MURMELIX_FIXTURES_DIR) / "core/cli";

// Gives each test a fresh temporary tree with a tools directory whose only entry is the python3
// link.
class CliMode : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tools);
        fs::create_symlink(MURMELIX_SYSTEM_PYTHON, tools / "python3");
    }

    // PATH holds only the tools directory (the interpreter) unless `with_python` is false.
    process::Command command(std::vector<std::string> args, const fs::path& resources,
                             bool with_python = true) {
        // Built but not started, so that a test can still change the directory, the environment or
        // the streams before it runs.
        process::Command c;
        c.program = MURMELIX_BINARY;
        c.args = std::move(args);
        // Without the interpreter, PATH names a directory that the fixture does not create, so the
        // lookup for python3 ends in "No such file or directory".
        c.env_set = {
            {"PATH", with_python ? tools.string() : (temp / "empty").string()},
            {"MURMELIX_RESOURCE_DIR", resources.string()},
            {"XDG_DATA_HOME", (temp / "data").string()},
            {"HOME", (temp / "home").string()},
            {"CORE_CLI_EXPORTED", "exported"},
        };
        // Removed from the inherited environment, so a value seen by the script could only have
        // come from a .env file.
        c.env_remove = {"CORE_CLI_DOTENV"};
        c.out.kind = process::Stdio::Piped;
        c.err.kind = process::Stdio::Piped;
        c.in.kind = process::Stdio::Null;
        return c;
    }
    process::Output run(std::vector<std::string> args, const fs::path& resources = kFixture,
                        bool with_python = true) {
        // An exception is used because GoogleTest's fatal assertions cannot be placed in a
        // function that returns a value. It covers only a program that could not be run; a
        // non-zero status is returned to the test as usual.
        auto out = process::output(command(std::move(args), resources, with_python));
        if (!out) throw std::runtime_error(out.error());
        return *out;
    }

    TempDir temp;
    // Initialised from `temp`, so it has to stay declared after it.
    fs::path tools = temp / "tools";
};

TEST_F(CliMode, RunsTheScriptWithTheArgumentsUntouched) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> script_args;
    };
    // Only the first `cli` is consumed. The third case has a second `cli`, an argument with outer
    // spaces and an empty one, and these have to arrive unchanged and in order.
    const std::vector<Case> cases = {
        {{"cli"}, {}},
        {{"cli", "--x"}, {"--x"}},
        {{"cli", "--model", "tiny", "-v", "cli", " spaced ", ""},
         {"--model", "tiny", "-v", "cli", " spaced ", ""}},
        {{"cli", "é", "--exit=0"}, {"é", "--exit=0"}},
    };
    for (const auto& c : cases) {
        auto out = run(c.args);
        // The report is parsed next, which makes sense only if the script ran, so a failure stops
        // the test here and shows standard error.
        ASSERT_EQ(out.status.code, 0) << out.err;
        auto report = json::parse(out.out);
        EXPECT_EQ(report["args"], json(c.script_args));
        EXPECT_EQ(report["cwd"], kFixture.string());
        EXPECT_EQ(report["script"], (kFixture / "backend/cli.py").string());
        // .env is not read in this mode; the caller's environment is passed on.
        EXPECT_EQ(report["dotenv_value"], nullptr);
        EXPECT_EQ(report["exported_value"], "exported");
    }
}

// A script ended by signal N gives the shells' 128+N, never 0.
TEST_F(CliMode, ExitCodesPassThroughAndSignalsGiveTheirConventionalCode) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Codes 0, 3 and 255 pass through as they are, 255 being the largest an exit status can hold.
    // For signals, SIGTERM is 15 and gives 143, SIGKILL is 9 and gives 137, SIGINT is 2 and gives
    // 130.
    for (const auto& c : std::vector<Case>{{{"cli", "--exit", "3"}, 3},
                                           {{"cli", "--exit", "255"}, 255},
                                           {{"cli", "--exit", "0"}, 0},
                                           {{"cli", "--signal", "SIGTERM"}, 128 + SIGTERM},
                                           {{"cli", "--signal", "SIGKILL"}, 128 + SIGKILL},
                                           {{"cli", "--signal", "SIGINT"}, 128 + SIGINT}}) {
        auto out = run(c.args);
        EXPECT_EQ(out.status.code, c.code) << c.args[2] << " " << out.err;
    }
}

// Starts `command` in a process group of its own, as a shell starts a foreground job, and
// answers the child once its standard output has given the line `ready`.
support::process::Child start_job(process::Command command, const std::string& ready) {
    // The program has to move into the arguments before its field is overwritten. Because setsid
    // execs in place, the child's pid is also its process group id, and the tests rely on that
    // when they signal -pid.
    command.args.insert(command.args.begin(), command.program);
    command.program = "/usr/bin/setsid";  // not a group leader here: it execs in place
    auto child = process::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    // The descriptor belongs to this function from here on, which is why it is closed below.
    const int out = child->take_stdout();
    std::string line;
    // Reading byte by byte stops right at the expected text. End of file also ends the loop, so a
    // child that dies early does not hang the test; its status then tells the story.
    for (char c; line.find(ready) == std::string::npos && ::read(out, &c, 1) == 1;) line += c;
    ::close(out);
    return std::move(*child);
}

// Ctrl-C or Ctrl-\ on the terminal reaches the whole job; the script decides what happens and
// its status is the program's.
TEST_F(CliMode, TheTerminalsInterruptIsTheScriptsToHandle) {
    // 7 and 8 differ from the 130 and 131 that an unhandled SIGINT or SIGQUIT would give, so they
    // prove that the script's own handler chose the status.
    for (const auto& [name, signal, code] : std::vector<std::tuple<std::string, int, int>>{
             {"SIGINT", SIGINT, 7}, {"SIGQUIT", SIGQUIT, 8}}) {
        auto c = command({"cli", "--trap", name, std::to_string(code)}, kFixture);
        auto job = start_job(c, "trapping");
        // A negative pid addresses the whole group, as a terminal does. Signalling earlier than
        // the "trapping" line could reach the script before its handler is installed.
        ASSERT_EQ(::kill(-job.pid(), signal), 0);
        auto status = job.wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->code, code) << name << ": " << status->text();
    }
}

TEST_F(CliMode, ARelativeResourceDirectoryIsTheCallersOne) {
    fs::copy(kFixture, temp / "clires", fs::copy_options::recursive);
    // The relative name only exists below the directory set on the next line, yet the report has
    // to show absolute paths for both script and working directory.
    auto c = command({"cli", "--exit", "0"}, "clires");
    c.cwd = temp.path();
    auto out = process::output(c);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->status.code, 0) << out->err;
    auto report = json::parse(out->out);
    EXPECT_EQ(report["script"], (temp / "clires/backend/cli.py").string());
    EXPECT_EQ(report["cwd"], (temp / "clires").string());
}

TEST_F(CliMode, MissingScript) {
    TempDir resources;
    // The backend directory exists but is empty, so it is the missing file that is reported and
    // not a missing directory.
    fs::create_directories(resources / "backend");
    auto out = run({"cli", "--x"}, resources.path());
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err, "Error: CLI script not found at " + (resources / "backend/cli.py").string() +
                           "\nThis binary must be run from the project root or with the murmelix "
                           "CLI installed.\n");
    EXPECT_EQ(out.out, "");
}

TEST_F(CliMode, MissingInterpreter) {
    // The script is present in this fixture, so the run gets past that check and fails at
    // launching python3. Error 2 is ENOENT.
    auto out = run({"cli"}, kFixture, /*with_python=*/false);
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err, "Error: Failed to launch CLI: No such file or directory (os error 2)\n");
}

TEST_F(CliMode, InvalidUtf8ArgumentStopsBeforeAnything) {
    // The byte 0xff cannot occur in valid UTF-8. A valid argument stands before it, to show that
    // nothing is run with only part of the arguments.
    auto out = run({"cli", "ok", "bad\xff"});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.out, "");  // the script did not run
    EXPECT_NE(out.err.find("not valid UTF-8"), std::string::npos) << out.err;
}

// Starts the program with some of descriptors 0-2 closed and waits for it.
int run_with_closed(const process::Command& c, std::vector<int> closed) {
    // The strings are all stored before any pointer is taken, because growing the vector
    // afterwards could move them and leave argv dangling.
    std::vector<std::string> argv_storage = {c.program};
    argv_storage.insert(argv_storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : c.env_set) ::setenv(k.c_str(), v.c_str(), 1);
        for (const auto& k : c.env_remove) ::unsetenv(k.c_str());
        int devnull = ::open("/dev/null", O_RDWR);
        // All three streams first point at /dev/null, so the ones left open have a known target
        // and the test's own output is not disturbed.
        for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
        ::close(devnull);
        // Closing comes last, after the duplications that would fill the numbers again, so the
        // program really starts with these descriptors free.
        for (int fd : closed) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for an end by signal and cannot be confused with an exit status, which lies
    // between 0 and 255. A failed exec shows up as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliMode, ClosedDescriptorsAreReopenedOnDevNull) {
    // The report goes to a file, as standard output is closed or discarded in these runs.
    const auto report_path = temp / "fds.json";
    const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {0, 1}, {0, 1, 2}, {1, 2}};
    for (const auto& closed : closed_sets) {
        // A report left from the previous set would otherwise pass for the current one.
        fs::remove(report_path);
        auto c = command({"cli", "--report-fds", report_path.string()}, kFixture);
        ASSERT_EQ(run_with_closed(c, closed), 0);
        auto report = json::parse(read_file(report_path));
        // A free number among 0-2 would be handed to the next file opened, since the system gives
        // out the lowest one. The script therefore has to find all three occupied, whichever were
        // closed.
        EXPECT_EQ(report["fds"], json({"/dev/null", "/dev/null", "/dev/null"})) << closed.size();
    }
}

TEST_F(CliMode, ClosedStandardErrorKeepsTheExitCodes) {
    TempDir resources;
    fs::create_directories(resources / "backend");
    // The missing script's message has nowhere to go, and the status still has to be 1. The next
    // line checks the same for a status that comes from the script.
    EXPECT_EQ(run_with_closed(command({"cli"}, resources.path()), {2}), 1);
    EXPECT_EQ(run_with_closed(command({"cli", "--exit", "4"}, kFixture), {2}), 4);
}

// The shipped cli.py in front of the stand-in transcriber of the job tests (FIXTURE_SCENARIO picks
// what it does; its transcript's language carries the arguments it got), run as `murmelix cli`
// from a directory of the caller's own.
class ShippedCli : public CliMode {
  protected:
    void SetUp() override {
        // The base set-up provides the tools directory with python3, which command() puts on PATH.
        CliMode::SetUp();
        const fs::path shipped = fs::path(MURMELIX_SOURCE_DIR) / "resources/backend";
        fs::create_directories(resources / "backend");
        for (const char* name : {"cli.py", "common"})
            fs::create_symlink(shipped / name, resources / "backend" / name);
        fs::create_symlink(fs::path(MURMELIX_FIXTURES_DIR) / "jobs/resources/backend/transcribe.py",
                           resources / "backend/transcribe.py");
        fs::create_directories(caller);
        murmelix::testing::write_file(caller / "talk.wav", "RIFF");
    }
    process::Output transcribe(std::vector<std::string> args, const char* scenario = "ok") {
        args.insert(args.begin(), {"cli", "transcribe"});
        auto c = command(std::move(args), resources);
        c.cwd = caller;
        // Setting the child's directory does not change the inherited PWD variable, so it is set
        // to match, as it would be when a shell starts the program.
        c.env_set.push_back({"PWD", caller.string()});
        c.env_set.push_back({"FIXTURE_SCENARIO", scenario});
        c.env_set.push_back({"FIXTURE_DIR", temp.path().string()});
        auto out = process::output(c);
        if (!out) throw std::runtime_error(out.error());
        return *out;
    }
    // Both paths derive from the base class's `temp`, which is constructed first. The directories
    // themselves appear in SetUp.
    fs::path resources = temp / "resources";
    fs::path caller = temp / "caller";
};

TEST_F(ShippedCli, RelativePathsAreTheCallersOnes) {
    // Input and output are both relative. They have to resolve against the caller's directory,
    // although the script runs with the resource directory as its working directory.
    auto out = transcribe({"talk.wav", "-o", "out.json"});
    ASSERT_EQ(out.status.code, 0) << out.err;
    EXPECT_FALSE(fs::exists(resources / "out.json"));
    // With exceptions turned off, invalid JSON gives a discarded value. The next line then fails
    // and prints the file instead of ending in a parse error.
    const auto transcript = json::parse(read_file(caller / "out.json"), nullptr, false);
    ASSERT_TRUE(transcript.is_object()) << read_file(caller / "out.json");
    // The transcript's language field is itself JSON text holding the arguments, hence the second
    // parse.
    const auto script_args = json::parse(transcript["language"].get<std::string>());
    EXPECT_EQ(script_args[0], (caller / "talk.wav").string());
    EXPECT_NE(out.err.find("Transcript written to " + (caller / "out.json").string()),
              std::string::npos)
        << out.err;
    auto missing = transcribe({"gone.wav"});
    EXPECT_EQ(missing.status.code, 1);
    // The message repeats the path as the caller typed it, not the absolute form.
    EXPECT_EQ(missing.err, "murmelix cli: No such file: gone.wav\n");
}

TEST_F(ShippedCli, Formats) {
    // The three outputs describe one cue from 0 to 0.5 seconds: SRT numbers it and writes a comma
    // before the milliseconds, VTT has a header and a point, and plain text drops the times.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"txt", "hello\n"},
        {"srt", "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n"},
        {"vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nhello\n\n"},
    };
    for (const auto& [format, text] : cases) {
        auto out = transcribe({"talk.wav", "--format", format});
        ASSERT_EQ(out.status.code, 0) << out.err;
        EXPECT_EQ(out.out, text) << format;
    }
    auto json_out = transcribe({"talk.wav", "--format", "json"});
    EXPECT_TRUE(json::parse(json_out.out, nullptr, false).contains("segments")) << json_out.out;
    auto bad = transcribe({"talk.wav", "--format", "docx"});
    // Status 2 marks a usage error, separate from the 1 given for a missing input file.
    EXPECT_EQ(bad.status.code, 2);
    EXPECT_NE(bad.err.find("invalid choice: 'docx'"), std::string::npos) << bad.err;
}

// Raw progress lines when standard error is a file or a pipe; a readable line on a terminal.
TEST_F(ShippedCli, ProgressIsReadableOnATerminal) {
    auto piped = transcribe({"talk.wav"}, "progress");
    ASSERT_EQ(piped.status.code, 0) << piped.err;
    EXPECT_NE(piped.err.find("progress:loading:5:Loading model\n"), std::string::npos) << piped.err;

    auto c = command({MURMELIX_BINARY, "cli", "transcribe", "talk.wav"}, resources);
    // The interpreter runs pty_run.py, which receives the binary and its arguments as its own. The
    // command therefore becomes: python, pty_run.py, binary, cli, transcribe, talk.wav.
    c.program = MURMELIX_SYSTEM_PYTHON;
    c.args.insert(c.args.begin(), (fs::path(MURMELIX_FIXTURES_DIR) / "core/pty_run.py").string());
    c.cwd = caller;
    c.env_set.push_back({"PWD", caller.string()});
    c.env_set.push_back({"FIXTURE_SCENARIO", "progress"});
    c.env_set.push_back({"FIXTURE_DIR", temp.path().string()});
    auto terminal = process::output(c);
    ASSERT_TRUE(terminal) << terminal.error();
    ASSERT_EQ(terminal->status.code, 0) << terminal->out;
    EXPECT_NE(terminal->out.find("[  5%] Loading model"), std::string::npos) << terminal->out;
    // The message contains a colon of its own, so a split at every colon would lose "of 2".
    EXPECT_NE(terminal->out.find("[ 40%] part 1: of 2"), std::string::npos) << terminal->out;
    EXPECT_EQ(terminal->out.find("progress:loading"), std::string::npos) << terminal->out;
}

// Ctrl-C during a transcription: the script's own clean-up runs (its temporary directory is
// gone) and the interrupted script's status is the program's.
TEST_F(ShippedCli, CtrlCLeavesNothingBehind) {
    // A private TMPDIR, which Python's tempfile module honours, makes it possible to judge
    // clean-up by whether this directory is empty.
    const auto tmp = temp / "tmp";
    fs::create_directories(tmp);
    auto c = command({"cli", "transcribe", "talk.wav"}, resources);
    c.cwd = caller;
    c.env_set.push_back({"PWD", caller.string()});
    c.env_set.push_back({"FIXTURE_SCENARIO", "quiet"});
    c.env_set.push_back({"FIXTURE_SLEEP", "60"});
    c.env_set.push_back({"FIXTURE_DIR", temp.path().string()});
    c.env_set.push_back({"TMPDIR", tmp.string()});
    c.out.kind = process::Stdio::Null;  // the transcriber's first line comes on standard error
    c.err.kind = process::Stdio::Piped;
    // The same arrangement as in start_job, done here because the awaited line comes on standard
    // error and start_job reads standard output.
    c.args.insert(c.args.begin(), c.program);
    c.program = "/usr/bin/setsid";
    auto job = process::spawn(c);
    ASSERT_TRUE(job) << job.error();
    const int err = job->take_stderr();
    std::string seen;
    for (char ch; seen.find("progress:start:1:") == std::string::npos && ::read(err, &ch, 1) == 1;)
        seen += ch;
    ::close(err);
    // The loop also ends at end of file, so this tells a started transcription from a script that
    // stopped early.
    ASSERT_NE(seen.find("progress:start:1:"), std::string::npos) << seen;
    EXPECT_FALSE(fs::is_empty(tmp)) << "the script works in a temporary directory";

    // The signal goes to the whole group, so the program and the processes it started all receive
    // it, as with Ctrl-C on a terminal.
    ASSERT_EQ(::kill(-job->pid(), SIGINT), 0);
    auto status = job->wait();
    ASSERT_TRUE(status) << status.error();
    // Python ends an unhandled interrupt with SIGINT once its clean-up has run.
    EXPECT_EQ(status->code, 128 + SIGINT) << status->text();
    // The iterator in the message is dereferenced only on failure, when the directory has at least
    // one entry.
    EXPECT_TRUE(fs::is_empty(tmp)) << "left behind: " << fs::directory_iterator(tmp)->path();
}

// Without faster-whisper (not installed here) the English engine has one model of its own.
TEST_F(ShippedCli, AModelThatCannotBeHonouredIsWarnedAbout) {
    // A zero result means the import worked. In that case no warning is due and the test would
    // have nothing to check.
    if (std::system(MURMELIX_SYSTEM_PYTHON " -c 'import faster_whisper' 2>/dev/null") == 0)
        GTEST_SKIP() << "faster-whisper is installed: every model can be honoured";
    // The run still succeeds: an unusable model choice leads to a warning, not to an error.
    auto asked = transcribe({"talk.wav", "--model", "large-v3", "--language", "en"});
    ASSERT_EQ(asked.status.code, 0) << asked.err;
    EXPECT_NE(asked.err.find("murmelix cli: warning: --model large-v3 cannot be honoured"),
              std::string::npos)
        << asked.err;
    // The same run without --model must stay quiet, so the warning depends on an explicit request
    // and not on the engine used.
    auto plain = transcribe({"talk.wav", "--language", "en"});
    EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
}

}  // namespace
}  // namespace murmelix::app
