// Path rules: resource directory, Python interpreter, ffmpeg, application data directory and the
// saved transcription state. Nothing is cached; each call reads the environment and the file
// system anew. Pure lookups; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::paths {

inline constexpr std::string_view kIdentifier = "com.murmelix.app";
inline constexpr std::string_view kResourceDirVariable = "MURMELIX_RESOURCE_DIR";
inline constexpr std::string_view kUnknownPath = "unknown path";

// A path exists when its metadata lookup succeeds, following symbolic links.
bool exists(const std::filesystem::path& path);

// `XDG_DATA_HOME` when absolute, else <home>/.local/share; nullopt when no home is known.
std::optional<std::filesystem::path> xdg_data_home();

std::filesystem::path resource_dir();
std::filesystem::path find_python();  // need not exist
std::optional<std::filesystem::path> find_ffmpeg();
std::expected<std::filesystem::path, std::string> app_data_dir();  // error "unknown path"
std::filesystem::path transcription_state_path();

}  // namespace murmelix::paths
