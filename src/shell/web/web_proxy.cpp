/*
 * Works out a ProxyPlan from variables read through the lookup it is given, so it never touches
 * the environment itself. The proxies come first, because no_proxy is read only once one of them
 * is set.
 */
#include "shell/web/web_proxy.hpp"

#include <string_view>

#include "support/io/http.hpp"

namespace murmelix::shell {

namespace {

// The upper-case name is looked up only when the lower-case one gives nothing.
std::optional<std::string> either(
    const std::function<std::optional<std::string>(const char*)>& getenv, const char* lower,
    const char* upper) {
    if (auto v = getenv(lower)) return v;
    return getenv(upper);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

ProxyPlan proxy_plan(const std::function<std::optional<std::string>(const char*)>& getenv) {
    ProxyPlan plan;
    plan.default_proxy = either(getenv, "all_proxy", "ALL_PROXY");
    if (auto http = either(getenv, "http_proxy", "HTTP_PROXY"))
        plan.per_scheme.emplace_back("http", *http);
    if (auto https = either(getenv, "https_proxy", "HTTPS_PROXY"))
        plan.per_scheme.emplace_back("https", *https);
    plan.custom = plan.default_proxy || !plan.per_scheme.empty();
    plan.ignore_hosts.assign(std::begin(support::http::kLoopbackHosts),
                             std::end(support::http::kLoopbackHosts));
    // no_proxy alone doesn't make a plan custom.
    if (!plan.custom) return plan;
    if (auto no_proxy = either(getenv, "no_proxy", "NO_PROXY")) {
        std::string_view rest = *no_proxy;
        // Each pass cuts off one entry, and the last, which has no comma, empties `rest`. "a.org,
        // .b.org,," adds "a.org" and "*.b.org"; the empty pieces are skipped.
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view entry = trimmed(rest.substr(0, comma));
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            if (entry.empty()) continue;
            // ".example.com" names the domain's hosts, which WebKit writes "*.example.com".
            plan.ignore_hosts.push_back(entry.starts_with('.') ? "*" + std::string(entry)
                                                               : std::string(entry));
        }
    }
    return plan;
}

}  // namespace murmelix::shell
