/*
 * Each function here that can fail returns the same fixed error and ignores its arguments, so no
 * update is looked for, fetched or installed.
 */
#include "shell/updater.hpp"

namespace murmelix::shell::updater {
std::expected<Settings, std::string> settings_from_config(const config::BuiltinConfig&, std::filesystem::path) {
    return std::unexpected("updates are not available in this build");
}
// An empty object rather than null, whatever the release holds.
nlohmann::json Release::to_json() const { return nlohmann::json::object(); }
// The failure is an error, not a success holding an empty optional, so callers must test the outer
// result before the inner one.
std::expected<std::optional<Release>, std::string> check(const Settings&) {
    return std::unexpected("updates are not available in this build");
}
std::expected<Download, std::string> download(const Settings&, const Release&, const std::filesystem::path&,
                                              const std::function<void(std::uint64_t, std::uint64_t)>&) {
    return std::unexpected("updates are not available in this build");
}
std::expected<void, std::string> install(const Settings&, const Download&) {
    return std::unexpected("updates are not available in this build");
}
std::expected<void, std::string> download_and_install(const Settings&, const Release&,
                                                      const std::function<void(std::uint64_t, std::uint64_t)>&) {
    return std::unexpected("updates are not available in this build");
}
}  // namespace murmelix::shell::updater
