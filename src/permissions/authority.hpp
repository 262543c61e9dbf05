// The permission authority: the catalogue of every shell plugin's permissions, the grants of
// the application's one capability, the command and global scopes, and the access check that
// every call from a page passes. Built once with the application context and read-only after
// that; the scope stores guard themselves. Any thread may call the const lookups and check().
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "permissions/url.hpp"

namespace murmelix::config {

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, PermissionEntry, std::less<>> permissions;
    std::map<std::string, PermissionGroup, std::less<>> groups;
    std::optional<nlohmann::json> global_scope_schema;
};

struct LocalOrigin {};
struct RemoteOrigin {
    UrlPattern pattern;
};
using OriginContext = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    OriginContext origin;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::uint64_t> scope_id;
};

struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// Typed scope objects that a plugin derives from the JSON scope values, one per type.
class ScopeStore {
  public:
    template <class T>
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::type_index(typeid(T)));
        return it == items_.end() ? nullptr : std::static_pointer_cast<const T>(it->second);
    }
    template <class T>
    void put(std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        items_.insert_or_assign(std::type_index(typeid(T)), std::move(value));
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<const void>> items_;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

inline constexpr std::string_view kMainWindowLabel = "main";
// The shell's own custom-protocol origin: pages there count as local.
inline constexpr std::string_view kOwnProtocolScheme = "murmelix";
inline constexpr std::string_view kOwnProtocolHost = "localhost";
// The shell's channel-fetch command; never refused.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch_bytes";

// One call from a page, as the access check sees it.
struct AccessRequest {
    std::string_view command;           // as the page sent it
    std::string_view window_label;      // the window that owns the calling web view
    std::string_view webview_label;     // the calling web view
    std::string_view origin;            // the page's URL or its Origin header
    std::uint16_t backend_port = 8001;  // the local backend; its pages may call the app's commands
};

// What an allowed call carries on: for a plugin operation the selected grants in list order
// (repetitions kept), whose scope ids the plugin reads; empty for the application's commands.
struct AccessGrant {
    bool application_command = false;
    std::vector<const CommandGrant*> grants;
};

class PermissionAuthority {
  public:
    PermissionAuthority() = default;
    PermissionAuthority(PermissionAuthority&&) noexcept;
    PermissionAuthority& operator=(PermissionAuthority&&) noexcept;

    std::map<std::string, PermissionManifest, std::less<>> catalogue;
    GrantMap allowed;
    GrantMap denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
    std::map<std::uint64_t, std::unique_ptr<ScopeStore>> command_scope_stores;
    std::unique_ptr<ScopeStore> global_scope_store = std::make_unique<ScopeStore>();
    bool app_permissions = false;

    // Pages at the app URL's scheme, host and port count as local: the development URL in
    // development mode, else the shell's own page.
    Url app_url;
    // Custom URL schemes registered with the shell whose pages count as local.
    std::vector<std::string> registered_schemes;

    const PermissionManifest* manifest(std::string_view plugin_key) const;
    // `identifier` alone ("allow-close") or in full form ("core:window:allow-close").
    const PermissionEntry* permission(std::string_view plugin_key,
                                      std::string_view identifier) const;
    // The allowed grants of a command key, or nullptr.
    const std::vector<CommandGrant>* grants(std::string_view command_key) const;
    const ScopeLists* command_scope(std::uint64_t id) const;
    const ScopeLists* global_scope(std::string_view plugin_key) const;
    const ScopeStore* command_scope_store(std::uint64_t id) const;

    bool is_local(std::string_view origin) const;
    bool is_local(const std::optional<Url>& origin) const;

    // The access check. Refusals carry "Command {} not allowed by ACL". The application's own
    // commands (no "plugin:" prefix) pass only from window `main` at the local origin or at
    // http://127.0.0.1:<backend port> / http://localhost:<backend port>.
    std::expected<AccessGrant, std::string> check(const AccessRequest& request) const;
};

// The texts of the call path, one place each.
std::string not_allowed_text(std::string_view command);
std::string plugin_not_found_text(std::string_view plugin);
std::string command_not_found_text(std::string_view command);

// "plugin:<name>|<operation>" split into name and operation; nothing for other texts.
struct PluginCommand {
    std::string_view plugin;
    std::string_view operation;
};
std::optional<PluginCommand> split_plugin_command(std::string_view command);

// The command key of a catalogue's command: "core:window", "close" -> "plugin:window|close".
std::string command_key(std::string_view plugin_key, std::string_view command);

}  // namespace murmelix::config
