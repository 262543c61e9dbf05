// Expands the permission tables into the authority. Called by the context builder only.
#pragma once

#include <expected>
#include <string>

#include "permissions/authority.hpp"

namespace murmelix::config {

// Fails when a built-in pattern does not parse or a table names an entry or key twice.
std::expected<PermissionAuthority, std::string> build_authority(const Url& app_url);

}  // namespace murmelix::config
