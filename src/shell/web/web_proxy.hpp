// The web view's proxy settings from the user's environment: loads of loopback hosts never go
// through a proxy (the backend's pages on 127.0.0.1 must load even when the user's proxy does not
// exempt loopback); every other load keeps the proxy that http_proxy, https_proxy, all_proxy and
// no_proxy name. Without those variables the system's settings apply. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmelix::shell {

struct ProxyPlan {
    // False: WebKit's default (the system's proxy settings).
    bool custom = false;
    std::optional<std::string> default_proxy;                     // all_proxy
    std::vector<std::pair<std::string, std::string>> per_scheme;  // ("http", uri), ("https", uri)
    std::vector<std::string> ignore_hosts;                        // loopback first, then no_proxy
};

// `getenv` looks a variable up (lower-case names win over upper-case ones); nullopt when unset
// or empty.
ProxyPlan proxy_plan(const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace murmelix::shell
