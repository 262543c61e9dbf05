// The web view's proxy plan from the environment: loopback hosts are always left out, every
// other host keeps the proxy the variables name, and no variable leaves the system's settings.
#include "shell/web/web_proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace murmelix::shell {
namespace {

using Env = std::map<std::string, std::string>;

// Looks names up in the map, so each case sees only its own variables. An empty value comes back
// as nullopt just like a missing name, so the "empty values" case reaches proxy_plan as if no
// variable were set.
ProxyPlan plan_of(const Env& env) {
    return proxy_plan([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end() || it->second.empty()) return std::nullopt;
        return it->second;
    });
}

TEST(WebProxy, LoopbackIsNeverProxied) {
    struct Case {
        const char* name;
        Env env;
        bool custom;
        std::optional<std::string> default_proxy;
        std::vector<std::pair<std::string, std::string>> per_scheme;
        std::vector<std::string> extra_ignored;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, false, std::nullopt, {}, {}},
        {"empty values", {{"http_proxy", ""}}, false, std::nullopt, {}, {}},
        {"http only",
         {{"http_proxy", "http://proxy:3128"}},
         true,
         std::nullopt,
         {{"http", "http://proxy:3128"}},
         {}},
        {"upper case",
         {{"HTTPS_PROXY", "http://p:1"}},
         true,
         std::nullopt,
         {{"https", "http://p:1"}},
         {}},
        {"lower case wins",
         {{"http_proxy", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}},
         true,
         std::nullopt,
         {{"http", "http://a:1"}},
         {}},
        {"all_proxy", {{"all_proxy", "socks5://s:9"}}, true, "socks5://s:9", {}, {}},
        {"no_proxy entries",
         {{"http_proxy", "http://p:1"}, {"no_proxy", " intranet , .corp.example,,10.0.0.0/8"}},
         true,
         std::nullopt,
         {{"http", "http://p:1"}},
         {"intranet", "*.corp.example", "10.0.0.0/8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyPlan plan = plan_of(c.env);
        EXPECT_EQ(plan.custom, c.custom);
        EXPECT_EQ(plan.default_proxy, c.default_proxy);
        EXPECT_EQ(plan.per_scheme, c.per_scheme);
        // The three loopback entries are expected even when custom is false. Vector equality
        // compares order too, so they must come before the entries taken from no_proxy.
        std::vector<std::string> ignored = {"localhost", "127.0.0.0/8", "::1"};
        ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
        EXPECT_EQ(plan.ignore_hosts, ignored);
    }
}

}  // namespace
}  // namespace murmelix::shell
