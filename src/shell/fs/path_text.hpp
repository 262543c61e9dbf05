// Path texts as a page works with them: normalising, joining, resolving against the current
// directory, and the parts of a path. Lexical only (no file is looked at). Pure; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::shell::path_text {

// "." and ".." resolved, repeated and trailing separators dropped; "" becomes ".".
std::string normalize(std::string_view path);
// Each part appended in turn (an absolute part starts over), then normalised.
std::string join(const std::vector<std::string>& parts);
// From the last part back to the first absolute one, on top of `cwd`; normalised.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
bool is_absolute(std::string_view path);

std::expected<std::string, std::string> dirname(std::string_view path);
// The extension without its dot.
std::expected<std::string, std::string> extname(std::string_view path);
// The last component; `ext` is cut off its end when it ends with it.
std::expected<std::string, std::string> basename(std::string_view path,
                                                 std::optional<std::string_view> ext);

}  // namespace murmelix::shell::path_text
