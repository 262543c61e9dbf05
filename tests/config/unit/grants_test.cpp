// The allowed grants of the capability, key by key, against the authority the program builds:
// every key with its copies of the grant triple and their scope ids, and the agreement of the
// granted commands with the permissions of the catalogue that they stand for.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/app_context.hpp"

namespace murmelix::config {
namespace {

const PermissionAuthority& authority() {
    static const auto built = build_app_context({}, RunMode::Development);
    EXPECT_TRUE(built.has_value()) << built.error();
    return built->authority;
}

// One character per copy of the triple: '-' without scope id, a digit for its scope id.
struct KeyFamily {
    const char* prefix;
    std::vector<const char*> commands;
    const char* copies;
};

std::map<std::string, std::string> expected_grants() {
    const std::vector<KeyFamily> families = {
        {"plugin:app|",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "shell_version", "version"},
         "-"},
        {"plugin:dialog|", {"ask", "confirm", "message"}, "-"},
        {"plugin:dialog|", {"open", "save"}, "--"},
        {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}, "-"},
        {"plugin:fs|",
         {"copy_file", "create", "fstat", "ftruncate", "lstat", "open", "read", "remove", "rename",
          "scope-app-index", "scope-app-recursive", "seek", "stat", "truncate", "unwatch", "watch",
          "write", "write_file"},
         "-"},
        {"plugin:fs|",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file_lines",
          "read_text_file_lines_next"},
         "--"},
        {"plugin:fs|", {"read_text_file"}, "-1-"},
        {"plugin:fs|", {"write_text_file"}, "2-"},
        {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}, "-"},
        {"plugin:menu|",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         "-"},
        {"plugin:path|",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         "-"},
        {"plugin:resources|", {"close"}, "-"},
        {"plugin:tray|",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"},
         "-"},
        {"plugin:updater|", {"check", "download", "download_and_install", "install"}, "-"},
        {"plugin:webview|",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         "-"},
        {"plugin:window|", {"close", "minimize", "start_dragging", "toggle_maximize"}, "-"},
        {"plugin:window|",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"},
         "--"},
    };
    std::map<std::string, std::string> out;
    for (const auto& f : families)
        for (const char* c : f.commands)
            EXPECT_TRUE(out.emplace(f.prefix + std::string(c), f.copies).second) << c;
    return out;
}

// The copies of a key's list in the same notation, checking that the three grants of each copy
// share their scope id.
std::string copies_of(const std::vector<CommandGrant>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); i += 3) {
        const auto id = list[i].scope_id;
        for (std::size_t j = i; j < i + 3 && j < list.size(); ++j) EXPECT_EQ(list[j].scope_id, id);
        out += id ? static_cast<char>('0' + *id) : '-';
    }
    return out;
}

TEST(ConfigGrants, EveryKeyWithItsTriplesAndScopeIds) {
    const auto expected = expected_grants();
    std::map<std::string, std::string> actual;
    std::size_t grants = 0;
    for (const auto& [key, list] : authority().allowed) {
        EXPECT_EQ(list.size() % 3, 0u) << key;
        actual[key] = copies_of(list);
        grants += list.size();
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.size(), 127u);
    EXPECT_EQ(grants, 164u * 3);
    EXPECT_TRUE(authority().denied.empty());
}

// The key that follows `first` in the map's order.
template <class Map>
std::string next_key(const Map& map, const std::string& first) {
    auto it = map.find(first);
    if (it == map.end() || std::next(it) == map.end()) return "nothing after " + first;
    return std::next(it)->first;
}

TEST(ConfigGrants, KeyOrderOfTheMap) {
    const auto& allowed = authority().allowed;
    EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(allowed.rbegin()->first, "plugin:window|toggle_maximize");
    // Underscore sorts before lower-case letters, a key before its longer extensions.
    const std::vector<std::pair<const char*, const char*>> neighbours = {
        {"plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"},
        {"plugin:menu|remove", "plugin:menu|remove_at"},
        {"plugin:menu|is_enabled", "plugin:menu|items"},
        {"plugin:fs|rename", "plugin:fs|scope-app-index"},
        {"plugin:fs|read_text_file", "plugin:fs|read_text_file_lines"},
        {"plugin:tray|set_icon", "plugin:tray|set_icon_as_template"},
        {"plugin:path|resolve", "plugin:path|resolve_directory"},
    };
    for (const auto& [first, second] : neighbours) EXPECT_EQ(next_key(allowed, first), second);
}

TEST(ConfigGrants, KeysWithoutGrants) {
    for (const char* key :
         {"plugin:fs|size", "plugin:fs|scope", "plugin:fs|read-all", "plugin:menu|set_title",
          "plugin:tray|set_text", "plugin:tray|get", "plugin:webview|set_webview_size",
          "plugin:window|maximize", "plugin:window|set_title", "plugin:log|log",
          "plugin:app|set_app_theme", "plugin:image|from_file", "plugin:core|default"})
        EXPECT_EQ(authority().grants(key), nullptr) << key;
}

// The commands of the named permissions and groups of a manifest (groups expanded).
std::multiset<std::string> commands_of(const PermissionManifest& m,
                                       const std::vector<std::string>& names) {
    std::multiset<std::string> out;
    for (const auto& name : names) {
        if (auto g = m.groups.find(name); g != m.groups.end()) {
            out.merge(commands_of(m, g->second.members));
            continue;
        }
        auto e = m.permissions.find(name);
        EXPECT_NE(e, m.permissions.end()) << name;
        if (e != m.permissions.end())
            out.insert(e->second.commands_allowed.begin(), e->second.commands_allowed.end());
    }
    return out;
}

