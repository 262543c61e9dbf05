// Deleting a model: only an entry that list_models could list, so that no call can remove
// anything else on the machine.
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "backend/models.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;

namespace {

bool same_dir(const fs::path& canonical_parent, const std::expected<fs::path, std::string>& dir) {
    if (!dir) return false;
    std::error_code ec;
    const auto resolved = fs::canonical(*dir, ec);
    return !ec && resolved == canonical_parent;
}

// The path names an entry of the hub cache with the speech-model prefix or a .gguf entry of
// the models directory; the parent is made canonical, the entry itself (maybe a link) is not.
bool is_model_location(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const fs::path entry(text);
    const auto name = support::lossy_utf8(entry.filename().native());
    if (name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    const auto parent =
        fs::canonical(entry.has_parent_path() ? entry.parent_path() : fs::path("."), ec);
    if (ec) return false;
    return (is_speech_model_name(name) && same_dir(parent, hub_cache_dir())) ||
           (is_language_model_name(name) && same_dir(parent, language_model_dir()));
}

}  // namespace

std::expected<void, std::string> delete_model(const fs::path& path) {
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return std::unexpected(std::string("Model path not found"));
    if (!is_model_location(path))
        return std::unexpected(std::string("Failed to delete model: not a model location"));
    struct stat own;
    const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    std::error_code ec;
    // A link is removed itself; what it points to stays.
    if (S_ISDIR(target.st_mode) && !link)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec)
        return std::unexpected(
            fmt::format("Failed to delete model: {}", support::os_error_text(ec.value())));
    return {};
}

}  // namespace murmelix::backend
