// Path rules: resource directory, Python interpreter, ffmpeg, application data directory and the
// saved transcription state. Nothing is cached; each call reads the environment and the file
// system anew. Pure lookups; any thread.
#pragma once

#include <array>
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
// path: an unset, empty or relative one is ignored, as XDG requires, and the default under the
// home is taken (<home>/.local/share, <home>/.config, <home>/.cache, <home>/.local/bin; the
// runtime directory has none).
enum class XdgDir { Data, Config, Cache, Bin, Runtime };

// $HOME when not empty, else the home of the user database entry; nullopt when neither is known.
std::optional<std::filesystem::path> home_dir();
// nullopt when the variable is not usable and no home (or, for Runtime, no default) is known.
std::optional<std::filesystem::path> xdg_dir(XdgDir dir);
std::optional<std::filesystem::path> xdg_data_home();  // xdg_dir(XdgDir::Data)

std::filesystem::path resource_dir();
std::filesystem::path find_python();  // need not exist

// The folders of the resource directory that may hold a runtime shipped with the program, in the
// order find_python looks, each with its interpreters in the order they are tried.
struct ShippedLayout {
    std::string_view dir;
    std::array<std::string_view, 2> interpreters;  // an empty one is no candidate
};
inline constexpr std::array<ShippedLayout, 4> kShippedLayouts{{
    {"python", {"bin/python3", ""}},
    {".venv312", {"bin/python3.12", "bin/python"}},
    {".venv", {"bin/python3", "bin/python"}},
    {"venv", {"bin/python3", "bin/python"}},
}};

// A runtime shipped in the resource directory: the first of kShippedLayouts' interpreters that
// exists, with its folder.
struct ShippedRuntime {
    std::filesystem::path dir;
    std::filesystem::path interpreter;
};
std::optional<ShippedRuntime> shipped_runtime();

// The per-user feature environment, <app data>/feature-env: a virtual environment that layers
// over a shipped runtime the user cannot write to, so that optional features install there. Its
// marker holds the path of the shipped runtime it layers over; find_python takes it in place of
// that runtime, and of no other.
inline constexpr std::string_view kFeatureEnvDir = "feature-env";
inline constexpr std::string_view kFeatureEnvMarker = ".setup-complete";
// <env_dir>/bin/python3 when that exists and the marker names `shipped_dir` (the same file).
std::optional<std::filesystem::path> feature_env_python(const std::filesystem::path& env_dir,
                                                        const std::filesystem::path& shipped_dir);

std::optional<std::filesystem::path> find_ffmpeg();
std::expected<std::filesystem::path, std::string> app_data_dir();  // error "unknown path"
std::filesystem::path transcription_state_path();

}  // namespace murmelix::paths
