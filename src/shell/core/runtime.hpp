// The running shell: its windows by label, the web context with the command channel, the
// event bus, resources, plugins, and the path of every call from a page (access check, then
// the application's dispatcher or a plugin). Main thread only, except app_handle(), whose
// handle may be used from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/builtin_config.hpp"
#include "host/app_handle.hpp"
#include "permissions/authority.hpp"
#include "shell/core/event_bus.hpp"
#include "shell/core/gobject.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/resource_table.hpp"
#include "shell/core/shell.hpp"

namespace murmelix::config {
struct AppContext;
}

namespace murmelix::shell {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;
};

// The grants that let the call go on, else the refusal text for the page. It decides from the
// request alone: the shell keeps each decision for the next call of the same request.
using AccessCheck =
    std::function<std::expected<config::AccessGrant, std::string>(const config::AccessRequest&)>;

struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool decorations = true, resizable = true, maximizable = true, minimizable = true,
         closable = true;
    bool focus = true, visible = true, maximized = false, fullscreen = false, always_on_top = false;
    bool center = false;
};

// The shell's form of a configured window.
WindowOptions window_options(const config::BuiltinConfig& config,
                             const config::WindowSettings& window);

class ShellRuntime;

// One open window with its web view. GTK owns the widgets; the entry lives until "destroy".
class WindowEntry final : public Window {
  public:
    WindowEntry(ShellRuntime& shell, WindowOptions options);
    const std::string& label() const override { return options_.label; }
    void hide() override;

    ShellRuntime& shell;
    const WindowOptions& options() const { return options_; }
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    GdkWindowState state = GdkWindowState(0);
    bool on_resize_edge = false;  // the pointer is on a resize edge of the view
    bool focused = false;

  private:
    WindowOptions options_;
};

struct IncomingCall {
    std::string command;
    Payload payload;
    std::string window_label;
    std::string origin;
    Reply reply;
};

class ShellRuntime : public std::enable_shared_from_this<ShellRuntime> {
  public:
    struct Parts {
        AppInfo app;
        AccessCheck access;
        std::vector<Plugin> plugins;  // besides the core plugins
        InvokeHandler invoke_handler;
        WindowEventHandler on_window_event;
        std::shared_ptr<const config::AppContext> context;  // may be empty where no plugin needs it
        std::uint16_t backend_port = 8001;
        // Origins whose pages get window.murmelix; empty: the shell's own page, the app URL's
        // origin, and the backend's once it proved to be the program's own (trust_backend).
        std::vector<std::string> api_origins = {};
    };

    static std::shared_ptr<ShellRuntime> create(Parts parts);
    ~ShellRuntime();
    ShellRuntime(const ShellRuntime&) = delete;
    ShellRuntime& operator=(const ShellRuntime&) = delete;

    // Creates the window and its web view and starts loading its address.
    std::expected<void, std::string> open_window(const WindowOptions& options);
    WindowEntry* find_window(std::string_view label);
    WindowEntry* find_window_by_view(WebKitWebView* view);
    std::vector<std::string> window_labels() const;

    // Queues the event's delivery to every listening page; the deliveries a page gets within
    // one turn of the main loop reach it together, in order, in one script.
    void emit(std::string_view event, std::string_view payload_json,
              std::optional<std::string_view> only_window = std::nullopt);
    bool has_window(std::string_view label);
    // Runs `script` in the window's page, after the deliveries that wait for it.
    void eval_script(std::string_view label, std::string_view script);
    void navigate(std::string_view label, const std::string& url);
    // The backend at http://127.0.0.1:`port` proved to be the program's own: its pages (and those
    // of localhost:`port`) get the page API (with the default origins), and the cookie goes into
    // the web context's store; `placed` runs once the store has it. Main thread.
    void trust_backend(std::uint16_t port, const std::string& cookie_name,
                       const std::string& cookie_value, std::function<void()> placed);

    // Access check, then the dispatcher or the named plugin; answers through call.reply.
    void handle_call(IncomingCall call);
    // The two halves of handle_call: the check from the caller alone, then the dispatch.
    std::expected<config::AccessGrant, std::string> check_access(std::string_view command,
                                                                 std::string_view window_label,
                                                                 std::string_view origin);
    void dispatch(IncomingCall call, config::AccessGrant grant);

    // The secret that only the injected page API sends with its calls.
    const std::string& call_token() const { return call_token_; }
    // The user script that defines window.murmelix in pages of the API origins.

    const AppInfo& app_info() const { return parts_.app; }
    const std::shared_ptr<const config::AppContext>& context() const { return parts_.context; }
    EventBus& events() { return events_; }
    ResourceTable& resources() { return resources_; }
    AppPtr app_handle();
    WebKitWebContext* web_context() { return web_context_.get(); }

    // Called once the last window has gone.
    void on_last_window_closed(std::function<void()> callback) {
        last_closed_ = std::move(callback);
    }

    // From the window's signal handlers.
    void window_event(WindowEntry& window, WindowEvent event);
    void window_destroyed(const std::string& label);

  private:
    explicit ShellRuntime(Parts parts);

    // Hands each window's page the deliveries that wait for it.
    void deliver_waiting();

    Parts parts_;
    std::map<std::string, Plugin, std::less<>> plugins_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
    EventBus events_;
    ResourceTable resources_;
    AppPtr app_;
    std::function<void()> last_closed_;
    guint delivery_source_ = 0;  // the main-loop source of deliver_waiting, while one is due
    std::string call_token_;
    std::string page_script_;
    // Whether the backend's origin joins the API origins once it is trusted.
    bool backend_origin_pending_ = false;
    // The decisions of the access check by command, window and origin (main thread only).
    struct KeptDecision {
        std::string command, window_label, origin;
        std::expected<config::AccessGrant, std::string> decision;
    };
    std::vector<KeptDecision> decisions_;
};

// Makes `script` the one user script of `manager`, run at the start of every top-level page.
void set_page_script(WebKitUserContentManager* manager, const std::string& script);

// The core plugins: app, event, resources, window, webview, path, image, menu, tray.
Plugin app_plugin();
Plugin event_plugin();
Plugin resources_plugin();
Plugin window_plugin();
Plugin webview_plugin();
Plugin path_plugin();
Plugin image_plugin();
Plugin menu_plugin();
Plugin tray_plugin();

}  // namespace murmelix::shell
