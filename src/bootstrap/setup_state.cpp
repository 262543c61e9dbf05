/*
 * Keeps one process-wide status behind a mutex and changes it in whole updates. A stage change
 * touches the stage text alone, while an outcome replaces all the fields, so no stale stage or
 * error survives it.
 */
#include "bootstrap/setup_state.hpp"

namespace murmelix::bootstrap {

namespace {

std::mutex& setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

SetupStatus& setup_status() {
    static SetupStatus status;
    return status;
}

}  // namespace

SetupLock::SetupLock() : lock_(setup_mutex()), status_(&setup_status()) {}

void enter_stage(std::string phase) {
    auto setup = lock_setup_state();
    setup->phase = std::move(phase);
}

void setup_failed(std::string message) {
    auto setup = lock_setup_state();
    *setup = {false, std::nullopt, std::move(message)};
}

void setup_completed() {
    auto setup = lock_setup_state();
    *setup = {true, std::nullopt, std::nullopt};
}

// Done stays true beside the error, which sets a failed backend start apart from a failed setup.
void launch_failed(std::string message) {
    auto setup = lock_setup_state();
    *setup = {true, std::nullopt, std::move(message)};
}

}  // namespace murmelix::bootstrap