// How many unscoped triples each key of a plugin holds.
std::multiset<std::string> unscoped_triples(std::string_view plugin) {
    std::multiset<std::string> out;
    const std::string prefix = "plugin:" + std::string(plugin) + "|";
    for (const auto& [key, list] : authority().allowed) {
        if (!key.starts_with(prefix)) continue;
        for (std::size_t i = 0; i < list.size(); i += 3)
            if (!list[i].scope_id) out.insert(key.substr(prefix.size()));
    }
    return out;
}

// The grants stand for permissions of the catalogue: one unscoped triple per permission that
// the capability names and that allows the command.
TEST(ConfigGrants, AgreeWithTheCataloguePermissionsTheyStandFor) {
    using V = std::vector<std::string>;
    struct Case {
        const char* catalogue_key;
        const char* plugin;
        V names;
    };
    const std::vector<Case> cases = {
        {"core:app", "app", {"default"}},
        {"core:event", "event", {"default"}},
        {"core:image", "image", {"default"}},
        {"core:menu", "menu", {"default"}},
        {"core:path", "path", {"default"}},
        {"core:resources", "resources", {"default"}},
        {"core:tray", "tray", {"default"}},
        {"core:webview", "webview", {"default"}},
        // The capability names the window default group twice.
        {"core:window",
         "window",
         {"default", "default", "allow-close", "allow-minimize", "allow-start-dragging",
          "allow-toggle-maximize"}},
        {"dialog", "dialog", {"default", "allow-open", "allow-save"}},
        {"updater", "updater", {"default"}},
        {"fs",
         "fs",
         {"read-all", "write-all", "create-app-specific-dirs", "read-app-specific-dirs-recursive"}},
        {"log", "log", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalogue_key);
        const auto* m = authority().manifest(c.catalogue_key);
        ASSERT_NE(m, nullptr);
        V names;
        for (const auto& n : c.names)
            if (n == "default")
                names.insert(names.end(), m->default_group->members.begin(),
                             m->default_group->members.end());
            else
                names.push_back(n);
        EXPECT_EQ(unscoped_triples(c.plugin), commands_of(*m, names));
    }
}

TEST(ConfigGrants, ScopedTriplesOfTheTextFileCommands) {
    const auto& a = authority();
    struct Case {
        const char* key;
        std::size_t records;
        std::size_t first_scoped;  // 1-based record number
        std::uint64_t scope_id;
    };
    for (const auto& c : std::vector<Case>{{"plugin:fs|read_text_file", 9, 4, 1},
                                           {"plugin:fs|write_text_file", 6, 1, 2}}) {
        SCOPED_TRACE(c.key);
        const auto* list = a.grants(c.key);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), c.records);
        for (std::size_t i = 0; i < list->size(); ++i) {
            const bool scoped = i + 1 >= c.first_scoped && i + 1 < c.first_scoped + 3;
            EXPECT_EQ((*list)[i].scope_id, scoped ? std::optional(c.scope_id) : std::nullopt) << i;
        }
        ASSERT_NE(a.command_scope(c.scope_id), nullptr);
    }
    // A permitted page selects every grant of its origin: three of the nine carry scope 1.
    auto read = a.check({"plugin:fs|read_text_file", "main", "main", "http://localhost:5175/"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->grants.size(), 3u);
    auto remote = a.check({"plugin:fs|read_text_file", "main", "main", "http://127.0.0.1:8001/x"});
    ASSERT_TRUE(remote) << remote.error();
    ASSERT_EQ(remote->grants.size(), 3u);
    EXPECT_EQ(remote->grants[1]->scope_id, std::optional<std::uint64_t>(1));
    EXPECT_FALSE(remote->grants[0]->scope_id || remote->grants[2]->scope_id);
    std::set<std::uint64_t> ids;
    for (const auto& [key, list] : a.allowed)
        for (const auto& g : list)
            if (g.scope_id) ids.insert(*g.scope_id);
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2}));
}

TEST(ConfigGrants, MenuTrayImageAndPathCalls) {
    struct Case {
        const char* command;
        const char* window;
        const char* origin;
        std::vector<std::size_t> selected;  // positions in the list, 1-based; empty: refused
    };
    const std::vector<Case> cases = {
        {"plugin:menu|popup", "main", "http://localhost:5175/", {1}},
        {"plugin:menu|popup", "main", "http://127.0.0.1:8001/", {2}},
        {"plugin:menu|popup", "main", "http://localhost:8001/editor", {3}},
        {"plugin:menu|popup", "other", "http://localhost:5175/", {}},
        {"plugin:menu|popup", "main", "http://localhost:8002/", {}},
        {"plugin:tray|set_title", "main", "http://localhost:5175/", {1}},
        {"plugin:image|from_path", "main", "http://127.0.0.1:8001/", {2}},
        {"plugin:image|from_path", "main", "https://127.0.0.1:8001/", {}},
        {"plugin:image|from_path", "mainly", "http://127.0.0.1:8001/", {}},
        {"plugin:path|resolve_directory", "main", "murmelix://localhost/", {1}},
        {"plugin:fs|exists", "main", "http://localhost:8001/", {3, 6}},
        {"plugin:fs|size", "main", "http://localhost:5175/", {}},
        {"plugin:fs|write_file", "settings", "http://localhost:5175/", {}},
        {"plugin:fs|write_file", "main", "http://127.0.0.1:8000/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.window + " " + c.origin);
        auto result = authority().check({c.command, c.window, c.window, c.origin});
        if (c.selected.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        const auto& list = *authority().grants(c.command);
        std::vector<std::size_t> positions;
        for (const auto* g : result->grants)
            positions.push_back(static_cast<std::size_t>(g - list.data()) + 1);
        EXPECT_EQ(positions, c.selected);
    }
}

}  // namespace
}  // namespace murmelix::config
