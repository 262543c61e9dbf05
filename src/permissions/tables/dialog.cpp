// Dialog operations, all granted; the file dialogs twice, as the capability lists them twice.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"ask", "confirm", "message", "open", "save"};
constexpr std::string_view kDefault[] = {"allow-ask", "allow-confirm", "allow-message",
                                         "allow-save", "allow-open"};

constexpr GrantRow kGrants[] = {
    {"plugin:dialog|ask", kOneCopy},     {"plugin:dialog|confirm", kOneCopy},
    {"plugin:dialog|message", kOneCopy}, {"plugin:dialog|open", kTwoCopies},
    {"plugin:dialog|save", kTwoCopies},
};

constexpr PluginTable kTable{{"dialog", kCommands, kDefault}, kGrants};

}  // namespace

const PluginTable& dialog_table() { return kTable; }

}  // namespace murmelix::config
