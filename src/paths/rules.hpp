// The path rules as pure functions of their inputs (executable path, environment lookup, user
// database), so each rule can be exercised without touching the real process. paths.hpp wraps
// them with the process's own inputs. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "paths/paths.hpp"

namespace murmelix::paths::rules {

namespace fs = std::filesystem;

struct Environment {
    // Raw bytes of a variable; nullopt when unset.
    std::function<std::optional<std::string>(const char* name)> get;
    // Home directory of the user database entry for the real user id; nullopt when none.
    std::function<std::optional<std::string>()> user_home;
};

// The process's environment and user database.
Environment process_environment();

// The running executable (target of /proc/self/exe); the error is the os error text.
std::expected<fs::path, std::string> executable_path();

// The parent drops the last component; "/" and the empty path have none.
std::optional<fs::path> parent(const fs::path& path);
std::optional<fs::path> ancestor(const fs::path& path, int generations);

// The resolver of paths.hpp's home_dir and xdg_dir over a given environment.
std::optional<fs::path> home_dir(const Environment& env);
std::optional<fs::path> xdg_dir(const Environment& env, XdgDir dir);
std::optional<fs::path> xdg_data_home(const Environment& env);  // xdg_dir(env, XdgDir::Data)
fs::path resource_dir(const std::expected<fs::path, std::string>& exe, const Environment& env);
std::optional<ShippedRuntime> shipped_runtime(const fs::path& resource_dir);
fs::path find_python(const fs::path& resource_dir, const Environment& env);
std::optional<fs::path> find_ffmpeg(const std::expected<fs::path, std::string>& exe);

}  // namespace murmelix::paths::rules
