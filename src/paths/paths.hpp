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
// The program hands its application data directory to the backend's processes in this variable.
inline constexpr std::string_view kDataDirVariable = "MURMELIX_DATA_DIR";
inline constexpr std::string_view kUnknownPath = "unknown path";

// A path exists when its metadata lookup succeeds, following symbolic links.
bool exists(const std::filesystem::path& path);

// The XDG base directories. The variable of each counts only when it is set to an absolute
// path: an unset, empty or relative one is ignored, as the XDG Base Directory specification
// says, and the default under the home is taken (<home>/.local/share, <home>/.config,
// <home>/.cache, <home>/.local/bin; the runtime directory has none).
enum class XdgDir { Data, Config, Cache, Bin, Runtime };

// $HOME when not empty, else the home of the user database entry; nullopt when neither is known.
std::optional<std::filesystem::path> home_dir();
// nullopt when the variable is not usable and no home (or, for Runtime, no default) is known.
std::optional<std::filesystem::path> xdg_dir(XdgDir dir);
std::optional<std::filesystem::path> xdg_data_home();  // xdg_dir(XdgDir::Data)

std::filesystem::path resource_dir();
std::filesystem::path find_python();  // need not exist
std::optional<std::filesystem::path> find_ffmpeg();
std::expected<std::filesystem::path, std::string> app_data_dir();  // error "unknown path"
std::filesystem::path transcription_state_path();

}  // namespace murmelix::paths
