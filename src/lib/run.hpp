// Application mode: lock, .env, crash reporting, then the shell with its window, dispatcher and
// start-up hook, and the event loop. Main thread only.
#pragma once

namespace murmelix::lib {

// Runs the application; returns only with the process's exit code.
int run();

}  // namespace murmelix::lib
