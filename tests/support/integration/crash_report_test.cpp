// Crash reports end to end: this test binary re-runs itself as a child that
// sets the client up and then crashes (MURMELIX_CRASH_CHILD names how), against
// a recording HTTP server on 127.0.0.1 (tests/fixtures/crash/record_server.py).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_files.hpp"
#include "support/crash/crash.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace crash = murmelix::support::crash;
namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HasSubstr;

namespace {

// The key goes into each test address through dsn_for, and kAuth repeats it literally, so the two
// have to be changed together.
constexpr const char* kKey = "pubkey42";
// Compared with the whole header value, so the order of its parts, the spacing and the client
// version all have to match what the client sends.
constexpr const char* kAuth =
    "Sentry sentry_version=7, sentry_key=pubkey42, "
    "sentry_client=murmelix/0.2.63";

// ---- the child side
// --------------------------------------------------------------------------

const char* env_or(const char* name, const char* fallback) {
    // Only a missing variable gives the fallback. One that is set to an empty text is returned as
    // empty.
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// An exception that is not derived from std::exception has no what(), so its report is expected to
// have the type "int" and an empty value.
[[noreturn]] void throw_int() { throw 42; }

// Runs off the end of the stack: the handler must still get to run (on its own
// stack).
int overflow(int depth) {
    // Each call uses at least 4096 bytes of stack, so a typical 8 MiB stack is used up after about
    // two thousand calls. The volatile array keeps the frame from being optimised away, and
    // reading it after the recursive call keeps that call from becoming a loop.
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    return depth < 0 ? 0 : overflow(depth + 1) + pad[0];
}

// Sets the client up first and then dies in the way the mode names. Exit status 0 is kept for
// "init", while 3 means that no crash took place, so a test waiting for a signal or a clean exit
// fails.
int run_child(const std::string& mode) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE,
              &no_core);  // dying by signal must not leave core files behind
    crash::Options options;
    options.dsn = env_or("CRASH_DSN", "");
    // Release and environment are compared literally in expect_envelope, so they have to be
    // changed in both places.
    options.release = "app@0.2.63";
    options.environment = "production";
    options.report_dir = env_or("CRASH_DIR", "");
    const bool active = crash::init(options);
    std::printf("init=%s\n", active ? "true" : "false");
    // Standard output goes to a file here and is therefore fully buffered. Death by a signal does
    // not flush it, so without this call the init line would be lost in every crash mode.
    std::fflush(stdout);
    if (mode == "init") return 0;
    // Nothing catches this on the way out through main, so the runtime calls std::terminate.
    if (mode == "throw") throw std::runtime_error(env_or("CRASH_MESSAGE", ""));
    if (mode == "throw-int") throw_int();
    if (mode == "terminate") std::terminate();
    if (mode == "abort") std::abort();
    if (mode == "overflow") return overflow(0);
    // Without CRASH_SIGNAL the number is 0, for which raise sends nothing, and the child goes on
    // to return 3.
    if (mode == "signal") raise(std::atoi(env_or("CRASH_SIGNAL", "0")));
    return 3;
}

// ---- the test side
// ---------------------------------------------------------------------------

using murmelix::testing::read_file;

// Holds the raw status from waitpid, which has to be decoded with the W macros. An exit code and a
// fatal signal exclude each other, so at most one of the two methods is true.
struct Finished {
    int wait_status = 0;
    std::string out, err;
    bool signalled(int sig) const {
        return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig;
    }
    bool exited_ok() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
};

std::vector<std::string> child_environment(const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("CRASH_") && !entry.starts_with("MURMELIX_CRASH_CHILD=") &&
            !entry.starts_with("http_proxy=") && !entry.starts_with("https_proxy=") &&
            !entry.starts_with("HTTP_PROXY=") && !entry.starts_with("HTTPS_PROXY=") &&
            !entry.starts_with("ALL_PROXY=") && !entry.starts_with("all_proxy="))
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings
// themselves, so the vector has to stay alive and unchanged until the spawn call is over.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Gives each test its own temporary directory, report directory and list of servers. A test
// usually starts a server, crashes a child with run(), starts another child in "init" mode to send
// what was left, and compares report_files() with requests(). The report directory is shared by
// all children of one test, which is how a report passes from one to the next.
class CrashReports : public testing::Test {
  protected:
    // Only the path is set and the directory is not created here. The tests find reports in it
    // afterwards, so the client has to make it.
    void SetUp() override { reports_ = temp_ / "crash-reports"; }

