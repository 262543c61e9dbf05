#include "shell/core/shell.hpp"

#include <gtk/gtk.h>

#include "config/app_context.hpp"
#include "shell/core/runtime.hpp"
#include "shell/window/identity.hpp"
#include "shell/window/ops.hpp"

namespace murmelix::shell {

WindowOptions window_options(const config::BuiltinConfig& config, const config::WindowSettings& w) {
    WindowOptions options;
    options.label = w.label;
    options.url = config.window_address(w);
    options.title = w.title;
    options.width = w.width;
    options.height = w.height;
    options.min_width = w.min_width;
    options.min_height = w.min_height;
    options.max_width = w.max_width;
    options.max_height = w.max_height;
    options.decorations = w.decorations;
    options.resizable = w.resizable;
    options.maximizable = w.maximizable;
    options.minimizable = w.minimizable;
    options.closable = w.closable;
    options.focus = w.focus;
    options.visible = w.visible;
    options.maximized = w.maximized;
    options.fullscreen = w.fullscreen;
    options.always_on_top = w.always_on_top;
    options.center = w.center;
    return options;
}

namespace {
// The shell of `run_shell`, for close_all_windows; main thread only.
std::weak_ptr<ShellRuntime> running_shell;
}  // namespace

void close_all_windows() {
    auto shell = running_shell.lock();
    bool asked = false;
    for (const auto& label : shell ? shell->window_labels() : std::vector<std::string>{}) {
        if (WindowEntry* entry = shell->find_window(label); entry && entry->window) {
            request_close(entry->window);
            asked = true;
        }
    }
    if (!asked && gtk_main_level() > 0) gtk_main_quit();
}

std::expected<int, std::string> run_shell(std::shared_ptr<const config::AppContext> context,
                                          ShellParts parts) {
    if (!context) return std::unexpected("the shell was given no application context");
    name_program(*context);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    set_default_window_icon(*context);
    const auto& identity = context->config.identity;
    // The shell layer ships inside the program, so it carries the program's version.
    AppInfo app{identity.product_name, identity.version, identity.identifier, identity.version};
    AccessCheck access = [context](const config::AccessRequest& request) {
        return context->authority.check(request);
    };
    auto shell =
        ShellRuntime::create({std::move(app), std::move(access), std::move(parts.plugins),
                              std::move(parts.invoke_handler), std::move(parts.on_window_event),
                              context, parts.backend_port});
    bool any_window = false;
    for (const auto& window : context->config.app.windows) {
        if (!window.create) continue;
        WindowOptions options = window_options(context->config, window);
        options.url = config::first_address(*context, window);
        if (auto opened = shell->open_window(options); !opened) {
            return std::unexpected(opened.error());
        }
        any_window = true;
    }
    if (!any_window) return 0;
    shell->on_last_window_closed([] { gtk_main_quit(); });
    running_shell = shell;
    if (parts.setup) parts.setup(shell->app_handle());
    if (!shell->window_labels().empty()) gtk_main();
    return 0;
}

}  // namespace murmelix::shell
