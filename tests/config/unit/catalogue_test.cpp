// The permission catalogue against the authority the program builds: counts, map order,
// default groups, the file-system bundles, directory scopes and groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_context.hpp"

namespace murmelix::config {
namespace {

using V = std::vector<std::string>;

// Built once, on first use, and kept until the program ends, so the references and pointers that
// the helpers below hand out stay valid between tests. No run mode is passed here, unlike in the
// authority tests.
const PermissionAuthority& authority() {
    static const auto built = build_app_context({});
    EXPECT_TRUE(built.has_value()) << built.error();
    return built->authority;
}

// An unknown key is recorded as a failure but doesn't stop the caller, which gets an empty
// manifest to go on with. That fallback is static because the function returns a reference.
const PermissionManifest& manifest(std::string_view key) {
    const auto* m = authority().manifest(key);
    EXPECT_NE(m, nullptr) << key;
    static const PermissionManifest empty;
    return m ? *m : empty;
}

// The result follows the order of the map, so an index into it is a sorted position.
// CountsAndMapOrder relies on this.
V identifiers(const PermissionManifest& m) {
    V out;
    for (const auto& [id, entry] : m.permissions) out.push_back(id);
    return out;
}

V group_identifiers(const PermissionManifest& m) {
    V out;
    for (const auto& [id, group] : m.groups) out.push_back(id);
    return out;
}

// An entry without scope_allow and one with an empty list both give an empty result. Where the
// difference matters, as in FileSystemBundles, the optional has to be tested directly.
V scope_paths(const PermissionEntry& e) {
    V out;
    if (!e.scope_allow) return out;
    for (const auto& v : *e.scope_allow) {
        EXPECT_EQ(v.size(), 1u);
        // at() throws when the key path is missing, and get() throws when its value is not a
        // string, so a malformed value fails the running test.
        out.push_back(v.at("path").get<std::string>());
    }
    return out;
}

// Like manifest(), this records a missing entry and returns a static stand-alone one, so the
// checks that follow still have something to read. To expect absence, call permission() itself,
// because this helper would report it as a failure.
const PermissionEntry& entry(std::string_view key, std::string_view id) {
    const auto* e = authority().permission(key, id);
    EXPECT_NE(e, nullptr) << key << " " << id;
    static const PermissionEntry missing;
    return e ? *e : missing;
}

// The key that follows `first` in the map's order.
template <class Map>
std::string next_key(const Map& map, const std::string& first) {
    auto it = map.find(first);
    // The test for end() comes first, since std::next must not be applied to it. The text returned
    // for a missing or last key contains spaces and so matches no expected identifier, and it
    // shows in the failure message which key was the trouble.
    if (it == map.end() || std::next(it) == map.end()) return "nothing after " + first;
    return std::next(it)->first;
}

// Positions (1-based) and neighbours in map order, per catalogue.
TEST(ConfigCatalogue, CountsAndMapOrder) {
    struct Case {
        const char* key;
        std::size_t size;
        std::vector<std::pair<std::size_t, const char*>> at;  // 0: the last
    };
    // Where allow- and deny- entries pair up, the first deny- follows the middle: 152 entries put
    // it at 77. In fs the order is 25 allow-, 1 create-, 27 deny-, 5 read-, then scope, 75 scope-
    // entries and 2 write-, which makes 136. Adding an entry shifts every position after it.
    const std::vector<Case> cases = {
        {"core:window",
         152,
         {{1, "allow-available-monitors"},
          {76, "allow-unminimize"},
          {77, "deny-available-monitors"},
          {0, "deny-unminimize"}}},
        {"core:webview",
         36,
         {{1, "allow-clear-all-browsing-data"},
          {18, "allow-webview-size"},
          {19, "deny-clear-all-browsing-data"},
          {0, "deny-webview-size"}}},
        {"core:menu",
         44,
         {{1, "allow-append"}, {22, "allow-text"}, {23, "deny-append"}, {0, "deny-text"}}},
        {"core:tray",
         22,
         {{1, "allow-get-by-id"},
          {11, "allow-set-visible"},
          {12, "deny-get-by-id"},
          {0, "deny-set-visible"}}},
        {"core:image", 10, {{1, "allow-from-bytes"}, {5, "allow-size"}, {0, "deny-size"}}},
        {"core:path",
         16,
         {{1, "allow-basename"}, {8, "allow-resolve-directory"}, {0, "deny-resolve-directory"}}},
        {"fs",
         136,
         {{1, "allow-copy-file"},
          {25, "allow-write-text-file"},
          {26, "create-app-specific-dirs"},
          {27, "deny-copy-file"},
          {53, "deny-write-text-file"},
          {58, "read-meta"},
          {59, "scope"},
          {60, "scope-app"},
          {134, "scope-video-recursive"},
          {135, "write-all"},
          {0, "write-files"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto ids = identifiers(manifest(c.key));
        // A wrong size must end the test, because the positions below index ids without a bounds
        // check.
        ASSERT_EQ(ids.size(), c.size);
        // Positions count from 1, so 77 reads ids[76], and 0 stands for the last entry.
        for (const auto& [pos, id] : c.at) EXPECT_EQ(pos ? ids[pos - 1] : ids.back(), id) << pos;
    }

    // Consecutive identifiers: a hyphen sorts before letters, a prefix before its extensions.
    const std::vector<std::tuple<const char*, const char*, const char*>> neighbours = {
        {"core:window", "allow-set-max-size", "allow-set-maximizable"},
        {"core:window", "allow-set-size", "allow-set-size-constraints"},
        {"core:window", "allow-set-title", "allow-set-title-bar-style"},
        {"core:window", "allow-create", "allow-current-monitor"},
        {"core:webview", "allow-create-webview", "allow-create-webview-window"},
        {"core:webview", "allow-set-webview-zoom", "allow-webview-close"},
        {"core:menu", "allow-remove", "allow-remove-at"},
        {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
        {"core:menu", "allow-is-enabled", "allow-items"},
        {"core:menu", "allow-set-text", "allow-text"},
        {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
        {"core:tray", "allow-set-temp-dir-path", "allow-set-title"},
        {"fs", "allow-read-text-file", "allow-read-text-file-lines"},
        {"fs", "allow-read-text-file-lines", "allow-read-text-file-lines-next"},
        {"fs", "deny-watch", "deny-webview-data-linux"},
        {"fs", "deny-webview-data-linux", "deny-webview-data-windows"},
        {"fs", "deny-webview-data-windows", "deny-write"},
        {"fs", "scope-app-recursive", "scope-appcache"},
        {"fs", "scope-temp-recursive", "scope-template"},
    };
    // Each pair must be direct neighbours, so an identifier added between the two fails here even
    // if the counts were adjusted. For example, scope-app-recursive comes before scope-appcache
    // because the hyphen sorts before c.
    for (const auto& [key, first, second] : neighbours)
        EXPECT_EQ(next_key(manifest(key).permissions, first), second) << key;
}

TEST(ConfigCatalogue, DefaultGroups) {
    // The member lists are in stored order and are compared as vectors, so moving a member fails
    // as much as dropping one. The fs group mixes kinds: its first two members are permissions and
    // deny-default is a group.
    const std::map<std::string, V> expected = {
        {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                         "allow-inner-position",     "allow-outer-position",
                         "allow-inner-size",         "allow-outer-size",
                         "allow-is-fullscreen",      "allow-is-minimized",
                         "allow-is-maximized",       "allow-is-focused",
                         "allow-is-decorated",       "allow-is-resizable",
                         "allow-is-maximizable",     "allow-is-minimizable",
                         "allow-is-closable",        "allow-is-visible",
                         "allow-is-enabled",         "allow-title",
                         "allow-current-monitor",    "allow-primary-monitor",
                         "allow-monitor-from-point", "allow-available-monitors",
                         "allow-cursor-position",    "allow-theme",
                         "allow-is-always-on-top",   "allow-internal-toggle-maximize"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:menu",
         {"allow-new",
          "allow-append",
          "allow-prepend",
          "allow-insert",
          "allow-remove",
          "allow-remove-at",
          "allow-items",
          "allow-get",
          "allow-popup",
          "allow-create-default",
          "allow-set-as-app-menu",
          "allow-set-as-window-menu",
          "allow-text",
          "allow-set-text",
          "allow-is-enabled",
          "allow-set-enabled",
          "allow-set-accelerator",
          "allow-set-as-windows-menu-for-nsapp",
          "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked",
          "allow-set-checked",
          "allow-set-icon"}},
        {"core:tray",
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
        {"core:image",
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:path",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
    };
    for (const auto& [key, members] : expected) {
        SCOPED_TRACE(key);
        const auto& m = manifest(key);
        // The optional has to hold a value before the lines below reach through it.
        ASSERT_TRUE(m.default_group);
        EXPECT_EQ(m.default_group->identifier, "default");
        EXPECT_EQ(m.default_group->description, "");
        EXPECT_EQ(m.default_group->members, members);
        // The default group lives in its own field, so a search in groups must not find it.
        EXPECT_FALSE(m.groups.contains("default"));
        EXPECT_FALSE(m.global_scope_schema);
        // Of the manifests in this table only fs has named groups; FileSystemGroups checks them.
        if (key != "fs") {
            EXPECT_TRUE(m.groups.empty());
        }
    }
    // Menu and tray: every allow- entry is a member.
    for (const char* key : {"core:menu", "core:tray", "core:image", "core:path"}) {
        const auto& m = manifest(key);
        // Sets are compared here because the default group has an order of its own, while the
        // identifiers come sorted. The check covers image and path too, and it fails when a new
        // allow- entry is left out of the default group.
        std::set<std::string> allows;
        for (const auto& id : identifiers(m))
            if (id.starts_with("allow-")) allows.insert(id);
        const auto& members = m.default_group->members;
        EXPECT_EQ(allows, std::set<std::string>(members.begin(), members.end())) << key;
    }
}

// Every member of every default group exists where it points; the core group's members are
// the default groups of the core plugins.
TEST(ConfigCatalogue, DefaultGroupMembersExist) {
    const auto& a = authority();
    ASSERT_EQ(a.catalogue.size(), 14u);
    for (const auto& member : a.manifest("core")->default_group->members) {
        // The suffix must be there before it is cut off, otherwise the key below would lose eight
        // characters of something else.
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // ":default" has 8 characters, so core:path:default, with 17, leaves the 9 of core:path.
        const auto key = member.substr(0, member.size() - 8);
        const auto* m = a.manifest(key);
        ASSERT_NE(m, nullptr) << member;
        EXPECT_TRUE(m->default_group) << member;
    }
    for (const auto& [key, m] : a.catalogue) {
        // The members of core name other manifests and were followed above. Looked up inside core
        // itself they would not be found, as it has no permissions and no groups.
        if (key == "core") continue;
        // A member may be a permission or a group of the same manifest. The deny-default member of
        // fs is found only among the groups.
        for (const auto& member : m.default_group->members)
            EXPECT_TRUE(m.permissions.contains(member) || m.groups.contains(member))
                << key << " " << member;
    }
}

TEST(ConfigCatalogue, LookupsOfLookAlikeEntries) {
    struct Case {
        const char* key;
        const char* id;
        V allowed;
        V denied;
    };
    // The pairs differ by a prefix or a suffix, such as remove and remove-at or title and
    // set-title, so a lookup that matched only part of an identifier would return the wrong
    // command. Some rows put the manifest key in front of the identifier, which must lead to the
    // same kind of entry.
    const std::vector<Case> cases = {
        {"core:window", "allow-maximize", {"maximize"}, {}},
        {"core:window", "deny-maximize", {}, {"maximize"}},
        {"core:window", "allow-set-size", {"set_size"}, {}},
        {"core:window", "allow-set-size-constraints", {"set_size_constraints"}, {}},
        {"core:window", "allow-toggle-maximize", {"toggle_maximize"}, {}},
        {"core:window", "allow-internal-toggle-maximize", {"internal_toggle_maximize"}, {}},
        {"core:window", "allow-title", {"title"}, {}},
        {"core:window", "core:window:allow-set-title", {"set_title"}, {}},
        {"core:window", "allow-set-title-bar-style", {"set_title_bar_style"}, {}},
        {"core:webview", "allow-webview-size", {"webview_size"}, {}},
        {"core:webview", "allow-set-webview-size", {"set_webview_size"}, {}},
        {"core:webview", "allow-create-webview", {"create_webview"}, {}},
        {"core:webview", "allow-print", {"print"}, {}},
        {"core:webview", "deny-reparent", {}, {"reparent"}},
        {"core:webview",
         "allow-set-webview-background-color",
         {"set_webview_background_color"},
         {}},
        {"core:menu", "allow-remove", {"remove"}, {}},
        {"core:menu", "allow-remove-at", {"remove_at"}, {}},
        {"core:menu", "allow-text", {"text"}, {}},
        {"core:menu", "allow-set-text", {"set_text"}, {}},
        {"core:menu", "allow-get", {"get"}, {}},
        {"core:menu", "core:menu:allow-set-icon", {"set_icon"}, {}},
        {"core:menu", "deny-set-as-windows-menu-for-nsapp", {}, {"set_as_windows_menu_for_nsapp"}},
        {"core:tray", "allow-get-by-id", {"get_by_id"}, {}},
        {"core:tray", "allow-set-icon", {"set_icon"}, {}},
        {"core:tray", "allow-new", {"new"}, {}},
        {"core:image", "allow-new", {"new"}, {}},
        {"core:image", "allow-from-path", {"from_path"}, {}},
        {"core:path", "allow-is-absolute", {"is_absolute"}, {}},
        {"core:path", "deny-resolve-directory", {}, {"resolve_directory"}},
        {"fs", "allow-remove", {"remove"}, {}},
        {"fs", "fs:deny-remove", {}, {"remove"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.id);
        const auto& e = entry(c.key, c.id);
        EXPECT_EQ(e.commands_allowed, c.allowed);
        EXPECT_EQ(e.commands_denied, c.denied);
        // Each of these fields is optional and must be absent; an empty list in one of the scopes
        // would count as present and fail.
        EXPECT_FALSE(e.description || e.scope_allow || e.scope_deny || e.platforms || e.version);
    }
    // Entries that exist in one catalogue only.
    const std::vector<std::pair<const char*, const char*>> absent = {
        {"core:window", "allow-get-all-webviews"},
        {"core:webview", "allow-get-all-windows"},
        {"core:tray", "allow-get"},
        {"core:menu", "allow-set-title"},
        {"core:tray", "allow-set-text"},
        {"core:window", "allow-new"},
        {"fs", "default"},
        {"fs", "deny-default"},
        {"fs", "scope-app-meta"},
        {"fs", "scope-music"},
        {"fs", "scope-applocaldata-tree"},
    };
    // permission() is called directly because null is the expected answer. It searches permissions
    // only: default and deny-default exist in fs as groups and still give null.
    for (const auto& [key, id] : absent)
        EXPECT_EQ(authority().permission(key, id), nullptr) << key << " " << id;
}

TEST(ConfigCatalogue, FileSystemBundles) {
    struct Case {
        const char* id;
        V allowed;
        V denied;
    };
    // The bundles list commands in stored order. Two of them hold a scope identifier among their
    // commands, scope-app-index and scope-app-recursive, as plain text: their own scope_allow
    // stays absent. The two webview-data entries name neither a command nor a scope.
    const std::vector<Case> cases = {
        // The two entries that break the allow-/deny- rule, and their twins that keep it.
        {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
        {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
        {"allow-write-file", {"write_file", "open", "write"}, {}},
        {"deny-write-file", {}, {"write_file"}},
        {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
        {"allow-size", {"size"}, {}},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
        {"deny-webview-data-linux", {}, {}},
        {"deny-webview-data-windows", {}, {}},
        {"read-all",
         {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
          "unwatch"},
         {}},
        {"read-app-specific-dirs-recursive",
         {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "exists", "scope-app-recursive"},
         {}},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
        {"read-files",
         {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"},
         {}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
        {"scope", {}, {}},
        {"write-all",
         {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
          "write_file", "write_text_file"},
         {}},
        {"write-files",
         {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
          "write_text_file"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto& e = entry("fs", c.id);
        EXPECT_EQ(e.commands_allowed, c.allowed);
        EXPECT_EQ(e.commands_denied, c.denied);
        EXPECT_FALSE(e.scope_allow);  // absent, not empty
        EXPECT_FALSE(e.description || e.scope_deny || e.platforms || e.version);
    }

    // Every other entry keeps the rule; only directory entries carry scope values.
    const auto& m = manifest("fs");
    // Collects each name that any fs entry allows or denies, for the comparison at the end of the
    // test.
    std::set<std::string> commands;
    std::size_t rule_entries = 0, scoped = 0, values = 0;
    for (const auto& [id, e] : m.permissions) {
        EXPECT_EQ(id, e.identifier);
        EXPECT_FALSE(e.description || e.scope_deny || e.platforms || e.version) << id;
        // The names are gathered before the continue below, so the entries of the table above
        // count as well.
        commands.insert(e.commands_allowed.begin(), e.commands_allowed.end());
        commands.insert(e.commands_denied.begin(), e.commands_denied.end());
        if (e.scope_allow) {
            ++scoped;
            values += e.scope_allow->size();
            // An entry with scope values must be a scope- entry without commands. The reverse
            // doesn't hold for the plain scope entry, which has neither.
            EXPECT_TRUE(id.starts_with("scope-") && e.commands_allowed.empty() &&
                        e.commands_denied.empty())
                << id;
        }
        // Entries already checked by the table are left out here. Several of them break the
        // one-command rule, and counting any of them would upset rule_entries.
        if (std::ranges::any_of(cases, [&](const Case& c) { return c.id == id; })) continue;
        // What falls through without a check of its own are the scope- entries, which the block
        // above has covered.
        if (id.starts_with("allow-") || id.starts_with("deny-")) {
            ++rule_entries;
            const bool allow = id.starts_with("allow-");
            EXPECT_EQ((allow ? e.commands_allowed : e.commands_denied).size(), 1u) << id;
            EXPECT_TRUE((allow ? e.commands_denied : e.commands_allowed).empty()) << id;
            const auto& named = allow ? e.commands_allowed : e.commands_denied;
            // A wrong size was only recorded, so it is tested again before the first element is
            // read.
            if (named.size() == 1) {
                auto stem = named[0];
                std::ranges::replace(stem, '_', '-');
                EXPECT_EQ(id, (allow ? "allow-" : "deny-") + stem);
            }
        }
    }
    // 25 commands with an allow- and a deny- entry each make 50, and the table takes 6 of them,
    // which leaves 44. The two webview-data entries also begin with deny- but belong to no
    // command, so they are in neither number.
    EXPECT_EQ(rule_entries, 50u - 6u);  // the per-command entries less the six listed above
    // 25 directories with three entries each: the directory, its -index and its -recursive form.
    EXPECT_EQ(scoped, 75u);
    // The app entries hold 10 + 5 + 10 = 25 values. Each of the other 24 directories has 2 + 1 + 2
    // = 5, together 120, and 25 + 120 = 145.
    EXPECT_EQ(values, 145u);
    // The bundles name no command beyond the 25 of the per-command entries, and the two scope
    // entries that two of them hold as commands.
    std::set<std::string> per_command = {"scope-app-index", "scope-app-recursive"};
    // The deny- side is the source because each of its entries names at most one command, while
    // allow-write-file names three. The size test drops the two webview-data entries, which deny
    // nothing.
    for (const auto& [id, e] : m.permissions)
        if (id.starts_with("deny-") && e.commands_denied.size() == 1)
            per_command.insert(e.commands_denied.front());
    // The 2 scope identifiers set at the start and 25 commands.
    EXPECT_EQ(per_command.size(), 27u);
    // Equality works both ways: no bundle may name a command without an entry of its own, and no
    // such command may be missing.
    EXPECT_EQ(commands, per_command);
}

// The base directories with their path variables.
const std::vector<std::pair<std::string, V>>& directories() {
    // The word is the middle part of the scope and group identifiers, and the list holds the roots
    // in the order the entries store them. Only app has more than one root. Two tests derive their
    // expectations from these 25 rows, so a new directory needs a row here and new totals in the
    // counts.
    static const std::vector<std::pair<std::string, V>> dirs = {
        {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
        {"appcache", {"$APPCACHE"}},
        {"appconfig", {"$APPCONFIG"}},
        {"appdata", {"$APPDATA"}},
        {"applocaldata", {"$APPLOCALDATA"}},
        {"applog", {"$APPLOG"}},
        {"audio", {"$AUDIO"}},
        {"cache", {"$CACHE"}},
        {"config", {"$CONFIG"}},
        {"data", {"$DATA"}},
        {"desktop", {"$DESKTOP"}},
        {"document", {"$DOCUMENT"}},
        {"download", {"$DOWNLOAD"}},
        {"exe", {"$EXE"}},
        {"font", {"$FONT"}},
        {"home", {"$HOME"}},
        {"localdata", {"$LOCALDATA"}},
        {"log", {"$LOG"}},
        {"picture", {"$PICTURE"}},
        {"public", {"$PUBLIC"}},
        {"resource", {"$RESOURCE"}},
        {"runtime", {"$RUNTIME"}},
        {"temp", {"$TEMP"}},
        {"template", {"$TEMPLATE"}},
        {"video", {"$VIDEO"}},
    };
    return dirs;
}

TEST(ConfigCatalogue, FileSystemScopeEntries) {
    // The app entries are written out in full, so the rule used in the loop below is also held
    // against literal lists. One star marks the plain entry, two the recursive one, and the -index
    // entry has the roots alone.
    EXPECT_EQ(scope_paths(entry("fs", "scope-app")),
              (V{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                 "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
    EXPECT_EQ(scope_paths(entry("fs", "scope-app-index")),
              (V{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    EXPECT_EQ(scope_paths(entry("fs", "scope-app-recursive")),
              (V{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                 "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
    for (const auto& [word, roots] : directories()) {
        SCOPED_TRACE(word);
        V dir, index, tree;
        for (const auto& r : roots) {
            dir.insert(dir.end(), {r, r + "/*"});
            index.push_back(r);
            tree.insert(tree.end(), {r, r + "/**"});
        }
        EXPECT_EQ(scope_paths(entry("fs", "scope-" + word)), dir);
        EXPECT_EQ(scope_paths(entry("fs", "scope-" + word + "-index")), index);
        EXPECT_EQ(scope_paths(entry("fs", "scope-" + word + "-recursive")), tree);
    }
    // The global scope of the plugin is the app tree entry twice over.
    const auto* global = authority().global_scope("fs");
    ASSERT_NE(global, nullptr);
    auto twice = *entry("fs", "scope-app-recursive").scope_allow;
    // A second copy is needed because insert must not be given iterators into the vector it grows.
    const auto once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    // The values are compared as JSON and in order: the ten of scope-app-recursive, then the same
    // ten again, twenty in all.
    EXPECT_EQ(global->allow, twice);
    EXPECT_TRUE(global->deny.empty());
}

TEST(ConfigCatalogue, FileSystemGroups) {
    const auto& m = manifest("fs");
    const auto ids = group_identifiers(m);
    // 25 directories with 6 groups each make 150, and deny-default is the one more.
    ASSERT_EQ(ids.size(), 151u);
    EXPECT_EQ(ids.front(), "allow-app-meta");
    EXPECT_EQ(ids.back(), "deny-default");
    const std::vector<std::pair<const char*, const char*>> neighbours = {
        {"allow-app-write-recursive", "allow-appcache-meta"},
        {"allow-data-write-recursive", "allow-desktop-meta"},
        {"allow-temp-write-recursive", "allow-template-meta"},
        {"allow-video-write-recursive", "deny-default"},
    };
    // Each pair crosses from the last group of one directory to the first of the next, where
    // -write-recursive sorts last and -meta first. The final pair crosses from the allow- groups
    // to the only deny- group.
    for (const auto& [first, second] : neighbours) EXPECT_EQ(next_key(m.groups, first), second);
    // A group joins an operation bundle with a scope entry, in that order. The plain -meta group
    // takes the -index scope, plain -read and -write take the directory scope, and the three
    // -recursive groups take the recursive scope.
    const std::map<std::string, V> members = {
        {"allow-home-meta", {"read-meta", "scope-home-index"}},
        {"allow-home-meta-recursive", {"read-meta", "scope-home-recursive"}},
        {"allow-home-read", {"read-all", "scope-home"}},
        {"allow-home-read-recursive", {"read-all", "scope-home-recursive"}},
        {"allow-home-write", {"write-all", "scope-home"}},
        {"allow-home-write-recursive", {"write-all", "scope-home-recursive"}},
        {"allow-log-read", {"read-all", "scope-log"}},
        {"allow-applog-read", {"read-all", "scope-applog"}},
        {"allow-template-write", {"write-all", "scope-template"}},
        {"allow-app-meta", {"read-meta", "scope-app-index"}},
        {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
    };
    for (const auto& [id, expected] : members) {
        auto it = m.groups.find(id);
        // Stops before the iterator is dereferenced, which is not allowed at end().
        ASSERT_NE(it, m.groups.end()) << id;
        EXPECT_EQ(it->second.identifier, id);
        EXPECT_EQ(it->second.members, expected) << id;
    }
    // The default group is held apart, the next two identifiers are permissions, and -index is a
    // kind of scope entry but not of group.
    for (const char* id : {"default", "read-all", "scope-app", "allow-home-index"})
        EXPECT_FALSE(m.groups.contains(id)) << id;

    // Six kinds per directory, each member an entry of the manifest, counted as the catalogue
    // promises.
    std::map<std::string, std::size_t> references;
    std::size_t total = 0;
    for (const auto& [id, g] : m.groups) {
        EXPECT_EQ(g.description, "") << id;
        EXPECT_FALSE(id.ends_with("-index")) << id;
        // This also holds for deny-default, whose two members are the webview-data entries.
        ASSERT_EQ(g.members.size(), 2u) << id;
        for (const auto& member : g.members) {
            EXPECT_TRUE(m.permissions.contains(member)) << id << " " << member;
            // operator[] starts a new name at zero, so the first mention counts as one.
            ++references[member];
            ++total;
        }
    }
    // 151 groups with two members each.
    EXPECT_EQ(total, 302u);
    // 75 scope entries, 3 operation bundles and the 2 webview-data entries. The size has to be
    // checked before the lookups below, because operator[] would add any name it doesn't find.
    EXPECT_EQ(references.size(), 80u);
    // Each bundle serves 25 directories, once in the plain and once in the recursive group.
    for (const char* op : {"read-meta", "read-all", "write-all"}) EXPECT_EQ(references[op], 50u);
    for (const auto& [word, roots] : directories()) {
        // The directory scope is used by -read and -write, the -index scope by -meta alone, and
        // the recursive scope by all three -recursive groups: 2 + 1 + 3 = 6 per directory, one for
        // each of its groups.
        EXPECT_EQ(references["scope-" + word], 2u) << word;
        EXPECT_EQ(references["scope-" + word + "-index"], 1u) << word;
        EXPECT_EQ(references["scope-" + word + "-recursive"], 3u) << word;
        // Together with the total of 151 this leaves room for no group but these 150 and
        // deny-default.
        for (const char* kind :
             {"-meta", "-meta-recursive", "-read", "-read-recursive", "-write", "-write-recursive"})
            EXPECT_TRUE(m.groups.contains("allow-" + word + kind)) << word << kind;
    }
}

}  // namespace
}  // namespace murmelix::config