    void TearDown() override {
        // SIGKILL also ends a server that is holding a request open, and waiting for it afterwards
        // leaves no zombie behind.
        for (pid_t server : servers_) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
    }

    // Starts a recording server answering `answer`; returns its port.
    int start_server(const std::string& answer, const std::string& name) {
        // The pipe carries the server's standard output, on which it prints its port once it is
        // ready. Waiting for that line means that no child is started before the server can be
        // reached.
        int pipe_fds[2];
        EXPECT_EQ(pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        std::vector<std::string> args = {MURMELIX_SYSTEM_PYTHON,
                                         MURMELIX_FIXTURES_DIR "/crash/record_server.py",
                                         (temp_ / (name + ".jsonl")).string(), answer};
        auto argv = pointers(args);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end. As long as it were open, a server
        // that died early would not show up as end of file, and the loop below would wait for its
        // full time-out.
        close(pipe_fds[1]);
        EXPECT_EQ(spawned, 0);
        servers_.push_back(pid);
        std::string line;
        pollfd watch{pipe_fds[0], POLLIN, 0};
        char c = 0;
        // Reads single bytes until the line is complete, waiting up to 20 seconds for each. End of
        // file, an error or a time-out also ends the loop, and atoi then turns an empty line into
        // 0, which the check on the port reports.
        while (line.find('\n') == std::string::npos && poll(&watch, 1, 20000) > 0 &&
               read(pipe_fds[0], &c, 1) == 1)
            line += c;
        close(pipe_fds[0]);
        const int port = std::atoi(line.c_str());
        EXPECT_GT(port, 0) << "server did not start";
        return port;
    }

    // The server's log holds one JSON object per line. A log that does not exist gives an empty
    // list, the same as a server that was never asked.
    std::vector<json> requests(const std::string& name) const {
        std::vector<json> out;
        std::ifstream in(temp_ / (name + ".jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    // Runs this binary as a crash child; `set` holds extra "NAME=value" entries.
    Finished run(const std::string& mode, const std::optional<std::string>& dsn,
                 std::vector<std::string> set = {}) {
        // The list was taken by value, so these additions do not reach the caller.
        set.push_back("MURMELIX_CRASH_CHILD=" + mode);
        set.push_back("CRASH_DIR=" + reports_.string());
        // Without an address the variable is left out altogether, which is a different case from
        // an empty one. child_environment has removed any inherited value, so the child really
        // sees none.
        if (dsn) set.push_back("CRASH_DSN=" + *dsn);
        set.push_back("NO_PROXY=127.0.0.1");
        auto env = child_environment(set);
        auto envp = pointers(env);
        // Every run writes to the same two files and truncates them first, so their contents are
        // copied into the result before this method returns.
        const fs::path out = temp_ / "child.out", err = temp_ / "child.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The link is resolved in the new process, which at that moment still runs this same
        // program. The child gets no test arguments, and its environment alone sends it into
        // run_child.
        std::vector<std::string> args = {"/proc/self/exe"};
        auto argv = pointers(args);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Finished done;
        if (spawned != 0) {
            ADD_FAILURE() << "could not start the child";
            return done;
        }
        // Generous: the client's own time-outs are a few seconds; past this it
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
        // ended, with the status stored.
        while (waitpid(pid, &done.wait_status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be collected, and this also stores its SIGKILL
                // status, so no check for another signal or a clean exit can pass.
                waitpid(pid, &done.wait_status, 0);
                ADD_FAILURE() << "child " << mode << " hung";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done.out = read_file(out);
        done.err = read_file(err);
        return done;
    }

    std::vector<fs::path> report_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error code overload gives an empty range when the directory does not exist yet,
        // where the other one would throw. The order of the files is unspecified, so callers rely
        // on the count or on a single file.
        for (const auto& entry : fs::directory_iterator(reports_, ec))
            if (entry.path().extension() == ".report") out.push_back(entry.path());
        return out;
    }

    std::string dsn_for(int port, const std::string& prefix = "") const {
        return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(port) + prefix +
               "/42";
    }

    // A port nobody listens on.
    static int closed_port() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Port 0 in the zeroed address lets the kernel pick a free one, which getsockname then
        // reads back. The socket never listens and is closed at once, so a connection to that port
        // is refused.
        bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        close(fd);
        return ntohs(address.sin_port);
    }

    murmelix::testing::TempDir temp_;
    fs::path reports_;
    std::vector<pid_t> servers_;
};

// Checks one recorded POST as an envelope and returns its event.
json expect_envelope(const json& request, const std::string& path) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], path);
    EXPECT_EQ(request["headers"].value("x-sentry-auth", ""), kAuth);
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/x-sentry-envelope");
    EXPECT_FALSE(request.contains("body_error")) << request.value("body_error", "");
    const std::string body = request.value("body", "");
    // An envelope is a header line, an item line, and then as many bytes of event text as the
    // item's length says. The event may hold line breaks of its own, so only the first two are
    // used for splitting.
    const auto first = body.find('\n');
    const auto second = body.find('\n', first + 1);
    // If there is no line break at all, first + 1 wraps round to 0 and the second search finds
    // nothing either, so both tests hold.
    if (first == std::string::npos || second == std::string::npos) {
        ADD_FAILURE() << "not an envelope: " << body;
        return json::object();
    }
    const json header = json::parse(body.substr(0, first));
    const json item = json::parse(body.substr(first + 1, second - first - 1));
    const std::size_t length = item.value("length", std::size_t{0});
    const std::string event_text = body.substr(second + 1, length);
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(event_text.size(), length);
    // Exactly one line break may follow the event, which also rules out a second item in the same
    // envelope.
    EXPECT_EQ(body.substr(second + 1 + length), "\n");
    const json event = json::parse(event_text);
    EXPECT_THAT(header.value("dsn", ""), HasSubstr("127.0.0.1"));
    EXPECT_TRUE(header.contains("sent_at"));
    // The id stands in both the header and the event, and the two have to agree.
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_THAT(event.value("event_id", ""), testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(event.value("timestamp", ""),
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"));
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "app@0.2.63");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["contexts"]["os"].value("name", ""), "Linux");
    EXPECT_EQ(event["exception"]["values"].size(), 1u);
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
    return event;
}

// The signal field is both the number the child raises in "signal" mode and the one it must be
// seen to die from. The "abort" and "overflow" modes do not read it, and there it is only the
// expected result.
struct SignalCase {
    const char* mode;
    int signal;
    const char* name;
    const char* prefix;  // path prefix in the DSN
};

TEST_F(CrashReports, FatalSignalLeavesAReportThatTheNextStartSends) {
    const SignalCase cases[] = {
        {"signal", SIGSEGV, "SIGSEGV", ""},   {"signal", SIGBUS, "SIGBUS", "/relay/sentry"},
        {"signal", SIGILL, "SIGILL", ""},     {"signal", SIGFPE, "SIGFPE", ""},
        {"signal", SIGABRT, "SIGABRT", ""},   {"abort", SIGABRT, "SIGABRT", ""},
        {"overflow", SIGSEGV, "SIGSEGV", ""},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.name);
        // A new server for each round keeps its log separate, so the exact request counts below
        // cover this round alone.
        const std::string server = "server" + std::to_string(round++);
        const std::string dsn = dsn_for(start_server("200", server), c.prefix);

        const Finished crashed = run(c.mode, dsn, {"CRASH_SIGNAL=" + std::to_string(c.signal)});
        // The child has to die from the original signal, so the handler must pass it on after
        // writing the report and not exit by itself.
        EXPECT_TRUE(crashed.signalled(c.signal)) << "wait status " << crashed.wait_status << "\n"
                                                 << crashed.err;
        EXPECT_THAT(crashed.out, HasSubstr("init=true"));
        EXPECT_TRUE(requests(server).empty()) << "a signal must not send from the handler";
        // The paths are kept from before the next start, which removes the file, because the
        // report's name is still compared with the event id afterwards. A count of one also shows
        // that the previous round left nothing behind.
        const auto files = report_files();
        ASSERT_EQ(files.size(), 1u);

        const Finished next = run("init", dsn);
        EXPECT_TRUE(next.exited_ok()) << next.err;
        const auto sent = requests(server);
        ASSERT_EQ(sent.size(), 1u);
        // The prefix of the address comes before the fixed part, so the SIGBUS case is expected at
        // /relay/sentry/api/42/envelope/.
        const json event = expect_envelope(sent[0], std::string(c.prefix) + "/api/42/envelope/");
        const json& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.name);
        EXPECT_THAT(exception.value("value", ""), HasSubstr(c.name));
        EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
        EXPECT_EQ(event["event_id"].get<std::string>() + ".report", files[0].filename().string());
        EXPECT_TRUE(report_files().empty()) << "a sent report is removed";
    }
}

