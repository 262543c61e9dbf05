/*
 * Puts together the web context in a fixed order: a data manager on disk or in memory, then the
 * proxy settings on that manager, then the context built around it.
 */
#include "shell/web/web_context.hpp"

#include <cstdlib>
#include <string>

#include "paths/paths.hpp"
#include "shell/web/web_proxy.hpp"

namespace murmelix::shell {

namespace {

// An empty variable counts as unset, so an empty lower-case name still lets the upper-case one
// apply.
std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

void apply_proxy(WebKitWebsiteDataManager* manager) {
    const ProxyPlan plan = proxy_plan(from_environment);
    if (!plan.custom) return;
    // Holds bare pointers into the plan's strings, so `plan` must stay unchanged until the
    // settings are made. WebKit expects the list to end in a null pointer.
    std::vector<const char*> ignore;
    for (const auto& host : plan.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
        plan.default_proxy ? plan.default_proxy->c_str() : nullptr, ignore.data());
    for (const auto& [scheme, uri] : plan.per_scheme)
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    // The manager keeps its own copy of the settings.
    webkit_network_proxy_settings_free(settings);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier) {
    const auto data_home = paths::xdg_dir(paths::XdgDir::Data);
    const auto cache_home = paths::xdg_dir(paths::XdgDir::Cache);
    // Without a home there is no place of ours for WebKit's data, so it stays in memory.
    GObjectPtr<WebKitWebsiteDataManager> manager;
    // Both homes are needed; with only one known, nothing is stored on disk.
    if (data_home && cache_home) {
        const auto data = *data_home / identifier / "webkit";
        const auto cache = *cache_home / identifier / "webkit";
        manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                         "base-cache-directory", cache.c_str(), nullptr)));
    } else {
        manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    apply_proxy(manager.get());
    // The context takes its own reference to the manager, so the local one may go.
    return GObjectPtr<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace murmelix::shell
