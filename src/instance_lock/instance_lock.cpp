#include "instance_lock/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace murmelix::instance_lock {

namespace {

// The whole file as UTF-8 text; the error is the os error text or the invalid-UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto text = support::files::read_utf8_file(path);
    if (!text) return std::unexpected(text.error().text);
    return std::move(*text);
}

std::expected<void, std::string> write_text(const std::filesystem::path& path,
                                            std::string_view text) {
    return support::files::write_file(path, text, O_TRUNC);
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
