// Dialog, log and updater operations. The log plugin is catalogued but granted nothing.
#include "config/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kDialogCommands[] = {"ask", "confirm", "message", "open", "save"};
constexpr std::string_view kDialogDefault[] = {"allow-ask", "allow-confirm", "allow-message",
                                               "allow-save", "allow-open"};
constexpr std::string_view kLogCommands[] = {"log"};
constexpr std::string_view kLogDefault[] = {"allow-log"};
constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                 "install"};
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// The rows fill the first three fields only. every_command_granted is therefore empty for all
// three plugins, and the grants come from kGrants.
constexpr CatalogueRow kCatalogue[] = {
    {"dialog", kDialogCommands, kDialogDefault},
    {"log", kLogCommands, kLogDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

// There is no row for log, which is what leaves it without grants. open and save count twice, so
// the five dialog rows make seven copies and the four updater rows four, 11 in all or 33 single
// grants.
constexpr GrantRow kGrants[] = {
    {"plugin:dialog|ask", kOneCopy},       {"plugin:dialog|confirm", kOneCopy},
    {"plugin:dialog|message", kOneCopy},   {"plugin:dialog|open", kTwoCopies},
    {"plugin:dialog|save", kTwoCopies},    {"plugin:updater|check", kOneCopy},
    {"plugin:updater|download", kOneCopy}, {"plugin:updater|download_and_install", kOneCopy},
    {"plugin:updater|install", kOneCopy},
};

}  // namespace

// Both spans view constant arrays with static storage, so callers may keep them for the whole run.
std::span<const CatalogueRow> plugin_catalogue() { return kCatalogue; }
std::span<const GrantRow> plugin_grants() { return kGrants; }

}  // namespace murmelix::config
