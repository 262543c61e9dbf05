// Event-bus operations, all granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                         "allow-emit-to"};

constexpr PluginTable kTable = every_command_granted("core:event", kCommands, kDefault);

}  // namespace

const PluginTable& event_table() { return kTable; }

}  // namespace murmelix::config
