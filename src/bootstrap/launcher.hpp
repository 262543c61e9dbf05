// The backend launcher: the start-up worker's body when a ready runtime exists. Starts the
// backend, records the outcome in SETUP and sends the `main` window to it, or falls back to
// provisioning when the interpreter has gone. Runs on a plain worker thread, never the main thread.
#pragma once

#include "host/app_handle.hpp"

namespace murmelix::bootstrap {

// What the `main` window shows once the backend is up: the backend's interface, or what it shows
// already (development mode, whose window shows the development server's page).
enum class Navigation { ToBackend, KeepPage };

void launch_backend(const shell::AppPtr& app, Navigation navigation = Navigation::ToBackend);

}  // namespace murmelix::bootstrap
