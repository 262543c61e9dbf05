// The single-instance lock: a file holding the process id of the running instance. Advisory
// only (read, test and write are separate steps). Main thread, during start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::instance_lock {

inline constexpr std::string_view kFileName = ".instance.lock";
inline constexpr std::string_view kAlreadyRunning = "Another instance is already running";

// Refuses with kAlreadyRunning when the recorded process runs, "Failed to read lock file: {}"
// or "Failed to write lock file: {}"; otherwise records this process's id in `lock_path`
// (its directory is created when missing).
std::expected<void, std::string> acquire(const std::filesystem::path& lock_path);

// The recorded id: the trimmed text as an unsigned 32-bit decimal with an optional '+'.
std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace murmelix::instance_lock
