// The log operation: catalogued, granted nothing.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"log"};
constexpr std::string_view kDefault[] = {"allow-log"};

constexpr PluginTable kTable{{"log", kCommands, kDefault}};

}  // namespace

const PluginTable& log_table() { return kTable; }

}  // namespace murmelix::config
