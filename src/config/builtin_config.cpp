#include "config/builtin_config.hpp"

#include <fmt/format.h>

#include "config/builtin_values.hpp"

namespace murmelix::config {
namespace {

// The label must stay equal to kMainWindowLabel, since the application's own commands pass only
// from that window. Settings not named here keep the defaults of WindowSettings, so the window is
// resizable, for instance.
WindowSettings main_window() {
    WindowSettings w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = "Murmelix";
    w.width = 1400.0;
    w.height = 900.0;
    w.min_width = 1024.0;
    w.min_height = 700.0;
    w.decorations = false;
    return w;
}

std::string content_security_policy() {
    std::string policy;
    for (const auto& directive : kPolicy) {
        if (!policy.empty()) policy += "; ";
        policy += fmt::format("{} {}", directive.name, directive.sources);
    }
    return policy;
}

nlohmann::json updater_settings() {
    nlohmann::json settings = nlohmann::json::object();
    settings["active"] = true;
    settings["endpoints"] = nlohmann::json::array({std::string(kUpdaterEndpoint)});
    settings["pubkey"] = std::string(kUpdaterPublicKey);
    return settings;
}

}  // namespace

std::expected<BuiltinConfig, std::string> build_configuration() {
    BuiltinConfig config;
    config.identity.product_name = "Murmelix";
    config.identity.version = "0.2.63";
    config.identity.identifier = "com.murmelix.app";

    config.app.windows.push_back(main_window());
    config.app.security.content_security_policy = content_security_policy();

    config.build.dev_url_text = "http://localhost:5175/";
    // Parsed from the stored text, so both forms describe the same URL; window_address needs the
    // text for index.html and the parsed form for joining.
    auto dev_url = parse_url(config.build.dev_url_text);
    if (!dev_url) return std::unexpected(dev_url.error());
    config.build.dev_url = std::move(*dev_url);
    config.build.frontend_dist = "../frontend/dist";

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.bundle.external_bin = {"binaries/ffmpeg", "binaries/ffprobe", "binaries/whisper"};
    config.bundle.rpm_release = "1";
    config.bundle.macos_minimum_system_version = "10.13";
    config.bundle.dmg_window_width = 660;
    config.bundle.dmg_window_height = 400;
    config.bundle.dmg_app_position = {180, 170};
    config.bundle.dmg_applications_folder_position = {480, 170};
    config.bundle.ios_minimum_system_version = "14.0";
    config.bundle.android_min_sdk_version = 24;

    config.plugins.emplace("updater", updater_settings());
    return config;
}

std::string BuiltinConfig::window_address(const WindowSettings& window) const {
    return window_address(window, build.dev_url_text, build.dev_url);
}

std::string BuiltinConfig::window_address(const WindowSettings& window,
                                          std::string_view app_url_text, const Url& app_url) const {
    const std::string& url = window.url;
    if (url.find("://") != std::string::npos) return url;
    if (url == "index.html") return std::string(app_url_text);
    // An app path joins the app URL's directory.
    std::string base = app_url.origin();
    std::string path = app_url.path;
    if (url.starts_with('/')) return base + url;
    path = path.substr(0, path.rfind('/') + 1);
    return base + path + url;
}

// The pointer leads into app.windows, so it must not be kept across a change to that vector. With
// equal labels the first window wins.
const WindowSettings* BuiltinConfig::window(std::string_view label) const {
    for (const auto& w : app.windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace murmelix::config
