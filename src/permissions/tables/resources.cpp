// Closing a resource that the shell holds for a page.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"close"};
constexpr std::string_view kDefault[] = {"allow-close"};

constexpr PluginTable kTable = every_command_granted("core:resources", kCommands, kDefault);

}  // namespace

const PluginTable& resources_table() { return kTable; }

}  // namespace murmelix::config
