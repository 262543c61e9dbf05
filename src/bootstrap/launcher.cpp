/*
 * Starts the backend and acts on the outcome. Success is recorded in SETUP before the window is
 * touched, so it counts even with no window to move. After a failure the interpreter decides: if
 * it is gone, first_run_setup provisions again and makes its own start attempt; if it is there,
 * launch_failed records the error.
 */
#include "bootstrap/launcher.hpp"

#include <fmt/format.h>

#include "backend/service.hpp"
#include "bootstrap/provisioning.hpp"
#include "bootstrap/setup_state.hpp"
#include "paths/paths.hpp"
#include "support/log.hpp"

namespace murmelix::bootstrap {

namespace log = support::log;

void launch_backend(const shell::AppPtr& app, Navigation navigation) {
    auto started = backend::start_backend(app);
    if (started) {
        setup_completed();
        log::info(log::kApp, "Backend is healthy");
        if (navigation == Navigation::KeepPage || !app->has_window("main")) return;
        const auto address = fmt::format("http://127.0.0.1:{}/", backend::backend_port());
        app->navigate("main", address);
        log::info(log::kApp, "Navigated window to {}", address);
        return;
    }
    log::error(log::kApp, "Backend start failed: {}", started.error());
    if (!paths::exists(paths::find_python())) {
        log::info(log::kApp, "Python binary missing — starting fresh bootstrap...");
        // first_run_setup reports its own outcome, so nothing is recorded after it.
        first_run_setup(app);
        return;
    }
    log::error(log::kApp, "Python is present but backend won't start — check backend.log");
    launch_failed(fmt::format("Backend failed to start: {}", started.error()));
}

}  // namespace murmelix::bootstrap
