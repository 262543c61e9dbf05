// Updater operations, all granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kDefault[] = {"allow-check", "allow-download", "allow-install",
                                         "allow-download-and-install"};

constexpr PluginTable kTable = every_command_granted("updater", kCommands, kDefault);

}  // namespace

const PluginTable& updater_table() { return kTable; }

}  // namespace murmelix::config
