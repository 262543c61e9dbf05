// SETUP: the process-wide status of provisioning and of the backend start (done flag, stage
// text, error text). Any thread; each writer holds the lock for one whole update only.
// Lock order: SETUP before FEATURES (features.hpp); nothing takes them the other way round.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace murmelix::bootstrap {

struct SetupStatus {
    bool done = false;
    std::optional<std::string> phase;
    std::optional<std::string> error;
};

// Exclusive access to SETUP while the returned guard lives.
class SetupLock {
  public:
    SetupLock();
    SetupStatus& operator*() { return *status_; }
    SetupStatus* operator->() { return status_; }

  private:
    std::unique_lock<std::mutex> lock_;
    SetupStatus* status_;
};

inline SetupLock lock_setup_state() { return SetupLock(); }

// The four whole updates, each under the lock.
void enter_stage(std::string phase);
void setup_failed(std::string message);
void setup_completed();
void launch_failed(std::string message);

}  // namespace murmelix::bootstrap
