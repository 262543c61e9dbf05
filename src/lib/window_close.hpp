// The window-event handler: a close request stops whatever serves the backend port, hides the
// window and lets the close go ahead, so the application ends with its last window and leaves
// no backend behind. Every other event is ignored. Main thread only.
#pragma once

#include "shell/shell.hpp"

namespace murmelix::lib {

void handle_window_event(shell::Window& window, shell::WindowEvent event);

}  // namespace murmelix::lib
