/*
 * Turns the configured windows into open ones and runs the GTK main loop until the last of them
 * closes. The context supplies the identity, the window settings and the access rules, while the
 * parts supply plugins, handlers and the setup step. Setup runs after the windows are open and
 * before the loop starts, so it can already reach them through the app handle. A failure to start
 * comes back as text; a normal end gives 0.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include "config/app_context.hpp"
#include "shell/runtime.hpp"

namespace murmelix::shell {

WindowSpec window_spec(const config::BuiltinConfig& config, const config::WindowSettings& w) {
    WindowSpec spec;
    spec.label = w.label;
    spec.url = config.window_address(w);
    spec.title = w.title;
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    spec.max_width = w.max_width;
    spec.max_height = w.max_height;
    spec.decorations = w.decorations;
    spec.resizable = w.resizable;
    spec.maximizable = w.maximizable;
    spec.minimizable = w.minimizable;
    spec.closable = w.closable;
    spec.focus = w.focus;
    spec.visible = w.visible;
    spec.maximized = w.maximized;
    spec.fullscreen = w.fullscreen;
    spec.always_on_top = w.always_on_top;
    spec.center = w.center;
    return spec;
}

std::expected<int, std::string> run_shell(std::shared_ptr<const config::AppContext> context, ShellParts parts) {
    if (!context) return std::unexpected("the shell was given no application context");
    // Unlike gtk_init, the checking form returns when there is no display, so the caller gets an
    // error instead of an ended process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    const auto& identity = context->config.identity;
    // The shell layer ships inside the program, so it carries the program's version.
    AppInfo app{identity.product_name, identity.version, identity.identifier, identity.version};
    AccessCheck access = [context](const config::AccessRequest& request) { return context->authority.check(request); };
    auto shell = ShellRuntime::create({std::move(app), std::move(access), std::move(parts.plugins),
                                       std::move(parts.invoke_handler), std::move(parts.on_window_event), context,
                                       parts.backend_port});
    bool any_window = false;
    for (const auto& window : context->config.app.windows) {
        if (!window.create) continue;
        if (auto opened = shell->open_window(window_spec(context->config, window)); !opened) {
            return std::unexpected(opened.error());
        }
        any_window = true;
    }
    // With no window to create, the run ends here and setup is not called.
    if (!any_window) return 0;
    shell->on_last_window_closed([] { gtk_main_quit(); });
    if (parts.setup) parts.setup(shell->app_handle());
    // Setup may have closed the windows. The quit call would then have come before the loop, and
    // nothing would be left to end gtk_main.
    if (!shell->window_labels().empty()) gtk_main();
    return 0;
}

}  // namespace murmelix::shell
