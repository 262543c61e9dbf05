#include "shell/core/runtime.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "config/app_context.hpp"
#include "shell/core/app_handle_impl.hpp"
#include "shell/core/op_args.hpp"
#include "shell/web/ipc_channel.hpp"
#include "shell/web/own_pages.hpp"
#include "shell/web/page_api.hpp"
#include "shell/web/web_context.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace {

// The backend's origins are added once it proved to be the program's own.
std::vector<std::string> default_api_origins(const config::AppContext* context) {
    std::vector<std::string> out = {
        fmt::format("{}://{}", config::kOwnProtocolScheme, config::kOwnProtocolHost)};
    if (context && context->app_url.origin() != out.front())
        out.push_back(context->app_url.origin());
    return out;
}

void cookie_placed(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> placed(static_cast<std::function<void()>*>(data));
    GError* raw = nullptr;
    (void)webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &raw);
    GErrorPtr error(raw);  // the backend then refuses the window, which shows its answer
    (*placed)();
}

// Deliveries waiting for one page past this many bytes are handed over at once.
constexpr std::size_t kMaxWaitingDelivery = std::size_t{256} << 10;
// Waiting deliveries are handed over in the next turn of the main loop, after the calls of this one
// (and ahead of lower-priority work, so that none waits long).
constexpr int kDeliveryPriority = G_PRIORITY_DEFAULT;

void evaluate(WindowEntry* entry, std::string_view script) {
    if (!entry || !entry->webview || script.empty()) return;
    webkit_web_view_evaluate_javascript(entry->webview, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// `reply` answering only its first call, so a handler that answered and then threw is not
// answered twice.
Reply answering_once(Reply reply) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), done](Answer answer) {
        if (!done->exchange(true)) reply(std::move(answer));
    };
}

// The dispatcher's answer to whether it took the call. An exception escaping it is the call's
// error answer (a reply already given stays the only one).
bool guarded_invoke(const InvokeHandler& handler, Invoke& invoke) {
    // The handler may move the call away.
    const std::string command = invoke.command;
    const Reply reply = invoke.reply;
    try {
        return handler(invoke);
    } catch (const std::exception& e) {
        reply(std::unexpected(logged_exception_text(command, e.what())));
    } catch (...) {
        reply(std::unexpected(logged_exception_text(command, "unknown exception")));
    }
    return true;
}

}  // namespace

void set_page_script(WebKitUserContentManager* manager, const std::string& script) {
    webkit_user_content_manager_remove_all_scripts(manager);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
}

std::shared_ptr<ShellRuntime> ShellRuntime::create(Parts parts) {
    std::shared_ptr<ShellRuntime> shell(new ShellRuntime(std::move(parts)));
    shell->app_ = make_app_handle(shell);
    register_command_channel(shell->web_context_.get(), shell);
    register_own_pages(shell->web_context_.get());
    return shell;
}

ShellRuntime::ShellRuntime(Parts parts) : parts_(std::move(parts)) {
    for (auto make : {app_plugin, event_plugin, resources_plugin, window_plugin, webview_plugin,
                      path_plugin, image_plugin, menu_plugin, tray_plugin}) {
        Plugin p = make();
        plugins_.emplace(p.name, std::move(p));
    }
    for (auto& p : parts_.plugins) plugins_.insert_or_assign(p.name, p);
    if (parts_.api_origins.empty()) {
        parts_.api_origins = default_api_origins(parts_.context.get());
        backend_origin_pending_ = true;
    }
    // 128 random bits: a page that did not get the script cannot guess them.
    call_token_ = support::random_hex(16);
    page_script_ = page_api_script(call_token_, parts_.api_origins);
    web_context_ = make_web_context(parts_.app.identifier);
}