TEST_F(CrashReports, ReportIsKeptUntilASendSucceeds) {
    const int good = start_server("200", "good");
    // Signal 11 is SIGSEGV on Linux. The good server's address is used here, but nothing reaches
    // the server until the last start.
    ASSERT_TRUE(run("signal", dsn_for(good), {"CRASH_SIGNAL=11"}).signalled(SIGSEGV));
    ASSERT_EQ(report_files().size(), 1u);

    // A server error, a refused connection and a server that never answers all
    // keep the file.
    const int failing = start_server("500", "failing");
    const int hanging = start_server("hang", "hanging");
    for (int port : {failing, closed_port(), hanging}) {
        SCOPED_TRACE(port);
        const Finished attempt = run("init", dsn_for(port));
        // A failed send must not disturb the program: init still reports true and the child ends
        // normally, even with the server that never answers.
        EXPECT_TRUE(attempt.exited_ok()) << attempt.err;
        EXPECT_THAT(attempt.out, HasSubstr("init=true"));
        EXPECT_EQ(report_files().size(), 1u);
    }
    // One request each shows that a start tries a report once and does not repeat it after a
    // failure. The refused connection has no log to look at.
    EXPECT_EQ(requests("failing").size(), 1u);
    EXPECT_EQ(requests("hanging").size(), 1u);

    EXPECT_TRUE(run("init", dsn_for(good)).exited_ok());
    const auto sent = requests("good");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(expect_envelope(sent[0], "/api/42/envelope/")["exception"]["values"][0]["type"],
              "SIGSEGV");
    EXPECT_TRUE(report_files().empty());
}

