// The one write-all loop and descriptor owner. No file here makes write() return 0, so this test
// is linked with write() wrapped (-Wl,--wrap=write): the wrapper passes every call on to the
// real one and counts interrupted ones, except that, while told to, it takes nothing from
// descriptors above 2, as such a file would. Interruptions are real: a signal without
// SA_RESTART while the write waits on a full pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/temp_files.hpp"
#include "support/crash/detail.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"

namespace {
std::atomic<bool> g_write_nothing{false};
std::atomic<int> g_interrupted{0};
}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (fd > 2 && g_write_nothing.load()) return 0;
    const ssize_t n = __real_write(fd, data, size);
    if (n < 0 && errno == EINTR) g_interrupted.fetch_add(1);
    return n;
}

namespace {

namespace fs = std::filesystem;
namespace io = murmelix::support::io;
using murmelix::testing::TempDir;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct WritingNothing {
    WritingNothing() { g_write_nothing = true; }
    ~WritingNothing() { g_write_nothing = false; }
};

TEST(WriteAll, AWriteThatTakesNothingIsAFailureWithItsOwnText) {
    TempDir dir;
    const io::Fd fd(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.is_open());
    errno = ENOSPC;  // stale: no reason of this write
    std::expected<void, io::WriteFailure> written;
    {
        WritingNothing nothing;
        written = io::write_all(fd.get(), "bytes");
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().errnum, 0);
    EXPECT_EQ(io::write_failure_text(written.error()), "failed to write whole buffer");
    EXPECT_TRUE(io::write_all(fd.get(), ""));
}

TEST(WriteAll, AFailedWriteCarriesItsErrno) {
    const io::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    auto written = io::write_all(full.get(), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().errnum, ENOSPC);
    EXPECT_EQ(io::write_failure_text(written.error()), "No space left on device (os error 28)");
    auto file = murmelix::support::files::write_file("/dev/full", "x", O_TRUNC);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "No space left on device (os error 28)");
}

// A writer blocked on a full pipe is interrupted again and again; every byte still arrives.
TEST(WriteAll, InterruptedWritesGoOnToTheEnd) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting write() returns EINTR or a short count
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    io::Fd reader(ends[0]);
    io::Fd writer(ends[1]);
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);

    g_interrupted = 0;
    std::atomic<bool> finished{false};
    std::expected<void, io::WriteFailure> written;
    std::thread writing([&] {
        written = io::write_all(writer.get(), sent);
        writer.reset();
        finished = true;
    });
    const pthread_t target = writing.native_handle();
    std::string got;
    char buffer[4096];
    for (;;) {
        // The first signal cuts a write that took some bytes short; the second finds the next
        // write waiting on the still full pipe with nothing taken, and makes it fail with EINTR.
        for (int i = 0; i < 2 && !finished; ++i) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    writing.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(written) << io::write_failure_text(written.error());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_GT(g_interrupted.load(), 0) << "no write was interrupted: the test proved nothing";
}

// A crash report whose write takes nothing says so, and leaves no partial file.
TEST(WriteAll, ACrashReportThatCannotBeWrittenSaysWhy) {
    TempDir dir;
    const auto file = dir / "report.json";
    murmelix::support::crash::detail::Report report;
    report.event_id = std::string(32, 'a');
    report.type = "SIGSEGV";
    errno = EACCES;
    std::expected<void, std::string> saved;
    {
        WritingNothing nothing;
        saved = murmelix::support::crash::detail::save_report(file, report);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to write whole buffer");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    ASSERT_TRUE(murmelix::support::crash::detail::save_report(file, report));
    EXPECT_TRUE(fs::exists(file));
}

TEST(Fd, OwnsOneDescriptor) {
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        io::Fd first(raw);
        io::Fd second(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(second.get(), raw);
        io::Fd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed once its owner is gone";

    io::Fd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int given = kept.release();
    EXPECT_FALSE(kept.is_open());
    EXPECT_TRUE(is_open(given));
    io::Fd closing(given);
    EXPECT_TRUE(closing.close());
    EXPECT_FALSE(is_open(given));
    EXPECT_TRUE(closing.close()) << "nothing left to close";
}

}  // namespace
