// Start-up steps: the instance lock against real processes and files, `.env` rules, the
// release name.
#include "app/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/core/helpers.hpp"
#include "instance_lock/instance_lock.hpp"
#include "support/io/process.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::read_file;
using murmelix::testing::TempDir;
using murmelix::testing::write_file;
namespace fs = std::filesystem;

// A child that stays alive until the test ends it.
class LiveProcess {
  public:
    LiveProcess() {
        // The child is forked without an exec, so it runs the same executable as the test. That
        // makes it pass for another instance, unlike the sleep process in the test of a reused id.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // Killing alone would leave a zombie, whose id still counts as existing; waiting for it frees
    // the id.
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers. Once it
    // is reaped, a probe of its id no longer finds a process.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Every test gets its own data home, and so its own lock file. lock is initialised from home and
// must stay declared after it; own is the id of the test process, not of a child it forks.
class InstanceLock : public ::testing::Test {
  protected:
    void SetUp() override { murmelix::testing::use_data_home(home.path()); }
    TempDir home;
    fs::path lock = home / "com.murmelix.app/.instance.lock";
    std::string own = std::to_string(::getpid());
};

TEST_F(InstanceLock, FirstStartCreatesTheDirectoryAndRecordsTheId) {
    // The test has not created the application's directory, so taking the lock must do that too.
    ASSERT_TRUE(acquire_instance_lock());
    EXPECT_EQ(read_file(lock), own);
}

TEST_F(InstanceLock, RunningProcessRefusesAndLeavesTheFile) {
    LiveProcess other;
    const std::string content = std::to_string(other.pid()) + "\n";
    // The newline after the id has to be tolerated when reading, and still be there after the
    // refusal, which shows that the file was not rewritten.
    write_file(lock, content);
    EXPECT_EQ(acquire_instance_lock(),
              std::unexpected(std::string("Another instance is already running")));
    EXPECT_EQ(read_file(lock), content);
    // The same with a plus sign and leading zeros.
    write_file(lock, " +00" + std::to_string(other.pid()) + " ");
    EXPECT_FALSE(acquire_instance_lock());
}

TEST_F(InstanceLock, StaleContentIsReplaced) {
    // Most entries are not a valid id at all: 4294967296 is 2^32, one more than 32 bits hold. The
    // last four do parse, but name no single running process; 4294967295, for example, becomes -1
    // as a pid_t.
    const std::vector<std::string> stale = {
        std::to_string(ended_pid()),
        "",
        "   \n",
        "abc",
        "-1",
        "12abc",
        "1 2",
        "4294967296",
        "99999999999999999999",
        // `kill -0` would test the own process group, or a process that cannot exist
        "0",
        "+0",
        "4294967295",
        "4194305",
    };
    for (const auto& content : stale) {
        // Overwrites the id recorded in the previous round, so that each content is judged by
        // itself.
        write_file(lock, content);
        EXPECT_TRUE(acquire_instance_lock()) << "content: " << content;
        EXPECT_EQ(read_file(lock), own) << "content: " << content;
    }
}

// Twenty starts at the same instant over a stale lock file: exactly one goes on, and the file
// names it.
TEST_F(InstanceLock, SimultaneousStartsOverAStaleFileHaveOneWinner) {
    write_file(lock, std::to_string(ended_pid()));
    // start holds the children back until all are forked, results carries one record from each,
    // and release keeps them alive until the file has been checked. Nothing is written to start or
    // release; closing their write ends is the signal.
    int start[2], results[2], release[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The record is far smaller than PIPE_BUF, so each write is atomic and the twenty records
    // cannot mix in the pipe.
    struct Result {
        char won;
        pid_t pid;
    };
    constexpr int kStarts = 20;
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child closes the write ends it inherited. A copy left open in a child would keep
        // the reads on that pipe from reaching their end.
        if (pid == 0) {
            ::close(start[1]);
            ::close(release[1]);
            char c;
            // Blocks until the parent closes the last write end of start; read then returns 0 in
            // all children at about the same time.
            while (::read(start[0], &c, 1) > 0) {
            }
            auto held = acquire_instance_lock();
            // W is a win and L the expected refusal. Any other error becomes E, which counts as
            // neither, so the totals below would not add up.
            const Result r{
                held ? 'W' : (held.error() == "Another instance is already running" ? 'L' : 'E'),
                ::getpid()};
            (void)!::write(results[1], &r, sizeof r);
            while (::read(release[0], &c, 1) > 0) {
            }  // the winner holds the lock until the test has looked
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(release[0]);
    ::close(start[1]);  // all go
    int winners = 0, losers = 0;
    pid_t winner = 0;
    Result r{};
    // Each read takes one whole record, and a short or failed read ends the loop early. The
    // children are still alive here, so the winner has not yet given up its lock.
    for (int i = 0; i < kStarts && ::read(results[0], &r, sizeof r) == sizeof r; ++i) {
        if (r.won == 'W') ++winners, winner = r.pid;
        if (r.won == 'L') ++losers;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, kStarts - 1);
    // Compares the file with the id the winner reported, so a loser that wrote to it would be
    // noticed.
    EXPECT_EQ(read_file(lock), std::to_string(winner));
    ::close(release[1]);
    ::close(results[0]);
    // Closing release has let the children exit. Reaping them all makes sure that the winner's
    // lock is gone before the next attempt.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    // With the winner gone its lock is gone too: the next start takes over the file.
    EXPECT_TRUE(acquire_instance_lock());
    EXPECT_EQ(read_file(lock), own);
}

// A recorded id that another program has taken over since (after a crash and a reboot) is stale:
// no instance holds the lock, and the process does not run this program.
TEST_F(InstanceLock, AnIdReusedByAnotherProgramIsStale) {
    // The process is alive, so a test for mere existence would refuse; what makes the recorded id
    // stale is that it runs another program.
    support::process::Command sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"60"};
    auto other = support::process::spawn(sleeper);
    ASSERT_TRUE(other) << other.error();
    write_file(lock, std::to_string(other->pid()));
    EXPECT_TRUE(acquire_instance_lock());
    EXPECT_EQ(read_file(lock), own);
    (void)other->kill(SIGKILL);
    (void)other->wait();
}

// The lock step in a child that runs as an unprivileged user (root would open any file);
// answers its refusal, or "" when it took the lock.
std::string acquire_as_user(const fs::path& owned_dir) {
    constexpr uid_t kNobody = 65534;
    // Only root can and must change user. An ordinary user already is unprivileged and owns the
    // directory.
    if (::getuid() == 0) {
        // The other user must be able to pass through each directory above the lock. The walk goes
        // up from owned_dir and stops at the temporary directory, whose own permissions are left
        // as they are.
        for (auto dir = owned_dir; dir.has_relative_path(); dir = dir.parent_path()) {
            if (dir == fs::temp_directory_path()) break;
            fs::permissions(dir, fs::perms::others_exec | fs::perms::others_read,
                            fs::perm_options::add);
        }
        // Owning the directory lets the child replace a file in it even when it may not write the
        // file itself.
        EXPECT_EQ(::chown(owned_dir.c_str(), kNobody, kNobody), 0);
    }
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The group is changed first, because after setuid the process no longer has the right to
        // do it. If either step fails, the child exits with 2 and the status check below reports
        // it.
        if (::getuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        auto held = acquire_instance_lock();
        // The text goes back through the pipe, since a child's variables are not visible to the
        // parent. An empty text stands for success.
        const std::string text = held ? "" : held.error();
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    // Reads until the child's end is closed, which works only because the parent has closed its
    // own write end. n is signed, so an error of -1 ends the loop as well.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

TEST_F(InstanceLock, AStaleFileTheUserCannotWriteIsReplaced) {
    const auto dir = lock.parent_path();
    fs::create_directories(dir);
    for (const std::string content : {"", "abc", "4294967296"}) {
        write_file(lock, content);
        // Nobody has write permission on the file, but it can be read. Replacing it depends on the
        // directory's permissions, not on the file's.
        fs::permissions(lock,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(acquire_as_user(dir), "") << "content: " << content;
        const auto written = read_file(lock);
        // The new id belongs to a child whose number is not known here, so only its form is
        // checked. "4294967296" consists of digits too, which is why the text must also differ
        // from the old content.
        EXPECT_FALSE(written.empty() || written == content) << "content: " << content;
        EXPECT_TRUE(std::all_of(written.begin(), written.end(), ::isdigit)) << written;
        // Removed so that the next round begins with a new file that has this test's owner and
        // mode.
        fs::remove(lock);
    }
}

TEST_F(InstanceLock, AReadOnlyFileThatIsHeldOrCannotBeReplacedRefuses) {
    const auto dir = lock.parent_path();
    fs::create_directories(dir);
    // The file records no id, so the refusal below can come only from the lock held on it.
    write_file(lock, "");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        // A running instance holds its lock whatever the file's mode has become since.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // An exclusive flock does not need a descriptor opened for writing. It belongs to this
        // open file, so the child, which opens the file anew, runs into it.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_EQ(acquire_as_user(dir), "Another instance is already running");
        ::close(fd);
        // The refused start must not have deleted the file as if it were stale.
        EXPECT_TRUE(fs::exists(lock));
    }
    // A directory the user cannot write keeps the file: the write is what fails.
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(acquire_as_user(dir), "Failed to write lock file: Permission denied (os error 13)");
    // Without write permission on the directory an ordinary user could not remove the file in it
    // when the test cleans up.
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(InstanceLock, UnreadableLockRefuses) {
    // A directory in the file's place can be opened for reading, but the read itself fails with
    // EISDIR, number 21.
    fs::create_directories(lock);
    EXPECT_EQ(
        acquire_instance_lock(),
        std::unexpected(std::string("Failed to read lock file: Is a directory (os error 21)")));
    fs::remove(lock);
    // These bytes cannot occur in UTF-8. Such a file is refused, while readable text that is no
    // id, such as "abc", counts as stale and is replaced.
    write_file(lock, "\xff\xfe");
    EXPECT_EQ(acquire_instance_lock(),
              std::unexpected(
                  std::string("Failed to read lock file: stream did not contain valid UTF-8")));
}

TEST_F(InstanceLock, UnwritableLockRefuses) {
    // A regular file where the directory should be gives ENOTDIR. It is reported as a failure to
    // write, not to read.
    write_file(home / "com.murmelix.app", "a file where the directory belongs");
    EXPECT_EQ(
        acquire_instance_lock(),
        std::unexpected(std::string("Failed to write lock file: Not a directory (os error 20)")));
}

TEST(InstanceLockPid, Parse) {
    EXPECT_EQ(instance_lock::parse_pid("42"), 42u);
    EXPECT_EQ(instance_lock::parse_pid("+42"), 42u);
    EXPECT_EQ(instance_lock::parse_pid("0042\n"), 42u);
    EXPECT_EQ(instance_lock::parse_pid("\xC2\xA0"
                                       "7\xE2\x80\x83"),
              7u);  // Unicode blanks are trimmed
    // The largest 32-bit value still parses; that it names no usable process is decided later,
    // when the lock is taken.
    EXPECT_EQ(instance_lock::parse_pid("4294967295"), 4294967295u);
    // One plus sign is allowed and a minus is not. The last entry is one above the largest value
    // and must be rejected, not wrapped round to 0.
    for (auto bad : {"", "+", "++1", "-1", "1-", "0x10", "4294967296"}) {
        EXPECT_EQ(instance_lock::parse_pid(bad), std::nullopt) << bad;
    }
}

class DotEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        // Values already in the environment win over the file, so a name left set by an earlier
        // test would hide what this one loads. "export DE_E" is a single name with a space in it.
        for (auto name : {"DE_A", "DE_B", "DE_C", "DE_K", "DE_Q", "DE_X", "DE_DUP", "DE_KEEP",
                          "DE_BAD", "export DE_E"}) {
            ::unsetenv(name);
        }
    }
    // Tells an unset variable (nullopt) from one set to an empty string, a difference several
    // rules depend on.
    static std::optional<std::string> env(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
};

TEST_F(DotEnv, LineRules) {
    ::setenv("DE_KEEP", "from the caller", 1);
    ::setenv("DE_BAD", "\xff", 1);
    // One text holds all the rules, so it also shows that a line without a key or an equals sign
    // is skipped without ending the reading.
    apply_dotenv(
        "DE_A=1\n"
        "  DE_B  =  two words  \r\n"
        "DE_K=\n"
        "DE_C=a=b=c\n"
        "=nokey\n"
        "no equals sign\n"
        "   # DE_X=comment\n"
        "\n"
        "DE_Q=\"quoted\"\n"
        "DE_DUP=first\n"
        "DE_DUP=second\n"
        "DE_KEEP=from the file\n"
        "DE_BAD=replaced\n"
        "export DE_E=1\n"
        "\xC2\xA0"
        "DE_X=nbsp-trimmed\xC2\xA0");
    EXPECT_EQ(env("DE_A"), "1");
    // Blanks around the name and the value are trimmed, the carriage return included, but those
    // inside the value stay.
    EXPECT_EQ(env("DE_B"), "two words");
    EXPECT_EQ(env("DE_K"), "");
    // The line is split at its first equals sign; the later ones belong to the value.
    EXPECT_EQ(env("DE_C"), "a=b=c");
    EXPECT_EQ(env("DE_Q"), "\"quoted\"");
    // The first line sets the variable, and the second then finds it already set.
    EXPECT_EQ(env("DE_DUP"), "first");
    EXPECT_EQ(env("DE_KEEP"), "from the caller");
    // The caller's value was not valid UTF-8 and counts as not set, so the file may replace it.
    EXPECT_EQ(env("DE_BAD"), "replaced");
    // There is no special handling of export: the word becomes part of the name.
    EXPECT_EQ(env("export DE_E"), "1");
    // Had the commented-out line been applied to DE_X, its value would have come first and been
    // kept.
    EXPECT_EQ(env("DE_X"), "nbsp-trimmed");
}

TEST_F(DotEnv, NulInALineIsPassedOverAndTheRestApplies) {
    // The length of 16 is given because the text would otherwise end at the NUL: 9 bytes for the
    // first line with its newline, and 7 for DE_B=ok.
    apply_dotenv(std::string_view("DE_A=x\0y\nDE_B=ok", 16));
    EXPECT_EQ(env("DE_A"), std::nullopt);
    EXPECT_EQ(env("DE_B"), "ok");
}

TEST_F(DotEnv, LoadsFromTheResourceDirectory) {
    TempDir res;
    write_file(res / "backend/cli.py", "");
    ::setenv("MURMELIX_RESOURCE_DIR", res.path().c_str(), 1);
    load_dotenv();  // no .env: nothing happens
    EXPECT_EQ(env("DE_A"), std::nullopt);
    write_file(res / ".env", "DE_A=from file\n");
    // The file is looked up again on each call, so one written after the first call is found.
    load_dotenv();
    EXPECT_EQ(env("DE_A"), "from file");
}

TEST_F(DotEnv, InvalidUtf8FileSetsNothing) {
    TempDir res;
    write_file(res / "backend/cli.py", "");
    // The bad byte is in the second line only, yet DE_A must stay unset too: the file is rejected
    // as a whole, not line by line.
    write_file(res / ".env", "DE_A=1\nDE_B=\xff\n");
    ::setenv("MURMELIX_RESOURCE_DIR", res.path().c_str(), 1);
    load_dotenv();
    EXPECT_EQ(env("DE_A"), std::nullopt);
    EXPECT_EQ(env("DE_B"), std::nullopt);
}

TEST(ReleaseName, BuiltOnceAndKept) {
    const std::string& first = build_release_name();
    EXPECT_EQ(first, "app@0.2.63");
    // Compares addresses, not texts: the second call must return the same string object, so
    // references to it stay usable.
    EXPECT_EQ(&build_release_name(), &first);
}

// The address may come from `.env` alone; an absent, empty or malformed one gives no client.
TEST(CrashReportingStart, AddressFromTheEnvironmentOrDotEnv) {
    TempDir res;
    TempDir data;
    write_file(res / "backend/cli.py", "");
    ::setenv("MURMELIX_RESOURCE_DIR", res.path().c_str(), 1);
    murmelix::testing::use_data_home(data.path());
    struct Case {
        std::optional<std::string> exported;
        std::string dotenv;
        bool active;
    };
    // A value in the environment, even an empty one, takes precedence over the file. So a
    // malformed line in the file does no harm beside a good exported address, and an exported
    // empty one switches reporting off.
    const std::vector<Case> cases = {
        {std::nullopt, "", false},
        {std::nullopt, "SENTRY_DSN=http://key@127.0.0.1:9/42\n", true},
        {"", "SENTRY_DSN=http://key@127.0.0.1:9/42\n", false},  // the caller's empty value wins
        {"not an address", "", false},
        {"http://key@127.0.0.1:9/42", "SENTRY_DSN=garbage\n", true},
        {std::nullopt, "SENTRY_DSN=\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotenv);
        // Sets or clears the variable in every round, because load_dotenv may have filled it in
        // the round before.
        if (c.exported) {
            ::setenv("SENTRY_DSN", c.exported->c_str(), 1);
        } else {
            ::unsetenv("SENTRY_DSN");
        }
        write_file(res / ".env", c.dotenv);
        // Has to come before the start, which finds an address from the file only once it is in
        // the environment.
        load_dotenv();
        EXPECT_EQ(start_crash_reporting(), c.active);
    }
    ::setenv("SENTRY_DSN", "", 1);
    EXPECT_FALSE(start_crash_reporting());  // an empty address also takes the handlers down
    ::unsetenv("SENTRY_DSN");
}

}  // namespace
}  // namespace murmelix::app
