// The real program's entry: which first arguments choose the command-line mode, and the
// refused application start. A lock file that this test holds, as a running instance does, makes
// every application start stop at the lock step with status 1, before any window exists, so the
// choice is visible without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "fixtures/core/helpers.hpp"
#include "support/io/process.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::read_file;
using murmelix::testing::TempDir;
using murmelix::testing::write_file;
namespace fs = std::filesystem;
namespace process = support::process;

const fs::path kFixture = fs::path(MURMELIX_FIXTURES_DIR) / "core/cli";

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tools);
        fs::create_symlink(MURMELIX_SYSTEM_PYTHON, tools / "python3");
    }

    process::Output run(std::vector<std::string> args) {
        process::Command c;
        c.program = MURMELIX_BINARY;
        c.args = std::move(args);
        c.env_set = {
            {"PATH", tools.string() + ":/usr/bin:/bin"},
            {"MURMELIX_RESOURCE_DIR", kFixture.string()},
            {"XDG_DATA_HOME", (temp / "data").string()},
            {"HOME", (temp / "home").string()},
        };
        // Should the lock ever let a start through, no display is there to open a window on.
        c.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "SENTRY_DSN"};
        c.in.kind = process::Stdio::Null;
        c.out.kind = process::Stdio::Piped;
        c.err.kind = process::Stdio::Piped;
        auto out = process::output(c);
        if (!out) throw std::runtime_error(out.error());
        return *out;
    }

    TempDir temp;
    fs::path tools = temp / "tools";
    fs::path lock = temp / "data/com.murmelix.app/.instance.lock";
};

// The lock of a running instance: an exclusive flock on the file, for as long as this lives.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { ::close(fd_); }

  private:
    int fd_;
};

TEST_F(Entry, OnlyAnExactFirstCliArgumentChoosesTheCommandLine) {
    const std::string content = std::to_string(::getpid()) + "\n";
    write_file(lock, content);
    HeldLock running(lock);
    const std::vector<std::vector<std::string>> app_starts = {
        {}, {"CLI"}, {"Cli"}, {"--cli"}, {"cli "}, {" cli"}, {"x", "cli"}, {"cli.py"},
    };
    for (const auto& args : app_starts) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        auto out = run(args);
        EXPECT_EQ(out.status.code, 1);
        EXPECT_EQ(out.err, "Murmelix: Another instance is already running\n");
        EXPECT_EQ(out.out, "");  // cli.py did not run
        EXPECT_EQ(read_file(lock), content);
    }
    // The command-line mode takes no lock at all.
    auto cli = run({"cli", "--exit", "5"});
    EXPECT_EQ(cli.status.code, 5) << cli.err;
    EXPECT_NE(cli.out.find("\"args\""), std::string::npos);
    EXPECT_EQ(read_file(lock), content);
}

TEST_F(Entry, UnreadableLockRefusesTheStart) {
    fs::create_directories(lock);
    auto out = run({});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err, "Murmelix: Failed to read lock file: Is a directory (os error 21)\n");
    EXPECT_EQ(out.out, "");
}

TEST_F(Entry, InvalidUtf8ArgumentEndsTheApplicationStartToo) {
    write_file(lock, "");  // stale: a start that got this far would replace it
    auto out = run({"\xC3("});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_NE(out.err.find("not valid UTF-8"), std::string::npos) << out.err;
    EXPECT_EQ(read_file(lock), "");
}

}  // namespace
}  // namespace murmelix::app
