#include "shell/fs/path_variables.hpp"

#include <glib.h>

#include <array>
#include <utility>

#include "paths/paths.hpp"

namespace murmelix::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, BaseDirectory>, 24> kVariables = {{
    {"APPCACHE", BaseDirectory::AppCache}, {"APPCONFIG", BaseDirectory::AppConfig},
    {"APPDATA", BaseDirectory::AppData},   {"APPLOCALDATA", BaseDirectory::AppLocalData},
    {"APPLOG", BaseDirectory::AppLog},     {"AUDIO", BaseDirectory::Audio},
    {"CACHE", BaseDirectory::Cache},       {"CONFIG", BaseDirectory::Config},
    {"DATA", BaseDirectory::Data},         {"DESKTOP", BaseDirectory::Desktop},
    {"DOCUMENT", BaseDirectory::Document}, {"DOWNLOAD", BaseDirectory::Download},
    {"EXE", BaseDirectory::Executable},    {"FONT", BaseDirectory::Font},
    {"HOME", BaseDirectory::Home},         {"LOCALDATA", BaseDirectory::LocalData},
    {"LOG", BaseDirectory::AppLog},        {"PICTURE", BaseDirectory::Picture},
    {"PUBLIC", BaseDirectory::Public},     {"RESOURCE", BaseDirectory::Resource},
    {"RUNTIME", BaseDirectory::Runtime},   {"TEMP", BaseDirectory::Temp},
    {"TEMPLATE", BaseDirectory::Template}, {"VIDEO", BaseDirectory::Video},
}};

}  // namespace

std::optional<BaseDirectory> base_directory_from_number(std::int64_t number) {
    if (number < static_cast<int>(BaseDirectory::Audio) ||
        number > static_cast<int>(BaseDirectory::Template)) {
        return std::nullopt;
    }
    return static_cast<BaseDirectory>(number);
}

std::optional<BaseDirectory> base_directory_from_variable(std::string_view name) {
    for (const auto& [text, dir] : kVariables) {
        if (text == name) return dir;
    }
    return std::nullopt;
}

BaseDirs::BaseDirs(const DirSources& s) {
    auto put = [this](BaseDirectory dir, const std::optional<fs::path>& path) {
        if (path && !path->empty()) dirs_.insert_or_assign(dir, *path);
    };
    using paths::XdgDir;
    const auto home = paths::rules::home_dir(s.env);
    const auto cache = paths::rules::xdg_dir(s.env, XdgDir::Cache);
    const auto config = paths::rules::xdg_dir(s.env, XdgDir::Config);
    const auto data = paths::rules::xdg_dir(s.env, XdgDir::Data);
    put(BaseDirectory::Home, home);
    put(BaseDirectory::Cache, cache);
    put(BaseDirectory::Config, config);
    put(BaseDirectory::Data, data);
    put(BaseDirectory::LocalData, data);
    if (config) put(BaseDirectory::AppConfig, *config / s.identifier);
    if (data) {
        put(BaseDirectory::AppData, *data / s.identifier);
        put(BaseDirectory::AppLocalData, *data / s.identifier);
        put(BaseDirectory::AppLog, *data / s.identifier / "logs");
        put(BaseDirectory::Font, *data / "fonts");
    }
    if (cache) put(BaseDirectory::AppCache, *cache / s.identifier);
    put(BaseDirectory::Executable, paths::rules::xdg_dir(s.env, XdgDir::Bin));
    put(BaseDirectory::Runtime, paths::rules::xdg_dir(s.env, XdgDir::Runtime));
    put(BaseDirectory::Resource, s.resource_dir);
    put(BaseDirectory::Temp, s.temp_dir);
    const std::pair<BaseDirectory, UserFolder> folders[] = {
        {BaseDirectory::Desktop, UserFolder::Desktop},
        {BaseDirectory::Document, UserFolder::Documents},
        {BaseDirectory::Download, UserFolder::Download},
        {BaseDirectory::Audio, UserFolder::Music},
        {BaseDirectory::Picture, UserFolder::Pictures},
        {BaseDirectory::Public, UserFolder::PublicShare},
        {BaseDirectory::Template, UserFolder::Templates},
        {BaseDirectory::Video, UserFolder::Videos},
    };
    for (const auto& [dir, folder] : folders) {
        if (s.user_folder) put(dir, s.user_folder(folder));
    }
}

std::optional<fs::path> BaseDirs::get(BaseDirectory dir) const {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return std::nullopt;
    return it->second;
}

BaseDirs process_base_dirs() {
    DirSources sources;
    sources.env = paths::rules::process_environment();
    sources.user_folder = [](UserFolder folder) -> std::optional<fs::path> {
        static constexpr GUserDirectory kGlib[] = {
            G_USER_DIRECTORY_DESKTOP,   G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD,
            G_USER_DIRECTORY_MUSIC,     G_USER_DIRECTORY_PICTURES,  G_USER_DIRECTORY_PUBLIC_SHARE,
            G_USER_DIRECTORY_TEMPLATES, G_USER_DIRECTORY_VIDEOS,
        };
        const char* dir = g_get_user_special_dir(kGlib[static_cast<int>(folder)]);
        if (!dir) return std::nullopt;
        return fs::path(dir);
    };
    sources.resource_dir = paths::resource_dir();
    std::error_code ec;
    sources.temp_dir = fs::temp_directory_path(ec);
    sources.identifier = std::string(paths::kIdentifier);
    return BaseDirs(sources);
}

}  // namespace murmelix::shell
