// File-system operations: per-command entries, the command bundles, the directory family of
// scope entries and groups, and the grants. The granted commands are those of `read-all`,
// `write-all` and the default group's two bundles, one triple per bundle that allows the
// command; the text-file commands carry one scoped triple more.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"copy_file",
                                          "create",
                                          "exists",
                                          "fstat",
                                          "ftruncate",
                                          "lstat",
                                          "mkdir",
                                          "open",
                                          "read",
                                          "read_dir",
                                          "read_file",
                                          "read_text_file",
                                          "read_text_file_lines",
                                          "read_text_file_lines_next",
                                          "remove",
                                          "rename",
                                          "seek",
                                          "size",
                                          "stat",
                                          "truncate",
                                          "unwatch",
                                          "watch",
                                          "write",
                                          "write_file",
                                          "write_text_file"};

constexpr std::string_view kLinesAlso[] = {"read_text_file_lines_next"};
constexpr std::string_view kWriteFileAlso[] = {"open", "write"};
constexpr WiderAllowRow kWiderAllows[] = {{"read_text_file_lines", kLinesAlso},
                                          {"write_file", kWriteFileAlso}};

constexpr std::string_view kCreateAppDirs[] = {"mkdir", "scope-app-index"};
constexpr std::string_view kReadAll[] = {"read_dir",
                                         "read_file",
                                         "read",
                                         "open",
                                         "read_text_file",
                                         "read_text_file_lines",
                                         "read_text_file_lines_next",
                                         "seek",
                                         "stat",
                                         "lstat",
                                         "fstat",
                                         "exists",
                                         "watch",
                                         "unwatch"};
constexpr std::string_view kReadAppDirs[] = {"read_dir",
                                             "read_file",
                                             "read_text_file",
                                             "read_text_file_lines",
                                             "read_text_file_lines_next",
                                             "exists",
                                             "scope-app-recursive"};
constexpr std::string_view kReadDirs[] = {"read_dir", "stat", "lstat", "fstat", "exists"};
constexpr std::string_view kReadFiles[] = {"read_file",
                                           "read",
                                           "open",
                                           "read_text_file",
                                           "read_text_file_lines",
                                           "read_text_file_lines_next",
                                           "seek",
                                           "stat",
                                           "lstat",
                                           "fstat",
                                           "exists"};
constexpr std::string_view kReadMeta[] = {"read_dir", "stat", "lstat", "fstat", "exists", "size"};
constexpr std::string_view kWriteAll[] = {"mkdir",      "create",         "copy_file", "remove",
                                          "rename",     "truncate",       "ftruncate", "write",
                                          "write_file", "write_text_file"};
constexpr std::string_view kWriteFiles[] = {"create", "copy_file",  "remove",
                                            "rename", "truncate",   "ftruncate",
                                            "write",  "write_file", "write_text_file"};

// The two webview-data entries hold nothing but their names.
constexpr EntryRow kEntries[] = {
    {"create-app-specific-dirs", kCreateAppDirs},
    {"deny-webview-data-linux", {}},
    {"deny-webview-data-windows", {}},
    {"read-all", kReadAll},
    {"read-app-specific-dirs-recursive", kReadAppDirs},
    {"read-dirs", kReadDirs},
    {"read-files", kReadFiles},
    {"read-meta", kReadMeta},
    {"scope", {}},
    {"write-all", kWriteAll},
    {"write-files", kWriteFiles},
};

constexpr std::string_view kDenyDefault[] = {"deny-webview-data-linux",
                                             "deny-webview-data-windows"};
constexpr GroupRow kGroups[] = {{"deny-default", kDenyDefault}};

// `app` stands for the five application directories, in this order.
constexpr std::string_view kAppRoots[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                          "$APPLOG"};
constexpr DirectoryRow kDirectories[] = {
    {"app", kAppRoots}, {"appcache"},  {"appconfig"}, {"appdata"},  {"applocaldata"},
    {"applog"},         {"audio"},     {"cache"},     {"config"},   {"data"},
    {"desktop"},        {"document"},  {"download"},  {"exe"},      {"font"},
    {"home"},           {"localdata"}, {"log"},       {"picture"},  {"public"},
    {"resource"},       {"runtime"},   {"temp"},      {"template"}, {"video"}};

constexpr std::string_view kDirAndChildren[] = {"", "/*"};
constexpr std::string_view kDirOnly[] = {""};
constexpr std::string_view kDirAndTree[] = {"", "/**"};
constexpr ScopeFormRow kForms[] = {
    {"", kDirAndChildren}, {"-index", kDirOnly}, {"-recursive", kDirAndTree}};

constexpr GroupKindRow kKinds[] = {
    {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"}};

constexpr DirectoryFamily kFamily{kDirectories, kForms, kKinds};

constexpr std::string_view kDefault[] = {"create-app-specific-dirs",
                                         "read-app-specific-dirs-recursive", "deny-default"};

// Text files: read also through scope 1 (home, app data, resources), written also through
// scope 2 (home, app data).
constexpr std::optional<std::uint64_t> kReadTextCopies[] = {std::nullopt, 1, std::nullopt};
constexpr std::optional<std::uint64_t> kWriteTextCopies[] = {2, std::nullopt};

constexpr GrantRow kGrants[] = {
    {"plugin:fs|copy_file", kOneCopy},
    {"plugin:fs|create", kOneCopy},
    {"plugin:fs|exists", kTwoCopies},
    {"plugin:fs|fstat", kOneCopy},
    {"plugin:fs|ftruncate", kOneCopy},
    {"plugin:fs|lstat", kOneCopy},
    {"plugin:fs|mkdir", kTwoCopies},
    {"plugin:fs|open", kOneCopy},
    {"plugin:fs|read", kOneCopy},
    {"plugin:fs|read_dir", kTwoCopies},
    {"plugin:fs|read_file", kTwoCopies},
    {"plugin:fs|read_text_file", kReadTextCopies},
    {"plugin:fs|read_text_file_lines", kTwoCopies},
    {"plugin:fs|read_text_file_lines_next", kTwoCopies},
    {"plugin:fs|remove", kOneCopy},
    {"plugin:fs|rename", kOneCopy},
    {"plugin:fs|scope-app-index", kOneCopy},
    {"plugin:fs|scope-app-recursive", kOneCopy},
    {"plugin:fs|seek", kOneCopy},
    {"plugin:fs|stat", kOneCopy},
    {"plugin:fs|truncate", kOneCopy},
    {"plugin:fs|unwatch", kOneCopy},
    {"plugin:fs|watch", kOneCopy},
    {"plugin:fs|write", kOneCopy},
    {"plugin:fs|write_file", kOneCopy},
    {"plugin:fs|write_text_file", kWriteTextCopies},
};

constexpr PluginTable kTable{{.plugin_key = "fs",
                              .commands = kCommands,
                              .default_members = kDefault,
                              .entries = kEntries,
                              .groups = kGroups,
                              .wider_allows = kWiderAllows,
                              .directories = &kFamily},
                             kGrants};

}  // namespace

const PluginTable& fs_table() { return kTable; }

}  // namespace murmelix::config
