#include "lib/window_close.hpp"

#include "backend/service.hpp"

namespace murmelix::lib {

void handle_window_event(shell::Window& window, shell::WindowEvent event) {
    if (event != shell::WindowEvent::CloseRequested) return;
    backend::kill_stale_backend(backend::backend_port());
    window.hide();
}

}  // namespace murmelix::lib
