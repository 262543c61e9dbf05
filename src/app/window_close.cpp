#include "app/window_close.hpp"

#include "backend/service.hpp"
#include "jobs/transcription_slot.hpp"
#include "support/log.hpp"

namespace murmelix::app {

namespace {

// The close path for every way the application ends (the window manager, signals, the menu).
void close_window(shell::Window& window) {
    window.hide();
    backend::kill_stale_backend(backend::backend_port());
    // A running transcription ends with the window; its saved state stays for a resume.
    if (auto ended = jobs::cancel_transcription(); !ended)
        support::log::warn(support::log::kApp, "Failed to end the transcription: {}",
                           ended.error());
}

}  // namespace

void handle_window_event(shell::Window& window, shell::WindowEvent event) {
    if (event != shell::WindowEvent::CloseRequested) return;
    close_window(window);
}

}  // namespace murmelix::app