TEST_F(CrashReports, DisabledClientSendsNothingAndKeepsReports) {
    const int port = start_server("200", "server");
    const std::string base = "127.0.0.1:" + std::to_string(port);
    // Leaves a real report waiting while the client is enabled, so that each disabled start below
    // has something it could wrongly send or delete.
    ASSERT_TRUE(run("signal", dsn_for(port), {"CRASH_SIGNAL=11"}).signalled(SIGSEGV));
    ASSERT_EQ(report_files().size(), 1u);

    const std::optional<std::string> cases[] = {
        std::nullopt,  // absent
        "",            // empty
        "not a dsn",
        "http://" + base + "/42",                          // no key
        "http://" + std::string(kKey) + "@" + base,        // no project
        "http://" + std::string(kKey) + "@" + base + "/",  // empty project
    };
    for (const auto& dsn : cases) {
        SCOPED_TRACE(dsn.value_or("(absent)"));
        const Finished attempt = run("init", dsn);
        EXPECT_TRUE(attempt.exited_ok()) << attempt.err;
        EXPECT_THAT(attempt.out, HasSubstr("init=false"));
        EXPECT_EQ(report_files().size(), 1u);
        // A disabled client installs no handlers either: the crash leaves no new
        // report. (How it dies is then the default's or a sanitizer's business.)
        const Finished crashed = run("signal", dsn, {"CRASH_SIGNAL=11"});
        EXPECT_FALSE(crashed.exited_ok());
        EXPECT_EQ(report_files().size(), 1u);
        // With no client installed, the uncaught exception takes the default way through
        // std::terminate and abort, and still adds no report.
        const Finished thrown = run("throw", dsn, {"CRASH_MESSAGE=unreported"});
        EXPECT_TRUE(thrown.signalled(SIGABRT));
    }
    // The last three addresses name the running server, so an attempt to send with one of them
    // would show up in its log.
    EXPECT_TRUE(requests("server").empty());
}

struct ThrowCase {
    const char* mode;
    const char* message;
    const char* type;
    const char* value;
};

