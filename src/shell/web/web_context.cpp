#include "shell/web/web_context.hpp"

#include <cstdlib>
#include <string>

#include "shell/web/web_proxy.hpp"

namespace murmelix::shell {

namespace {

std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

void apply_proxy(WebKitWebsiteDataManager* manager) {
    const ProxyPlan plan = proxy_plan(from_environment);
    if (!plan.custom) return;
    std::vector<const char*> ignore;
    for (const auto& host : plan.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
        plan.default_proxy ? plan.default_proxy->c_str() : nullptr, ignore.data());
    for (const auto& [scheme, uri] : plan.per_scheme)
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier) {
    const std::string id(identifier);
    GCharPtr data(g_build_filename(g_get_user_data_dir(), id.c_str(), "webkit", nullptr));
    GCharPtr cache(g_build_filename(g_get_user_cache_dir(), id.c_str(), "webkit", nullptr));
    GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                     "base-cache-directory", cache.get(), nullptr)));
    apply_proxy(manager.get());
    return GObjectPtr<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace murmelix::shell
