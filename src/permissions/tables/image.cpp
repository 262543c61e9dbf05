// Image operations, all granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                         "allow-rgba", "allow-size"};

constexpr PluginTable kTable = every_command_granted("core:image", kCommands, kDefault);

}  // namespace

const PluginTable& image_table() { return kTable; }

}  // namespace murmelix::config
