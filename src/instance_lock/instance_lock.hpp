// The single-instance lock: a file holding the process id of the running instance, on which the
// running instance holds an exclusive flock for its whole life, so that of any number of starts
// at once exactly one wins. Main thread, during start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/descriptor.hpp"

namespace murmelix::instance_lock {

inline constexpr std::string_view kFileName = ".instance.lock";
inline constexpr std::string_view kAlreadyRunning = "Another instance is already running";

// The held lock; released when destroyed (the process's end, for the application).
class Held {
  public:
    Held() = default;
    explicit Held(int fd) : fd_(fd) {}

  private:
    support::io::Fd fd_;
};

// Refuses with kAlreadyRunning when another process holds the lock or the recorded process
// runs, "Failed to read lock file: {}" or "Failed to write lock file: {}"; otherwise records
// this process's id in `lock_path` (its directory is created when missing) and holds the lock.
std::expected<Held, std::string> acquire(const std::filesystem::path& lock_path);

// The recorded id: the trimmed text as an unsigned 32-bit decimal with an optional '+'.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// A recorded id that can name a process: from 1 up to the system's pid limit
// (/proc/sys/kernel/pid_max). 0 and anything above would make `kill -0` test something else
// (a process group, or nothing at all).
bool names_a_process(std::uint32_t pid);

}  // namespace murmelix::instance_lock
