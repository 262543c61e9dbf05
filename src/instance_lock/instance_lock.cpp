#include "instance_lock/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/text.hpp"

namespace murmelix::instance_lock {

namespace {

// `kill -0 <pid>` with the program's own streams; only exit status 0 means it runs.
bool process_runs(std::uint32_t pid) {
    support::process::Command command;
    command.program = "kill";
    command.args = {"-0", std::to_string(pid)};
    auto child = support::process::spawn(command);
    // A `kill` that cannot be started counts as "not running", so the start goes on.
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

std::uint32_t pid_max() {
    auto text = support::files::read_file("/proc/sys/kernel/pid_max");
    if (text) {
        // parse_pid trims the newline that ends the kernel's text.
        if (auto value = parse_pid(*text)) return *value;
    }
    return 4194304;  // the kernel's upper bound for pid_max
}

std::unexpected<std::string> read_failure(const std::string& text) {
    return std::unexpected(fmt::format("Failed to read lock file: {}", text));
}
std::unexpected<std::string> write_failure(const std::string& text) {
    return std::unexpected(fmt::format("Failed to write lock file: {}", text));
}
std::unexpected<std::string> write_failure(int errnum) {
    return write_failure(support::os_error_text(errnum));
}

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = support::trim_unicode_whitespace(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only digits are left here, so overflow is what fails: "4294967295" passes, "4294967296"
    // yields nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool names_a_process(std::uint32_t pid) { return pid > 0 && pid <= pid_max(); }

namespace {

// Takes the file's lock without waiting: 0 when taken, else the error (EWOULDBLOCK: an instance
// holds it).
int lock_now(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The lock file opened for reading and writing. A stale file the user may read but not write
// (mode 0444 in a writable directory) is replaced: its flock, taken through a read-only
// descriptor, first proves that no instance holds it.
std::expected<int, std::string> open_lock_file(const std::filesystem::path& lock_path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat info {};
        const bool existed = ::stat(lock_path.c_str(), &info) == 0;
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int err = errno;
        if (!existed) return write_failure(err);
        if (err != EACCES && err != EPERM) return read_failure(support::os_error_text(err));
        const int reader = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0) return read_failure(support::os_error_text(errno));
        Held old(reader);
        const int locked = lock_now(reader);
        if (locked == EWOULDBLOCK) return std::unexpected(std::string(kAlreadyRunning));
        if (locked != 0) return read_failure(support::os_error_text(locked));
        if (::unlink(lock_path.c_str()) != 0 && errno != ENOENT) return write_failure(err);
    }
    return write_failure(EAGAIN);
}

// The same file at the path and behind the descriptor: a start that replaced the file meanwhile
// made the locked one an orphan.
bool still_the_file(int fd, const std::filesystem::path& lock_path) {
    struct stat by_fd {};
    struct stat by_path {};
    return ::fstat(fd, &by_fd) == 0 && ::stat(lock_path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Whether process `pid` runs this program's executable (an instance that took no lock); an id
// reused by another program is stale.
bool runs_this_program(std::uint32_t pid) {
    const auto strip = [](std::string path) {
        constexpr std::string_view kDeleted = " (deleted)";  // replaced by an upgrade
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        return path;
    };
    std::error_code ec_own, ec_other;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", ec_own);
    const auto other = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec_other);
    return !ec_own && !ec_other && strip(own.native()) == strip(other.native());
}

}  // namespace

std::expected<Held, std::string> acquire(const std::filesystem::path& lock_path) {
    std::error_code ignored;
    std::filesystem::create_directories(lock_path.parent_path(), ignored);

    // A second start must lock the same file: the file is replaced only under the old one's lock,
    // and a lock taken on a file that was replaced meanwhile is taken again on the new one.
    Held held;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        auto opened = open_lock_file(lock_path);
        if (!opened) return std::unexpected(opened.error());
        fd = *opened;
        held = Held(fd);
        const int locked = lock_now(fd);
        if (locked == EWOULDBLOCK) return std::unexpected(std::string(kAlreadyRunning));
        if (locked != 0) return write_failure(locked);
        if (still_the_file(fd, lock_path)) break;
        if (attempt == 8) return write_failure(EAGAIN);
    }

    // An instance that holds no lock (one that started before locks were taken) is still
    // recognised by the id it recorded, when that process runs this program.
    auto text = support::files::read_to_end(fd);
    if (!text) return read_failure(support::os_error_text(text.error()));
    if (!support::is_valid_utf8(*text))
        return read_failure(std::string(support::kInvalidUtf8Stream));
    auto pid = parse_pid(*text);
    if (pid && names_a_process(*pid) && process_runs(*pid) && runs_this_program(*pid))
        return std::unexpected(std::string(kAlreadyRunning));

    const std::string own = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0) return write_failure(errno);
    if (::lseek(fd, 0, SEEK_SET) < 0) return write_failure(errno);
    if (auto written = support::io::write_all(fd, own); !written)
        return write_failure(support::io::write_failure_text(written.error()));
    return held;
}

}  // namespace murmelix::instance_lock
