/*
 * Starts the installation of a catalog feature and returns without waiting for it. The steps run
 * from the cheap checks to the claim of the feature's flag, then to the paths, the event and the
 * thread. Once the flag is set, each failing exit here must clear it, or later requests would be
 * refused as already installing; after a successful start that duty passes to the installer
 * thread.
 */
#include "app/commands/feature_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "bootstrap/features.hpp"
#include "paths/paths.hpp"
#include "support/json/json.hpp"

namespace murmelix::app {

using support::json::Value;

std::expected<void, std::string> install_ml_feature(const shell::AppPtr& app,
                                                    std::string_view feature,
                                                    const bootstrap::FeatureSettings& settings) {
    const auto catalog = bootstrap::ml_feature_catalog();
    const auto row = std::ranges::find(catalog, feature, &bootstrap::MlFeature::name);
    if (row == catalog.end())
        return std::unexpected(fmt::format("Unknown ML feature: {}", feature));
    if (bootstrap::is_feature_installed(row->name)) return {};
    {
        auto features = bootstrap::lock_features();
        auto it = features->find(row->name);
        // The check and the claim share one hold, so two requests cannot both pass. A stored false
        // means no run is active, and the feature can be claimed again.
        if (it != features->end() && it->second)
            return std::unexpected(fmt::format("{} is already installing", row->description));
        features->insert_or_assign(std::string(row->name), true);
    }
    // The lock is released by now, so set_feature_flag below is called without it held.
    auto data_dir = paths::app_data_dir();
    if (!data_dir) {
        bootstrap::set_feature_flag(row->name, false);
        return std::unexpected(data_dir.error());
    }
    bootstrap::FeatureJob job{app,
                              std::string(row->name),
                              *data_dir,
                              paths::resource_dir() / "backend",
                              *data_dir / "backend.log",
                              std::string(row->requirements),
                              std::string(row->description)};
    // Sent before the thread exists, so this event comes ahead of those the installer sends.
    app->emit(
        "ml-feature-progress",
        support::json::write(Value{{"est_size", row->est_size},
                                   {"feature", row->name},
                                   {"message", fmt::format("Installing {}...", row->description)},
                                   {"phase", "installing"}}));
    try {
        // std::thread takes its own copies of the arguments, so the detached thread does not
        // depend on this frame or on the caller's `settings`.
        std::thread(bootstrap::ml_feature_worker, std::move(job), settings).detach();
    } catch (const std::system_error& e) {
        bootstrap::set_feature_flag(row->name, false);
        return std::unexpected(fmt::format("Failed to start the installer: {}", e.what()));
    }
    return {};
}

}  // namespace murmelix::app
