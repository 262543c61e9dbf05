// The leveled logger with the targets "app_lib", "app_lib::bootstrap", "app_lib::paths".
// Nothing reaches any output until install_sinks(); lines logged before that are dropped.
// Thread-safe; any thread.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace murmelix::support::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kApp = "app_lib";
inline constexpr std::string_view kBootstrap = "app_lib::bootstrap";
inline constexpr std::string_view kPaths = "app_lib::paths";

void write(std::string_view target, Level level, std::string_view message);

// Standard output plus a size-capped file in `directory` (keeps `keep_files` rotated files),
// passing `min_level` and above. Called once by the start-up hook.
void install_sinks(const std::filesystem::path& directory, std::string_view file_name,
                   std::size_t max_bytes, std::size_t keep_files, Level min_level);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Info, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Warn, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Error, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Debug, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace murmelix::support::log
