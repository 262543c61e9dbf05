#include "instance_lock/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "support/process.hpp"
#include "support/text.hpp"

namespace murmelix::instance_lock {

namespace {

// The whole file as UTF-8 text; the error is the os error text or the invalid-UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(support::os_error_text(errno));
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(support::os_error_text(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!support::is_valid_utf8(text))
        return std::unexpected(std::string(support::kInvalidUtf8Stream));
    return text;
}

std::expected<void, std::string> write_text(const std::filesystem::path& path,
                                            std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(support::os_error_text(errno));
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(support::os_error_text(err));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(support::os_error_text(errno));
    return {};
}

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

std::expected<void, std::string> acquire(const std::filesystem::path& lock_path) {
    std::error_code ignored;
    std::filesystem::create_directories(lock_path.parent_path(), ignored);

    struct stat info {};
    if (::stat(lock_path.c_str(), &info) == 0) {
        auto text = read_text(lock_path);
        if (!text)
            return std::unexpected(fmt::format("Failed to read lock file: {}", text.error()));
        auto pid = parse_pid(*text);
        if (pid && process_runs(*pid)) return std::unexpected(std::string(kAlreadyRunning));
        ::unlink(lock_path.c_str());
    }

    auto written = write_text(lock_path, std::to_string(::getpid()));
    if (!written)
        return std::unexpected(fmt::format("Failed to write lock file: {}", written.error()));
    return {};
}

}  // namespace murmelix::instance_lock
