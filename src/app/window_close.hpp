// The window-event handler: a close request hides the window at once, then stops whatever serves
// the backend port and lets the close go ahead, so the close feels instant, the application ends
// with its last window and leaves no backend behind. Every other event is ignored. Main thread
// only.
#pragma once

#include "shell/core/shell.hpp"

namespace murmelix::app {

void handle_window_event(shell::Window& window, shell::WindowEvent event);

}  // namespace murmelix::app
