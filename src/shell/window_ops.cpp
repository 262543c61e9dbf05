/*
 * Finds the window a call refers to and builds the JSON records for positions, sizes and monitors.
 */
#include "shell/window_ops.hpp"

#include <fmt/format.h>

#include "shell/op_args.hpp"

namespace murmelix::shell {

WindowEntry* target_window(ShellRuntime& shell, PluginCall& call) {
    auto label = op_args::opt_string(call, "label");
    if (!label) {
        fail(call, label.error());
        return nullptr;
    }
    // A label in the call wins; without one the calling window is the target.
    const std::string name = label->value_or(call.window_label);
    WindowEntry* entry = shell.find_window(name);
    // Both a missing entry and one whose window is already gone answer the call with the error, so
    // a caller that gets nullptr must not answer again.
    if (!entry || !entry->window) fail(call, fmt::format("window not found: {}", name));
    return entry && entry->window ? entry : nullptr;
}

nlohmann::json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(double width, double height) { return {{"width", width}, {"height", height}}; }

nlohmann::json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    // Logical units times the scale give physical pixels: a monitor starting at x = 1280 with
    // scale 2 is reported at 2560.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
            {"position", position_json(geometry.x * scale, geometry.y * scale)},
            {"size", size_json(geometry.width * scale, geometry.height * scale)},
            {"workArea",
             {{"position", position_json(work.x * scale, work.y * scale)},
              {"size", size_json(work.width * scale, work.height * scale)}}},
            {"scaleFactor", static_cast<double>(scale)}};
}

}  // namespace murmelix::shell
