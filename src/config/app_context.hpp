// The application context: the built-in configuration, the package identity, the default
// window icon, the asset table and the permission authority, built once at start on a thread
// with an 8 MiB stack and handed whole to the shell. Read-only once built; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.hpp"
#include "config/semver.hpp"
#include "permissions/authority.hpp"

namespace murmelix::config {

// Pages and files served by the shell itself; empty in this program.
struct AssetTable {
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets;
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;

    void setup() const {}
    std::optional<std::span<const std::uint8_t>> get(std::string_view path) const;
    std::vector<std::string> list() const;
    std::vector<std::string> hashes_of(std::string_view page) const;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// RGBA pixels, rows top to bottom, borrowed from constant data.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

// Where the window's interface comes from. Only in development mode is the development URL
// loaded first and trusted as the local origin; a normal start shows the shell's own page.
enum class RunMode { Normal, Development };

// The shell's own page, the app URL of a normal start.
inline constexpr std::string_view kOwnPageUrl = "murmelix://localhost/";

struct AppContext {
    BuiltinConfig config;
    RunMode mode = RunMode::Normal;
    // The development URL in development mode, else the shell's own page.
    std::string app_url_text;
    Url app_url;
    PackageIdentity package;
    std::string config_dir;  // where the shell configuration lived on the build machine
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<Image> tray_icon;
    Image default_window_icon;
    PermissionAuthority authority;
    std::unique_ptr<const AssetTable> assets;
    ScriptPattern pattern = ScriptPattern::Plain;
    std::optional<std::vector<std::string>> plugin_scripts;
};

// Assembles the whole context. Fails only when a built-in text does not parse.
std::expected<AppContext, std::string> build_app_context(AssetTable assets,
                                                         RunMode mode = RunMode::Normal);

// Followed by ": " and the system's error.
inline constexpr std::string_view kThreadFailedText = "unable to create thread with 8MiB stack";
// "{}": why the builder failed.
inline constexpr std::string_view kContextFailedText =
    "the application context failed while being created: {}";

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits for it.
std::expected<std::shared_ptr<const AppContext>, std::string> build_app_context_on_thread(
    AssetTable assets, RunMode mode = RunMode::Normal);

// The address the window `window` first loads in this context's mode.
std::string first_address(const AppContext& context, const WindowSettings& window);

}  // namespace murmelix::config
