#include "config/app_context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <filesystem>
#include <new>

#include "config/window_icon.hpp"
#include "permissions/authority_build.hpp"
#include "support/text.hpp"

namespace murmelix::config {

// An absent path gives nullopt, which keeps it apart from a file that is present but empty. The
// returned span borrows the bytes and does not own them.
std::optional<std::span<const std::uint8_t>> AssetTable::get(std::string_view path) const {
    auto it = assets.find(path);
    if (it == assets.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> AssetTable::list() const {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : assets) out.push_back(path);
    return out;
}

// An unknown page and a page without hashes both give an empty list, so callers need not tell them
// apart.
std::vector<std::string> AssetTable::hashes_of(std::string_view page) const {
    auto it = page_hashes.find(page);
    return it == page_hashes.end() ? std::vector<std::string>{} : it->second;
}

// The fallible steps come first and return their error text unchanged; the context is filled only
// when all of them have succeeded.
std::expected<AppContext, std::string> build_app_context(AssetTable assets, RunMode mode) {
    auto config = build_configuration();
    if (!config) return std::unexpected(config.error());
    // Held on the heap, so the table keeps its address when the context around it is moved.
    auto boxed = std::make_unique<const AssetTable>(std::move(assets));
    auto version = parse_semver(config->identity.version);
    if (!version) return std::unexpected(version.error());
    PackageIdentity package{"Murmelix", std::move(*version), "you",
                            "Murmelix - AI-powered video editor", "app"};
    const std::string app_url_text =
        mode == RunMode::Development ? config->build.dev_url_text : std::string(kOwnPageUrl);
    auto app_url = parse_url(app_url_text);
    if (!app_url) return std::unexpected(app_url.error());
    // Has to run before app_url is moved into the context below.
    auto authority = build_authority(*app_url);
    if (!authority) return std::unexpected(authority.error());

    AppContext context;
    context.mode = mode;
    context.app_url_text = app_url_text;
    context.app_url = std::move(*app_url);
    context.config = std::move(*config);
    context.package = std::move(package);
    // A path fixed at compile time; nothing is opened here.
    context.config_dir = std::filesystem::path(__FILE__).parent_path().string();
    context.default_window_icon = default_window_icon();
    context.authority = std::move(*authority);
    context.assets = std::move(boxed);
    return context;
}

namespace {

// Input and output of the build thread. The empty error is a placeholder that run_build overwrites
// with a context or a message.
struct BuildJob {
    AssetTable assets;
    RunMode mode;
    std::expected<std::shared_ptr<const AppContext>, std::string> result =
        std::unexpected(std::string());
};

// An exception leaving a thread's start routine would end the process, so running out of memory is
// turned into an ordinary error result.
void* run_build(void* arg) {
    auto* job = static_cast<BuildJob*>(arg);
    try {
        auto context = build_app_context(std::move(job->assets), job->mode);
        if (context)
            job->result = std::make_shared<const AppContext>(std::move(*context));
        else
            job->result =
                std::unexpected(fmt::format(fmt::runtime(kContextFailedText), context.error()));
    } catch (const std::bad_alloc&) {
        job->result =
            std::unexpected(fmt::format(fmt::runtime(kContextFailedText), "out of memory"));
    }
    return nullptr;
}

}  // namespace

std::expected<std::shared_ptr<const AppContext>, std::string> build_app_context_on_thread(
    AssetTable assets, RunMode mode) {
    BuildJob job{std::move(assets), mode};
    // pthread functions return the error number instead of setting errno.
    const auto cannot_start = [](int err) {
        return std::unexpected(
            fmt::format("{}: {}", kThreadFailedText, support::os_error_text(err)));
    };
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) return cannot_start(err);
    pthread_t thread;
    int err = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    if (err == 0) err = pthread_create(&thread, &attr, run_build, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return cannot_start(err);
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

std::string first_address(const AppContext& context, const WindowSettings& window) {
    return context.config.window_address(window, context.app_url_text, context.app_url);
}

}  // namespace murmelix::config