ShellRuntime::~ShellRuntime() {
    if (delivery_source_ != 0) g_source_remove(delivery_source_);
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
    bool queued = false;
    for (const auto& target : events_.targets(event, only_window)) {
        queued = true;
        const std::size_t waiting = events_.queue_delivery(
            target.window_label, delivery_entry(event, payload_json, target.handlers));
        // A long burst goes on in parts, so that neither the script nor the wait grows unbounded.
        if (waiting >= kMaxWaitingDelivery)
            evaluate(find_window(target.window_label),
                     delivery_script(events_.take_deliveries(target.window_label)));
    }
    if (queued && delivery_source_ == 0) {
        // After the calls that arrived in this turn, so that their events go together.
        delivery_source_ = g_idle_add_full(
            kDeliveryPriority,
            [](gpointer self) -> gboolean {
                static_cast<ShellRuntime*>(self)->deliver_waiting();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

void ShellRuntime::deliver_waiting() {
    delivery_source_ = 0;
    for (auto& [label, entries] : events_.take_all_deliveries())
        evaluate(find_window(label), delivery_script(entries));
}

bool ShellRuntime::has_window(std::string_view label) {
    WindowEntry* entry = find_window(label);
    return entry && entry->webview;
}

void ShellRuntime::eval_script(std::string_view label, std::string_view script) {
    WindowEntry* entry = find_window(label);
    // What was emitted before runs before.
    if (const std::string waiting = events_.take_deliveries(label); !waiting.empty())
        evaluate(entry, delivery_script(waiting));
    evaluate(entry, script);
}

// A load of the view itself, not a script that sets the page's location: any script run in a
// page gets its completion value sent back, and taking that value in starts a JavaScript engine
// in this process, which stays resident.
void ShellRuntime::navigate(std::string_view label, const std::string& url) {
    WindowEntry* entry = find_window(label);
    if (!entry || !entry->webview) return;
    webkit_web_view_load_uri(entry->webview, url.c_str());
}

void ShellRuntime::trust_backend(std::uint16_t port, const std::string& cookie_name,
                                 const std::string& cookie_value, std::function<void()> placed) {
    const auto origin = fmt::format("http://127.0.0.1:{}", port);
    if (backend_origin_pending_ &&
        std::ranges::find(parts_.api_origins, origin) == parts_.api_origins.end()) {
        // The backend holds the port on both loopback addresses, so localhost is its too.
        parts_.api_origins.push_back(origin);
        parts_.api_origins.push_back(fmt::format("http://localhost:{}", port));
        page_script_ = page_api_script(call_token_, parts_.api_origins);
        for (const auto& [label, entry] : windows_) {
            if (!entry->webview) continue;
            set_page_script(webkit_web_view_get_user_content_manager(entry->webview), page_script_);
        }
    }
    // A session cookie of the numeric host only: it is never written to disk.
    SoupCookie* cookie =
        soup_cookie_new(cookie_name.c_str(), cookie_value.c_str(), "127.0.0.1", "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(web_context_.get()));
    webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, cookie_placed,
                                     new std::function<void()>(std::move(placed)));
    soup_cookie_free(cookie);
}

AppPtr ShellRuntime::app_handle() { return app_; }

std::expected<config::AccessGrant, std::string> ShellRuntime::check_access(
    std::string_view command, std::string_view window_label, std::string_view origin) {
    if (!parts_.access) return std::unexpected(config::not_allowed_text(command));
    // The decision depends on nothing but the built-in configuration, which never changes while
    // the program runs: it is kept for the next call from the same place. Origins come from
    // pages, so what is kept stays bounded; a lookup compares in place, without building a key.
    for (const auto& kept : decisions_) {
        if (kept.command == command && kept.window_label == window_label && kept.origin == origin)
            return kept.decision;
    }
    if (decisions_.size() >= 64) decisions_.clear();
    const config::AccessRequest request{command, window_label, window_label, origin,
                                        parts_.backend_port};
    return decisions_
        .emplace_back(std::string(command), std::string(window_label), std::string(origin),
                      parts_.access(request))
        .decision;
}

void ShellRuntime::handle_call(IncomingCall call) {
    auto allowed = check_access(call.command, call.window_label, call.origin);
    if (!allowed) {
        call.reply(std::unexpected(allowed.error()));
        return;
    }
    dispatch(std::move(call), std::move(*allowed));
}

void ShellRuntime::dispatch(IncomingCall call, config::AccessGrant grant) {
    const auto plugin_command = config::split_plugin_command(call.command);
    if (!plugin_command) {
        Invoke invoke{std::move(call.command),
                      std::move(call.payload),
                      std::move(call.window_label),
                      std::move(call.origin),
                      app_,
                      answering_once(std::move(call.reply))};
        // A handler that does not take the call leaves its reply to the shell.
        if (!parts_.invoke_handler || !guarded_invoke(parts_.invoke_handler, invoke)) {
            if (invoke.reply)
                invoke.reply(std::unexpected(config::command_not_found_text(invoke.command)));
        }
        return;
    }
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
    PluginCall pc{call.command,
                  std::string(plugin_command->operation),
                  std::move(call.payload),
                  call.window_label,
                  call.origin,
                  answering_once(std::move(call.reply)),
                  std::move(grant.grants)};
    // An operation may move the reply away; the copy still answers (at most once) when it
    // throws.
    const Reply reply = pc.reply;
    try {
        op->second(*this, pc);
    } catch (const std::exception& e) {
        reply(std::unexpected(logged_exception_text(call.command, e.what())));
    } catch (...) {
        reply(std::unexpected(logged_exception_text(call.command, "unknown exception")));
    }
}

void ShellRuntime::window_event(WindowEntry& window, WindowEvent event) {
    if (parts_.on_window_event) parts_.on_window_event(window, event);
}

void ShellRuntime::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    events_.forget(label);
    windows_.erase(it);
    if (windows_.empty() && last_closed_) last_closed_();
}

}  // namespace murmelix::shell