TEST_F(CrashReports, UncaughtExceptionIsSentBeforeTheProcessAborts) {
    // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD in that
    // encoding. The spaces in these literals matter, since a hex escape goes on for as long as hex
    // digits follow and would swallow the "b" of "byte".
    const ThrowCase cases[] = {
        {"throw", "disk on fire", "std::runtime_error", "disk on fire"},
        // Bytes that are not UTF-8 still give a valid envelope.
        {"throw", "bad \xff byte", "std::runtime_error", "bad \xef\xbf\xbd byte"},
        {"throw-int", "", "int", ""},
        {"terminate", "", "std::terminate", "terminate called without an active exception"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.type);
        const std::string server = "server" + std::to_string(round++);
        const Finished died = run(c.mode, dsn_for(start_server("200", server)),
                                  {std::string("CRASH_MESSAGE=") + c.message});
        EXPECT_TRUE(died.signalled(SIGABRT)) << died.wait_status << "\n" << died.err;
        // The messages that libstdc++ prints for a thrown exception and for a bare terminate both
        // begin with these words, so its usual output must still appear after the client has done
        // its work.
        EXPECT_THAT(died.err, HasSubstr("terminate called"));
        // No second child is started here, so the request can only have come from the dying
        // process itself.
        const auto sent = requests(server);
        ASSERT_EQ(sent.size(), 1u);
        const json event = expect_envelope(sent[0], "/api/42/envelope/");
        const json& exception = event["exception"]["values"][0];
        // Type names are expected in readable form, "int" and not the mangled "i" that typeid
        // gives.
        EXPECT_EQ(exception["type"], c.type);
        EXPECT_EQ(exception["value"], c.value);
        EXPECT_EQ(exception["mechanism"]["type"], "terminate");
        // The process ends with SIGABRT, a signal that leaves a report of its own when nothing
        // else was reported, so the client has to tell this abort apart.
        EXPECT_TRUE(report_files().empty()) << "the abort after a sent report adds no second one";
    }
}

TEST_F(CrashReports, ExceptionThatCannotBeSentIsSentAtTheNextStart) {
    // The immediate send is refused, so the exception has to be kept on disk as a crash by signal
    // is.
    const Finished died = run("throw", dsn_for(closed_port()), {"CRASH_MESSAGE=offline failure"});
    EXPECT_TRUE(died.signalled(SIGABRT)) << died.err;
    ASSERT_EQ(report_files().size(), 1u);

    // The new server has another port than the one in use at the crash. The report arrives there,
    // so the address of the later start decides where it goes.
    const int port = start_server("200", "server");
    EXPECT_TRUE(run("init", dsn_for(port)).exited_ok());
    const auto sent = requests("server");
    ASSERT_EQ(sent.size(), 1u);
    const json event = expect_envelope(sent[0], "/api/42/envelope/");
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_EQ(exception["value"], "offline failure");
    EXPECT_TRUE(report_files().empty());
}

TEST_F(CrashReports, EveryWaitingReportIsSentOldestFirstAndOthersAreLeftAlone) {
    const int port = start_server("200", "server");
    // On Linux signal 8 is SIGFPE and signal 4 below is SIGILL.
    ASSERT_TRUE(run("signal", dsn_for(port), {"CRASH_SIGNAL=8"}).signalled(SIGFPE));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // distinct crash times
    ASSERT_TRUE(run("signal", dsn_for(port), {"CRASH_SIGNAL=4"}).signalled(SIGILL));
    // Added after both crashes, so that only the last start meets them. The first has the right
    // extension but its JSON breaks off, and the second lacks the extension.
    std::ofstream(reports_ / "truncated.report") << "{\"event_id\":";
    std::ofstream(reports_ / "notes.txt") << "not a report";

    EXPECT_TRUE(run("init", dsn_for(port)).exited_ok());
    const auto sent = requests("server");
    // Two requests and not three: the file that cannot be parsed is deleted without being sent.
    ASSERT_EQ(sent.size(), 2u);
    const json first = expect_envelope(sent[0], "/api/42/envelope/");
    const json second = expect_envelope(sent[1], "/api/42/envelope/");
    EXPECT_EQ(first["exception"]["values"][0]["type"], "SIGFPE");
    EXPECT_EQ(second["exception"]["values"][0]["type"], "SIGILL");
    EXPECT_NE(first["event_id"], second["event_id"]);
    EXPECT_TRUE(report_files().empty()) << "sent reports and the unreadable one are removed";
    EXPECT_TRUE(fs::exists(reports_ / "notes.txt"));
}

}  // namespace

// The child mode is checked before GoogleTest is set up, so a child never runs tests or starts
// children of its own. An exception thrown in run_child leaves main from here uncaught, which is
// what the throwing modes depend on.
int main(int argc, char** argv) {
    if (const char* mode = std::getenv("MURMELIX_CRASH_CHILD")) return run_child(mode);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
