// The command scopes of the file-system grants and the global scope of the file-system plugin.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

// Text files: the home, application-data and resource trees for reading; writing leaves out
// the resources.
constexpr std::string_view kScopeRead[] = {"$HOME/**", "$APPDATA/**", "$RESOURCE/**"};
constexpr std::string_view kScopeWrite[] = {"$HOME/**", "$APPDATA/**"};
constexpr ScopeRow kScopes[] = {{1, kScopeRead}, {2, kScopeWrite}};

// The application directories and their trees, listed twice as the capability names them twice.
constexpr std::string_view kFsGlobal[] = {
    "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",     "$APPDATA/**", "$APPLOCALDATA",
    "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**", "$APPLOG",     "$APPLOG/**",
    "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",     "$APPDATA/**", "$APPLOCALDATA",
    "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**", "$APPLOG",     "$APPLOG/**"};
constexpr GlobalScopeRow kGlobalScopes[] = {{"fs", kFsGlobal}};

}  // namespace

std::span<const ScopeRow> command_scope_rows() { return kScopes; }
std::span<const GlobalScopeRow> global_scope_rows() { return kGlobalScopes; }

}  // namespace murmelix::config
