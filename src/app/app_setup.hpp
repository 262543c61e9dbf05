// The start-up hook: logging sinks, what a killed earlier run left (recovery.hpp), the ffmpeg
// directory in front of PATH, the interpreter check, the start-up diagnostic in backend.log, the
// worker that launches the backend or provisions the runtime, and the resume notice. app_setup runs
// once on the main thread when the shell is built; python_ready may run on any thread.
#pragma once

#include "host/app_handle.hpp"

namespace murmelix::app {

void app_setup(const shell::AppPtr& app);

// A ready runtime: the chosen interpreter's runtime directory holds .setup-complete (then the
// marker is also written into the application data directory), or the managed runtime exists
// with <app data>/.setup-complete.
bool python_ready();

}  // namespace murmelix::app
