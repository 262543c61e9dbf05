/*
 * Feeds the path rules with the state of the running process, its environment and executable path,
 * and chains the results. The resource directory leads to the interpreter and the shipped runtime;
 * the data home leads to the application data directory and from there to the saved state.
 */
#include "paths/paths.hpp"

#include <sys/stat.h>

#include "paths/rules.hpp"
#include "support/io/files.hpp"
#include "support/text.hpp"

namespace murmelix::paths {

bool exists(const std::filesystem::path& path) {
    // stat reads the path only up to the first NUL, so "/tmp/a", a NUL and "b" would be answered
    // for "/tmp/a".
    if (support::holds_nul(path.native())) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> home_dir() {
    return rules::home_dir(rules::process_environment());
}

std::optional<std::filesystem::path> xdg_dir(XdgDir dir) {
    return rules::xdg_dir(rules::process_environment(), dir);
}

std::optional<std::filesystem::path> xdg_data_home() { return xdg_dir(XdgDir::Data); }

std::filesystem::path resource_dir() {
    return rules::resource_dir(rules::executable_path(), rules::process_environment());
}

std::filesystem::path find_python() {
    return rules::find_python(resource_dir(), rules::process_environment());
}

std::optional<ShippedRuntime> shipped_runtime() { return rules::shipped_runtime(resource_dir()); }

std::optional<std::filesystem::path> feature_env_python(const std::filesystem::path& env_dir,
                                                        const std::filesystem::path& shipped_dir) {
    auto marker = support::files::read_file(env_dir / kFeatureEnvMarker);
    // The marker's content becomes a path in the next step, so an empty one or one with a NUL is
    // turned down first.
    if (!marker || marker->empty() || support::holds_nul(*marker)) return std::nullopt;
    // A marker that names another runtime makes this environment unusable here, even if its
    // interpreter exists.
    if (!support::files::same_file(*marker, shipped_dir)) return std::nullopt;
    auto python = env_dir / "bin" / "python3";
    if (!paths::exists(python)) return std::nullopt;
    return python;
}

std::optional<std::filesystem::path> find_ffmpeg() {
    return rules::find_ffmpeg(rules::executable_path());
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto data_home = xdg_data_home();
    if (!data_home) return std::unexpected(std::string(kUnknownPath));
    return *data_home / kIdentifier;
}

std::filesystem::path transcription_state_path() {
    auto dir = app_data_dir();
    // This lookup reports no error: without a data directory the file name is taken relative to
    // the current directory.
    return (dir ? *dir : std::filesystem::path(".")) / ".transcription-state.json";
}

}  // namespace murmelix::paths
