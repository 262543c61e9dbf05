/*
 * Finds models by listing two directories and filtering on entry names alone; no file is opened to
 * check its content. list_models takes the speech models from the hub cache, measured by walking
 * their directories, then the language models, measured by one stat each, and write_models turns
 * the result into JSON. The name tests and directory functions also decide what delete_model
 * accepts, so a change to them changes what can be deleted. Unreadable entries lower a size or
 * shorten the list but raise no error.
 */
#include "backend/models.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "paths/paths.hpp"
#include "support/json/json.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;

namespace {

using DirKey = std::pair<dev_t, ino_t>;

// A value that is not UTF-8 is treated as unset. The view points into the environment itself, so
// it must be used before the variable can change.
std::optional<std::string_view> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !support::is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

std::uint64_t walk(const fs::path& dir, std::set<DirKey>& on_path) {
    struct stat st;
    // Follows links, so a link has its target's device and inode, which is how a cycle is
    // recognised.
    if (::stat(dir.c_str(), &st) != 0) return 0;
    const DirKey key{st.st_dev, st.st_ino};
    if (!on_path.insert(key).second) return 0;  // a link back up the walk: a cycle
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat entry;
        // A dangling link fails here and is left out of the total.
        if (::stat(it->path().c_str(), &entry) != 0) continue;
        total += S_ISDIR(entry.st_mode) ? walk(it->path(), on_path)
                                        : static_cast<std::uint64_t>(entry.st_size);
    }
    // Only the directories above the current one stay in the set. One reached by two separate
    // links is therefore counted twice; without this line the second visit would give 0.
    on_path.erase(key);
    return total;
}

// The snapshots' sizes; the blobs' when the snapshots are unreadable or count nothing.
std::uint64_t speech_model_size(const fs::path& model) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(model / "snapshots", ec);
    // Noted before the loop, so an error midway still leaves the sizes summed so far usable.
    const bool readable = !ec;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
        total += dir_size(it->path());
    if (readable && total > 0) return total;
    return paths::exists(model / "blobs") ? dir_size(model / "blobs") : 0;
}

// The entries of `dir` whose name passes `keep`, in directory order; none when it is missing or
// unreadable.
template <class Add>
void each_entry(const fs::path& dir, bool (*keep)(std::string_view), Add add) {
    if (!paths::exists(dir)) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = support::lossy_utf8(it->path().filename().native());
        if (keep(name)) add(name, it->path());
    }
}

}  // namespace

bool is_speech_model_name(std::string_view name) {
    return name.size() >= 32 && name.starts_with(kSpeechModelPrefix);
}

bool is_language_model_name(std::string_view name) {
    // The last dot decides: "a.b.gguf" passes, while ".gguf", "a.GGUF" and "a.gguf.part" do not.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "gguf";
}

fs::path hub_cache_dir() {
    if (auto hf_home = utf8_variable("HF_HOME")) return fs::path(*hf_home) / "hub";
    const fs::path hub = fs::path("huggingface") / "hub";
    auto cache = paths::xdg_dir(paths::XdgDir::Cache);
    return cache ? *cache / hub : fs::path(".cache") / hub;
}

std::expected<fs::path, std::string> language_model_dir() {
    auto data_dir = paths::app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    return *data_dir / "models";
}

std::uint64_t dir_size(const fs::path& dir) {
    std::set<DirKey> on_path;
    return walk(dir, on_path);
}

// The models directory is settled first: when it is unknown the whole call fails, speech models
// included. A directory that is merely missing adds no entries.
std::expected<std::vector<ModelInfo>, std::string> list_models() {
    auto models_dir = language_model_dir();
    if (!models_dir)
        return std::unexpected(fmt::format("No app data directory: {}", models_dir.error()));
    std::vector<ModelInfo> models;
    each_entry(hub_cache_dir(), is_speech_model_name,
               [&](const std::string& name, const fs::path& path) {
                   // Cuts the prefix off: "models--Systran--faster-whisper-tiny" is listed as
                   // "tiny". The path keeps the full entry name.
                   models.push_back({name.substr(kSpeechModelPrefix.size()),
                                     support::path_text(path), speech_model_size(path), "whisper"});
               });
    each_entry(*models_dir, is_language_model_name,
               [&](const std::string& name, const fs::path& path) {
                   struct stat st;
                   // An entry that cannot be measured, such as a dangling link, is still listed,
                   // with size 0.
                   const std::uint64_t size =
                       ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
                   models.push_back({name, support::path_text(path), size, "llm"});
               });
    return models;
}

std::string write_models(const std::vector<ModelInfo>& models) {
    std::string out = "[";
    for (const auto& model : models) {
        // Longer than the opening bracket means an object is already there, so an empty list gives
        // "[]".
        if (out.size() > 1) out += ',';
        out += "{\"name\":";
        support::json::append_string(out, model.name);
        out += ",\"path\":";
        support::json::append_string(out, model.path);
        out += fmt::format(",\"size_bytes\":{},\"kind\":", model.size_bytes);
        support::json::append_string(out, model.kind);
        out += '}';
    }
    return out + "]";
}

}  // namespace murmelix::backend
