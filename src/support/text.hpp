// Text helpers shared by every module: lossy UTF-8, Unicode white-space trimming and the
// system-error form used in messages. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace murmelix::support {

// Message of a text file or stream that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8Stream = "stream did not contain valid UTF-8";

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// A path as text for messages and logs (lossy_utf8 of its bytes).
inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

// Whether `text` is one or more ASCII digits.
bool all_digits(std::string_view text);

// Strips every character with Unicode's White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text holds a NUL character, which a system call would take for its end: as a
// path it names nothing, as an argument it cannot be passed whole.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// "<strerror> (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// `bytes` bytes from the kernel's random source, as lower-case hex: for secrets and tokens.
std::string random_hex(std::size_t bytes);

}  // namespace murmelix::support
