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
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

std::uint32_t pid_max() {
    auto text = support::files::read_file("/proc/sys/kernel/pid_max");
    if (text) {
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
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool names_a_process(std::uint32_t pid) { return pid > 0 && pid <= pid_max(); }

std::expected<Held, std::string> acquire(const std::filesystem::path& lock_path) {
    std::error_code ignored;
    std::filesystem::create_directories(lock_path.parent_path(), ignored);

    // The file is never removed and made anew: a second start must lock the same file.
    struct stat info {};
    const bool existed = ::stat(lock_path.c_str(), &info) == 0;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if (existed) return read_failure(support::os_error_text(err));
        return write_failure(err);
    }
    Held held(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::string(kAlreadyRunning));
        return write_failure(errno);
    }

    // An instance that holds no lock (one that started before locks were taken) is still
    // recognised by the id it recorded.
    auto text = support::files::read_to_end(fd);
    if (!text) return read_failure(support::os_error_text(text.error()));
    if (!support::is_valid_utf8(*text))
        return read_failure(std::string(support::kInvalidUtf8Stream));
    auto pid = parse_pid(*text);
    if (pid && names_a_process(*pid) && process_runs(*pid))
        return std::unexpected(std::string(kAlreadyRunning));

    const std::string own = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0) return write_failure(errno);
    if (::lseek(fd, 0, SEEK_SET) < 0) return write_failure(errno);
    if (auto written = support::io::write_all(fd, own); !written)
        return write_failure(support::io::write_failure_text(written.error()));
    return held;
}

}  // namespace murmelix::instance_lock
