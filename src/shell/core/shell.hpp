// The desktop shell's public face for the application start: what a window is to the
// window-event handler, what the shell is built from, and running it. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "shell/core/plugin.hpp"

namespace murmelix::config {
struct AppContext;
}

namespace murmelix::shell {

enum class WindowEvent { CloseRequested, Moved, Resized, Focused, Unfocused, Destroyed };

// A window as the window-event handler sees it.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void hide() = 0;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent)>;
using SetupHook = std::function<void(const AppPtr&)>;

struct ShellParts {
    std::vector<Plugin> plugins;
    WindowEventHandler on_window_event;
    InvokeHandler invoke_handler;
    SetupHook setup;
    // The backend's port: pages it serves count as the application's own for its commands.
    std::uint16_t backend_port = 8001;
};

// Creates the configured windows, runs the start-up hook and the main loop until the last
// window has closed; returns the exit code, or why the shell could not start.
std::expected<int, std::string> run_shell(std::shared_ptr<const config::AppContext> context,
                                          ShellParts parts);

// Asks every open window to close as the window manager's close button does, so the program
// ends the way a window close ends it; with no window open the main loop stops at once. Main
// thread, while `run_shell` runs.
void close_all_windows();

}  // namespace murmelix::shell
