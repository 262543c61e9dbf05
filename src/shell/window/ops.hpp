// Helpers shared by the window and webview operations: the target window of a call and the
// geometry records pages receive (physical pixels). Main thread only.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/core/plugin.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

// The window named by the call's "label" member, else the calling window; answers the call
// with an error and gives nullptr when there is none.
WindowEntry* target_window(ShellRuntime& shell, PluginCall& call);

// Asks the window, from the loop, to close the way the window manager's close button does: the
// window-event handler sees the request, even while a modal dialog holds a grab.
void request_close(GtkWindow* window);

nlohmann::json position_json(double x, double y);
nlohmann::json size_json(double width, double height);
// {name, position, size, workArea{position, size}, scaleFactor}, or null for no monitor.
nlohmann::json monitor_json(GdkMonitor* monitor);

}  // namespace murmelix::shell
