// The directories that path variables ("$APPDATA", "$HOME", ...) and a page's base-directory
// numbers stand for: the XDG base directories, the xdg-user-dirs folders, and the application's
// own directories of the path rules. No GTK; the table is a plain value, built from the process
// by process_base_dirs() or from given sources in tests. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "paths/rules.hpp"

namespace murmelix::shell {

// The numbers a page uses for base directories.
enum class BaseDirectory : int {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

std::optional<BaseDirectory> base_directory_from_number(std::int64_t number);
// The variable name without "$" ("APPDATA"); "LOG" is the application's log directory.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view name);

// The xdg-user-dirs folders.
enum class UserFolder {
    Desktop,
    Documents,
    Download,
    Music,
    Pictures,
    PublicShare,
    Templates,
    Videos
};

struct DirSources {
    paths::rules::Environment env;
    std::function<std::optional<std::filesystem::path>(UserFolder)> user_folder;
    std::filesystem::path resource_dir;
    std::filesystem::path temp_dir;
    std::string identifier;
};

class BaseDirs {
  public:
    explicit BaseDirs(const DirSources& sources);
    // Nothing when the system does not know the directory (no home, no xdg-user-dirs entry).
    std::optional<std::filesystem::path> get(BaseDirectory dir) const;

  private:
    std::map<BaseDirectory, std::filesystem::path> dirs_;
};

// The running process's directories (its environment, xdg-user-dirs, the path rules).
BaseDirs process_base_dirs();

}  // namespace murmelix::shell
