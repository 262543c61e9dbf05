// The optional-feature catalog, FEATURES (feature name -> installing flag, process-wide, entries
// never removed) and the status routines over both. Any thread. Lock order: SETUP
// (setup_state.hpp) before FEATURES.
#pragma once

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace murmelix::bootstrap {

struct MlFeature {
    std::string_view name;
    std::string_view requirements;  // file in the backend directory; empty for the llama.cpp server
    std::string_view description;
    std::string_view est_size;
};

std::span<const MlFeature> ml_feature_catalog();

using FeatureFlags = std::map<std::string, bool, std::less<>>;

// Exclusive access to FEATURES while the returned guard lives.
class FeaturesLock {
  public:
    FeaturesLock();
    FeatureFlags& operator*() { return *flags_; }
    FeatureFlags* operator->() { return flags_; }

  private:
    std::unique_lock<std::mutex> lock_;
    FeatureFlags* flags_;
};

inline FeaturesLock lock_features() { return FeaturesLock(); }

// Under the lock: the name's flag, added when missing.
void set_feature_flag(std::string_view name, bool installing);

// True when <app data>/.<name>-complete exists; false without an application data directory.
bool is_feature_installed(std::string_view name);

struct FeatureStatus {
    bool installed = false;
    bool installing = false;
};

// Each catalog feature's marker and flag; FEATURES is locked only while it is copied.
std::map<std::string, FeatureStatus> feature_status_map();

}  // namespace murmelix::bootstrap
