// plugin:app — what the application is: name, version, identifier, bundle type, the shell's
// own version, and listeners for application-level events.
#include <cstdlib>

#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

void version(ShellRuntime& s, PluginCall& c) { answer(c, s.app_info().version); }
void name(ShellRuntime& s, PluginCall& c) { answer(c, s.app_info().name); }
void identifier(ShellRuntime& s, PluginCall& c) { answer(c, s.app_info().identifier); }
void shell_version(ShellRuntime& s, PluginCall& c) { answer(c, s.app_info().shell_version); }

// The program is not installed from a bundle format it could recognise, except an AppImage,
// which announces itself through its runtime's variable.
void bundle_type(ShellRuntime&, PluginCall& c) {
    const char* appimage = std::getenv("APPIMAGE");
    answer(c, appimage && *appimage ? nlohmann::json("appimage") : nlohmann::json());
}

// Application-level events share the event bus under an "app:" prefix; this platform raises
// none of its own, so these listeners hear only what the program emits under that name.
std::string app_event(const std::string& event) { return "app:" + event; }

void register_listener(ShellRuntime& s, PluginCall& c) {
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto handler = op_args::req_u64(c, "handler");
    if (!handler) return fail(c, handler.error());
    answer(c, s.events().listen(c.window_label, app_event(*event), *handler));
}

void remove_listener(ShellRuntime& s, PluginCall& c) {
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto id = op_args::req_u64(c, "id");
    if (!id) return fail(c, id.error());
    s.events().unlisten(c.window_label, app_event(*event), *id);
    answer(c, nullptr);
}

}  // namespace

Plugin app_plugin() {
    return {"app",
            {{"version", version},
             {"name", name},
             {"identifier", identifier},
             {"bundle_type", bundle_type},
             {"shell_version", shell_version},
             {"register_listener", register_listener},
             {"remove_listener", remove_listener}}};
}

}  // namespace murmelix::shell
