// The start of an optional-feature installation: the catalog and marker checks, the feature's
// flag in FEATURES set under one hold of its lock, the first "installing" event and the
// installer on a plain thread of its own. Main thread (the command runs there); the installer
// thread clears the flag when it ends.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bootstrap/feature_installer.hpp"
#include "host/app_handle.hpp"

namespace murmelix::app {

// Success also when the feature is already installed (then nothing is started).
std::expected<void, std::string> install_ml_feature(const shell::AppPtr& app,
                                                    std::string_view feature,
                                                    const bootstrap::FeatureSettings& settings);

}  // namespace murmelix::app
