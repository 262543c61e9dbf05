/*
 * Acts on a close request only: the window is hidden first, so it is out of sight while the
 * backend on the configured port is being stopped.
 */
#include "lib/window_close.hpp"

#include "backend/service.hpp"

namespace murmelix::lib {

void close_window(shell::Window& window) {
    window.hide();
    backend::kill_stale_backend(backend::backend_port());
}

void handle_window_event(shell::Window& window, shell::WindowEvent event) {
    if (event != shell::WindowEvent::CloseRequested) return;
    close_window(window);
}

}  // namespace murmelix::lib
