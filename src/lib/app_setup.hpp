// The start-up hook: logging sinks, PATH, the start-up diagnostic, and the worker that starts
// the backend or provisions the runtime. Runs once on the main thread when the shell is built.
#pragma once

#include "shell/app_handle.hpp"

namespace murmelix::lib {

void app_setup(const shell::AppPtr& app);

}  // namespace murmelix::lib
