// The configuration the program carries for its desktop shell: identity, the one window, page
// security, build and packaging settings, and the plugins' settings. Every value is fixed in
// the program; built once, read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "permissions/url.hpp"

namespace murmelix::config {

// The settings of one window, named after their configuration keys.
struct WindowSettings {
    std::string label;
    bool create = true;
    // An app path ("index.html" stands for the app URL itself) or an absolute URL.
    std::string url;
    std::string title;
    double width = 800.0, height = 600.0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true, visible = true, shadow = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool center = false, fullscreen = false, transparent = false, maximized = false;
    bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false, hidden_title = false;
    bool accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false, use_https_scheme = false;
    bool javascript_disabled = false, disable_input_accessory_view = false;
    std::optional<std::string> user_agent, window_classname, theme, parent, proxy_url;
    std::optional<std::string> background_color, data_directory, additional_browser_args;
    std::optional<bool> devtools, background_throttling;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
};

enum class ScriptPattern { Plain };

struct SecuritySettings {
    std::string content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool exempt_assets_from_csp_changes = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    ScriptPattern pattern = ScriptPattern::Plain;
    std::vector<std::string> capabilities;
    std::map<std::string, std::string> headers;
};

struct AppSettings {
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool tray_icon = false;
    bool enable_gtk_app_id = false;
    bool with_global_object = false;
    bool macos_private_api = false;
};

struct BuildSettings {
    std::string dev_url_text;
    Url dev_url;
    std::string frontend_dist;
    std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
    std::optional<std::string> runner;
    std::vector<std::string> features, additional_watch_folders;
    bool remove_unused_commands = false;
};

struct Point {
    std::int32_t x = 0, y = 0;
};

// Used only when the application is packaged; the running program does not read it.
struct BundleSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    std::vector<std::string> resources;
    std::string rpm_release;
    std::string macos_minimum_system_version;
    std::uint32_t dmg_window_width = 0, dmg_window_height = 0;
    Point dmg_app_position, dmg_applications_folder_position;
    std::string ios_minimum_system_version;
    std::uint32_t android_min_sdk_version = 0;
    std::optional<std::uint32_t> android_version_code;
};

struct BuiltinConfig {
    Identity identity;
    AppSettings app;
    BuildSettings build;
    BundleSettings bundle;
    // Plugin name to its settings object ("updater": active, endpoints, pubkey).
    std::map<std::string, nlohmann::json> plugins;

    // The address a window first loads: the app URL itself for "index.html", else the path
    // joined to it; an absolute URL as it is.
    std::string window_address(const WindowSettings& window) const;
    // The same against another app URL (the shell's own page in a normal start).
    std::string window_address(const WindowSettings& window, std::string_view app_url_text,
                               const Url& app_url) const;
    // The settings of the window `label`, or nullptr.
    const WindowSettings* window(std::string_view label) const;
};

// The configuration, whole. Fails only when a built-in text does not parse.
std::expected<BuiltinConfig, std::string> build_configuration();

}  // namespace murmelix::config
