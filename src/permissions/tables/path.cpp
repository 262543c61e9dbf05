// Path operations, all granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                          "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr PluginTable kTable = every_command_granted("core:path", kCommands, kDefault);

}  // namespace

const PluginTable& path_table() { return kTable; }

}  // namespace murmelix::config
