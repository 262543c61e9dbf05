/*
 * Owns the shell's windows, plugins and web context, and carries calls and events between pages
 * and the program. A call from a page is checked for access, then goes either to the program's
 * invoke handler or to an operation of a named plugin, and the answer travels back through the
 * call's reply. Events go the other way, as scripts run in the windows that events_ names. Windows
 * are found by label in one map, and an entry leaves it once its GTK window is destroyed.
 */
#include "shell/runtime.hpp"

#include "shell/app_handle_impl.hpp"
#include "shell/ipc_channel.hpp"
#include "shell/page_api.hpp"

namespace murmelix::shell {

// The app handle and the command channel both need a shared_ptr to the shell, which does not exist
// while the constructor runs, so they are set up here.
std::shared_ptr<ShellRuntime> ShellRuntime::create(Parts parts) {
    std::shared_ptr<ShellRuntime> shell(new ShellRuntime(std::move(parts)));
    shell->app_ = make_app_handle(shell);
    register_command_channel(shell->web_context_.get(), shell);
    return shell;
}

ShellRuntime::ShellRuntime(Parts parts) : parts_(std::move(parts)) {
    for (auto make : {app_plugin, event_plugin, resources_plugin, window_plugin, webview_plugin, path_plugin,
                      image_plugin, menu_plugin, tray_plugin}) {
        Plugin p = make();
        plugins_.emplace(p.name, std::move(p));
    }
    // Assigned after the built-in plugins, so a plugin from parts_ replaces a built-in of the same
    // name whole; their operations are not merged.
    for (auto& p : parts_.plugins) plugins_.insert_or_assign(p.name, p);
    web_context_.reset(webkit_web_context_new());
}

ShellRuntime::~ShellRuntime() {
    // Cleared first, so that emptying the map below does not report a last closed window from a
    // shell that is going away.
    last_closed_ = nullptr;
    // Destroying a toplevel runs its "destroy" handler, which erases the entry.
    while (!windows_.empty()) {
        GtkWindow* w = windows_.begin()->second->window;
        gtk_widget_destroy(GTK_WIDGET(w));
    }
}

WindowEntry* ShellRuntime::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowEntry* ShellRuntime::find_window_by_view(WebKitWebView* view) {
    if (!view) return nullptr;
    for (auto& [label, entry] : windows_) {
        if (entry->webview == view) return entry.get();
    }
    return nullptr;
}

std::vector<std::string> ShellRuntime::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, entry] : windows_) out.push_back(label);
    return out;
}

void ShellRuntime::emit(std::string_view event, std::string_view payload_json,
                        std::optional<std::string_view> only_window) {
    for (const auto& target : events_.targets(event, only_window)) {
        eval_script(target.window_label, delivery_script(event, payload_json, target.handlers));
    }
}

bool ShellRuntime::has_window(std::string_view label) {
    // An entry whose webview is null counts as no window here, though find_window still returns
    // it.
    WindowEntry* entry = find_window(label);
    return entry && entry->webview;
}

void ShellRuntime::eval_script(std::string_view label, std::string_view script) {
    WindowEntry* entry = find_window(label);
    if (!entry || !entry->webview) return;
    // The length is passed, so the script needs no closing NUL; with no callback, its result and
    // errors are dropped.
    webkit_web_view_evaluate_javascript(entry->webview, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

AppPtr ShellRuntime::app_handle() { return app_; }

void ShellRuntime::handle_call(IncomingCall call) {
    const config::AccessRequest request{call.command, call.window_label, call.window_label, call.origin,
                                        parts_.backend_port};
    // Without an access check every call is refused.
    auto allowed = parts_.access ? parts_.access(request) : std::unexpected(config::not_allowed_text(call.command));
    if (!allowed) {
        call.reply(std::unexpected(allowed.error()));
        return;
    }
    const auto plugin_command = config::split_plugin_command(call.command);
    if (!plugin_command) {
        // A separate copy of the reply, so the not-found answer can still be sent whatever the
        // handler did with the one in the invoke.
        Reply reply = call.reply;
        Invoke invoke{call.command, std::move(call.payload), call.window_label, call.origin, app_, call.reply};
        if (!parts_.invoke_handler || !parts_.invoke_handler(invoke)) {
            reply(std::unexpected(config::command_not_found_text(call.command)));
        }
        return;
    }
    // For example, plugin:resources|close looks up the plugin resources, then its operation close;
    // a miss at either step is answered with its own text.
    auto plugin = plugins_.find(plugin_command->plugin);
    if (plugin == plugins_.end()) {
        call.reply(std::unexpected(config::plugin_not_found_text(plugin_command->plugin)));
        return;
    }
    auto op = plugin->second.operations.find(plugin_command->operation);
    if (op == plugin->second.operations.end()) {
        call.reply(std::unexpected(config::command_not_found_text(plugin_command->operation)));
        return;
    }
    PluginCall pc{call.command,         std::string(plugin_command->operation), std::move(call.payload),
                  call.window_label,    call.origin,                            std::move(call.reply),
                  std::move(allowed->grants)};
    op->second(*this, pc);
}

void ShellRuntime::window_event(WindowEntry& window, WindowEvent event) {
    if (parts_.on_window_event) parts_.on_window_event(window, event);
}

void ShellRuntime::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    // A label already gone ends here, so a repeated call cannot report the last window closed
    // twice.
    if (it == windows_.end()) return;
    events_.forget(label);
    windows_.erase(it);
    if (windows_.empty() && last_closed_) last_closed_();
}

}  // namespace murmelix::shell
