// The access check and the grant tables, against the authority the program builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_context.hpp"

namespace murmelix::config {
namespace {

// The static is built on the first call and shared by the tests of this file, so they must leave
// it unchanged. The streamed error() is evaluated only when the check fails, so it is not read
// from a context that was built.
const AppContext& context() {
    static const auto built = build_app_context({}, RunMode::Development);
    EXPECT_TRUE(built.has_value()) << built.error();
    return *built;
}
// The reference reaches into the static context, so addresses of grants taken through it hold for
// the whole run. positions() and the pattern test below depend on that.
const PermissionAuthority& authority() { return context().authority; }

// Which grants of the list were selected, as positions in the list (1-based).
std::vector<std::size_t> positions(const AccessGrant& grant,
                                   const std::vector<CommandGrant>& list) {
    std::vector<std::size_t> out;
    // The subtraction only has meaning while g points into the storage of list itself, so the
    // caller must pass the very list the check selected from, not a copy. A pointer to list[1]
    // gives 1 + 1 = 2.
    for (const auto* g : grant.grants) out.push_back(static_cast<std::size_t>(g - list.data()) + 1);
    return out;
}

// One request and the grants it must select. The order in selected counts, because it is compared
// as a vector with what positions() returns.
struct Case {
    const char* name;
    const char* command;
    const char* window;
    const char* origin;
    std::uint16_t backend_port;
    std::vector<std::size_t> selected;  // empty: refused
};

TEST(ConfigAuthority, AccessCheckTable) {
    const std::vector<Case> cases = {
        {"remote 127.0.0.1 with path, query, fragment",
         "plugin:window|close",
         "main",
         "http://127.0.0.1:8001/editor?tab=2#top",
         8001,
         {2}},
        {"local development origin",
         "plugin:window|close",
         "main",
         "http://localhost:5175/any/page",
         8001,
         {1}},
        {"local origin header without path",
         "plugin:window|close",
         "main",
         "http://localhost:5175",
         8001,
         {1}},
        {"own protocol origin", "plugin:window|close", "main", "murmelix://localhost", 8001, {1}},
        {"remote localhost", "plugin:window|close", "main", "http://localhost:8001/", 8001, {3}},
        {"other port of 127.0.0.1",
         "plugin:window|close",
         "main",
         "http://127.0.0.1:8002/",
         8001,
         {}},
        {"other port of localhost",
         "plugin:webview|webview_size",
         "main",
         "http://localhost:8002/",
         8001,
         {}},
        {"https is another scheme",
         "plugin:webview|webview_size",
         "main",
         "https://localhost:8001/",
         8001,
         {}},
        {"127.0.0.1 on the development port is not local",
         "plugin:window|close",
         "main",
         "http://127.0.0.1:5175/",
         8001,
         {}},
        {"other window", "plugin:window|close", "settings", "http://localhost:5175/", 8001, {}},
        {"label beginning with main",
         "plugin:event|emit",
         "main2",
         "http://localhost:8001/",
         8001,
         {}},
        {"set_title has no grant",
         "plugin:window|set_title",
         "main",
         "http://localhost:5175/",
         8001,
         {}},
        {"maximize has no grant",
         "plugin:window|maximize",
         "main",
         "http://localhost:5175/",
         8001,
         {}},
        {"default window icon has no grant",
         "plugin:app|default_window_icon",
         "main",
         "http://localhost:5175/",
         8001,
         {}},
        {"log has no grant", "plugin:log|log", "main", "http://localhost:5175/", 8001, {}},
        {"unknown plugin", "plugin:nothing|here", "main", "http://localhost:5175/", 8001, {}},
        {"opaque origin", "plugin:window|close", "main", "null", 8001, {}},
        {"window query, both copies of the triple",
         "plugin:window|title",
         "main",
         "http://localhost:5175/",
         8001,
         {1, 4}},
        {"dialog open from remote, both copies",
         "plugin:dialog|open",
         "main",
         "http://127.0.0.1:8001/",
         8001,
         {2, 5}},
        {"updater check from the backend page",
         "plugin:updater|check",
         "main",
         "http://127.0.0.1:8001/editor?tab=2",
         8001,
         {2}},
        {"updater check from another scheme",
         "plugin:updater|check",
         "main",
         "https://127.0.0.1:8001/",
         8001,
         {}},
        // The remote grants name port 8001 only, whatever port the backend runs on.
        {"backend on another port reaches no operation",
         "plugin:window|close",
         "main",
         "http://127.0.0.1:9000/",
         9000,
         {}},
    };
    for (const auto& c : cases) {
        // The ASSERT lines below end the whole test at the first failure, and the trace tells
        // which row it was.
        SCOPED_TRACE(c.name);
        // The label goes in twice, as the second and the third field of the request, so no row
        // here tests a window and a webview with different labels.
        auto result = authority().check({c.command, c.window, c.window, c.origin, c.backend_port});
        // A refusal has the same text whatever the cause: unknown plugin, missing grant, wrong
        // window, wrong origin or wrong port. A row therefore can't tell one cause from another.
        if (c.selected.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_FALSE(result->application_command);
            // grants() returns null for a command without grants, as the catalogue test below
            // shows for set_app_theme. It is dereferenced only here, after the check has granted
            // the command.
            EXPECT_EQ(positions(*result, *authority().grants(c.command)), c.selected);
        }
    }
}

TEST(ConfigAuthority, ApplicationCommandsOnlyFromTheInterface) {
    struct AppCase {
        const char* window;
        const char* origin;
        std::uint16_t port;
        bool allowed;
    };
    // For an application command the port in the request decides: the page on 8123 passes when the
    // backend port is 8123, and the page on 8001 is then refused. Plugin commands differ, since
    // the table above refuses the page on 9000 even with backend port 9000.
    const std::vector<AppCase> cases = {
        {"main", "http://localhost:5175/", 8001, true},
        {"main", "http://127.0.0.1:8001/", 8001, true},
        {"main", "http://localhost:8001", 8001, true},
        {"main", "http://127.0.0.1:8123/", 8123, true},
        {"main", "http://127.0.0.1:8001/", 8123, false},
        {"main", "http://127.0.0.1:8002/", 8001, false},
        {"main", "https://127.0.0.1:8001/", 8001, false},
        {"main", "http://example.com/", 8001, false},
        {"main", "http://192.168.1.2:8001/", 8001, false},
        {"main", "null", 8001, false},
        {"other", "http://localhost:5175/", 8001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.origin);
        auto result = authority().check({"write_autosave", c.window, c.window, c.origin, c.port});
        // This must stop the test on a mismatch, because the branches below read the value or the
        // error according to c.allowed, and only one of the two exists.
        ASSERT_EQ(result.has_value(), c.allowed);
        if (c.allowed)
            EXPECT_TRUE(result->application_command);
        else
            EXPECT_EQ(result.error(), "Command write_autosave not allowed by ACL");
    }
}

TEST(ConfigAuthority, ChannelFetchIsNeverRefused) {
    // Pins the length of the constant, so an edit that adds or drops a character fails here.
    EXPECT_EQ(kChannelFetchCommand.size(), 30u);
    // The foreign origin, the opaque origin "null" and the window "other" are each refused for
    // write_autosave above, yet all six combinations must pass for this command.
    for (const char* origin : {"http://localhost:5175/", "http://example.com/", "null"}) {
        for (const char* window : {"main", "other"}) {
            auto result = authority().check({kChannelFetchCommand, window, window, origin, 8001});
            EXPECT_TRUE(result.has_value()) << origin << " " << window;
        }
    }
}

TEST(ConfigAuthority, EveryGrantIsTheTripleWithOwnPatterns) {
    // Holds the address of every window pattern seen in any list. All grants live in one static
    // context at the same time, so an address that turns up twice means that two grants share a
    // pattern object.
    std::set<const void*> patterns;
    for (const auto& [key, list] : authority().allowed) {
        SCOPED_TRACE(key);
        // A list may hold several copies of the triple: six grants are two copies. Without this
        // the i % 3 arithmetic below would not line up with the copies.
        ASSERT_EQ(list.size() % 3, 0u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& g = list[i];
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_TRUE(g.webviews.empty());
            // i - i % 3 is the index of the first grant in the same copy. For i = 5 it is 5 - 2 =
            // 3, so the sixth grant is compared with the head of the second copy.
            EXPECT_EQ(g.scope_id, list[i - i % 3].scope_id);  // one scope id per copy
            EXPECT_TRUE(patterns.insert(&g.windows[0]).second);
            if (i % 3 == 0) {
                EXPECT_TRUE(std::holds_alternative<LocalOrigin>(g.origin));
            } else {
                // std::get throws when the variant holds another alternative, so the test has to
                // stop here first.
                ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(g.origin));
                EXPECT_EQ(std::get<RemoteOrigin>(g.origin).pattern.text(),
                          i % 3 == 1 ? "http://127.0.0.1:8001" : "http://localhost:8001");
            }
        }
    }
}

// A command's name with every underscore written as a hyphen.
std::string stem(std::string command) {
    // The parameter is a copy, so the caller's name keeps its underscores: set_app_theme comes
    // back as set-app-theme.
    std::ranges::replace(command, '_', '-');
    return command;
}

TEST(ConfigAuthority, CatalogueOfThisBuild) {
    const auto& a = authority();
    // Every catalogue entry but `fs` follows the allow-/deny- rule.
    const std::map<std::string, std::size_t> sizes = {
        {"core", 0},          {"core:app", 28},     {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 22},
        {"core:webview", 36}, {"core:window", 152}, {"dialog", 10},        {"log", 2},
        {"updater", 8}};
    // The table has 13 keys and fs is the one extra, which makes 14 manifests.
    EXPECT_EQ(a.catalogue.size(), sizes.size() + 1);
    EXPECT_NE(a.manifest("fs"), nullptr);
    for (const auto& [key, size] : sizes) {
        SCOPED_TRACE(key);
        const auto* m = a.manifest(key);
        ASSERT_NE(m, nullptr);
        // The sizes count both halves of the allow and deny pairs, so the 28 of core:app are 14
        // commands.
        EXPECT_EQ(m->permissions.size(), size);
        ASSERT_TRUE(m->default_group.has_value());
        EXPECT_EQ(m->default_group->identifier, "default");
        EXPECT_EQ(m->default_group->description, "");
        EXPECT_TRUE(m->groups.empty());
        EXPECT_FALSE(m->global_scope_schema.has_value());
        for (const auto& [id, entry] : m->permissions) {
            EXPECT_EQ(id, entry.identifier);
            EXPECT_FALSE(entry.description || entry.scope_allow || entry.scope_deny ||
                         entry.platforms || entry.version);
            // Each entry names exactly one command, allowed or denied by its prefix.
            const bool allow = id.starts_with("allow-");
            EXPECT_EQ(entry.commands_allowed.size(), allow ? 1u : 0u) << id;
            EXPECT_EQ(entry.commands_denied.size(), allow ? 0u : 1u) << id;
            const auto& named = allow ? entry.commands_allowed : entry.commands_denied;
            // The size checks above don't stop the test, so the size is tested again before
            // named[0] is read.
            if (named.size() == 1) {
                EXPECT_EQ(id, (allow ? "allow-" : "deny-") + stem(named[0]));
            }
        }
    }
    // Every allow- entry sorts before every deny- entry.
    const auto& app = a.manifest("core:app")->permissions;
    EXPECT_EQ(app.begin()->first, "allow-app-hide");
    // With 14 allow- entries at offsets 0 to 13, offset 14 is the first deny- entry.
    EXPECT_EQ(std::next(app.begin(), 14)->first, "deny-app-hide");

    using V = std::vector<std::string>;
    // Members are compared in their stored order, which is not sorted. Those of core carry a full
    // key because they point into other manifests, while the groups below use bare identifiers of
    // their own manifest.
    EXPECT_EQ(a.manifest("core")->default_group->members,
              (V{"core:path:default", "core:event:default", "core:window:default",
                 "core:webview:default", "core:app:default", "core:image:default",
                 "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(a.manifest("core:app")->default_group->members,
              (V{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                 "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}));
    EXPECT_EQ(a.manifest("dialog")->default_group->members,
              (V{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
    EXPECT_EQ(a.manifest("updater")->default_group->members,
              (V{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));

    // permission() takes the identifier with the manifest key in front, as here, or bare, as for
    // deny-listen below.
    const auto* emit_to = a.permission("core:event", "core:event:allow-emit-to");
    ASSERT_NE(emit_to, nullptr);
    EXPECT_EQ(emit_to->commands_allowed, V{"emit_to"});
    const auto* deny_listen = a.permission("core:event", "deny-listen");
    ASSERT_NE(deny_listen, nullptr);
    EXPECT_TRUE(deny_listen->commands_allowed.empty());
    EXPECT_EQ(deny_listen->commands_denied, V{"listen"});
    EXPECT_EQ(a.permission("core:app", "allow-set-app-theme")->commands_allowed,
              V{"set_app_theme"});
    // A permission in the catalogue is not yet a grant: allow-set-app-theme exists, but the
    // command has no list at all, and that shows as null and not as an empty list.
    EXPECT_EQ(a.grants("plugin:app|set_app_theme"), nullptr);
    EXPECT_EQ(a.permission("dialog", "allow-close"), nullptr);
}

TEST(ConfigAuthority, Scopes) {
    const auto& a = authority();
    // Each scope value must be a JSON value of size one with the key path. at() throws if that key
    // is missing, which fails the test.
    const auto paths = [](const std::vector<nlohmann::json>& values) {
        std::vector<std::string> out;
        for (const auto& v : values) {
            EXPECT_EQ(v.size(), 1u);
            out.push_back(v.at("path").get<std::string>());
        }
        return out;
    };
    using V = std::vector<std::string>;
    ASSERT_NE(a.command_scope(1), nullptr);
    EXPECT_EQ(paths(a.command_scope(1)->allow), (V{"$HOME/**", "$APPDATA/**", "$RESOURCE/**"}));
    EXPECT_EQ(paths(a.command_scope(2)->allow), (V{"$HOME/**", "$APPDATA/**"}));
    EXPECT_TRUE(a.command_scope(1)->deny.empty());
    EXPECT_EQ(a.command_scope(3), nullptr);
    const auto* fs = a.global_scope("fs");
    ASSERT_NE(fs, nullptr);
    const auto global = paths(fs->allow);
    // The size must be settled before the iterators are moved by ten in the next check.
    ASSERT_EQ(global.size(), 20u);
    EXPECT_EQ(V(global.begin(), global.begin() + 10), V(global.begin() + 10, global.end()));
    // Equal halves alone would also allow repeats within a half. Ten distinct paths among twenty
    // values show that each occurs exactly twice.
    EXPECT_EQ(std::set<std::string>(global.begin(), global.end()).size(), 10u);
    // The store for scope 1 has to exist even though it is empty; for scope 2 only its existence
    // is checked.
    ASSERT_NE(a.command_scope_store(1), nullptr);
    EXPECT_TRUE(a.command_scope_store(1)->empty());
    EXPECT_NE(a.command_scope_store(2), nullptr);
}

TEST(ConfigAuthority, CommandTexts) {
    EXPECT_EQ(not_allowed_text("plugin:window|close"),
              "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(plugin_not_found_text("nothing"), "plugin nothing not found");
    EXPECT_EQ(command_not_found_text("plugin:app|nothing"), "Command plugin:app|nothing not found");
    // The core: prefix of a manifest key does not appear in the command, while a key without it,
    // such as dialog, is used as it stands.
    EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
    EXPECT_EQ(command_key("dialog", "ask"), "plugin:dialog|ask");
    // Splitting gives the plugin name as it appears in the command, window and not core:window.
    // The two inputs refused below lack the separator or the plugin: prefix as well.
    auto split = split_plugin_command("plugin:window|close");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->plugin, "window");
    EXPECT_EQ(split->operation, "close");
    EXPECT_FALSE(split_plugin_command("plugin:window"));
    EXPECT_FALSE(split_plugin_command("read_autosave"));
}

}  // namespace
}  // namespace murmelix::config
