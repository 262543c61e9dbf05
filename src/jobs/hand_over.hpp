// Values that cannot travel as one command-line argument reach a script through a file: a JSON
// value or caption text too long for one argument, and any value that itself begins with
// "@file:" (so that no text can pose as a hand-over). Such a value is written to a file of mode
// 0600 in a directory of this run's own (mode 0700, "murmelix-args-" under $TMPDIR or /tmp) and
// "@file:<absolute path>" goes in its place; the script is told the directory in
// MURMELIX_ARGS_DIR and reads such files only from there. The directory is removed with its
// owner. One owner per script run; not shared between threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::jobs {

inline constexpr std::string_view kHandOverPrefix = "@file:";
inline constexpr std::string_view kArgsDirVariable = "MURMELIX_ARGS_DIR";
// Linux's limit for one argument, its terminating NUL included.
inline constexpr std::size_t kMaxArgumentBytes = 128 * 1024;

// True when `value` must go through a file; `bulky` marks values that may be long.
bool needs_hand_over(std::string_view value, bool bulky);

class HandOver {
  public:
    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    ~HandOver();

    // The argument for `value`: itself, or "@file:<path>" of the file that now holds it. The
    // error is the system's text.
    std::expected<std::string, std::string> argument(const std::string& value, bool bulky);

    // The directory, once a value has been handed over.
    const std::optional<std::filesystem::path>& dir() const { return dir_; }

  private:
    std::expected<void, std::string> make_dir();

    std::optional<std::filesystem::path> dir_;
    std::size_t files_ = 0;
};

}  // namespace murmelix::jobs
