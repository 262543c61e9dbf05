// Application mode: lock, .env, crash reporting, then the shell with its window, dispatcher and
// start-up hook, and the event loop. Main thread only.
#pragma once

#include "config/app_context.hpp"

namespace murmelix::app {

// Development mode (MURMELIX_DEV=1, read after .env): the window first loads the development
// URL and trusts it as the local origin. Otherwise it shows the shell's own first page.
config::RunMode run_mode();

// Runs the application; returns only with the process's exit code.
int run();

}  // namespace murmelix::app
