// The llama.cpp server: its release archive downloaded into the application data directory and
// unpacked into binaries/llama-server. The unpack goes into a work directory that takes the
// bundle's place only once it holds the server, so a refused, failed or interrupted unpack
// never leaves a bundle that looks installed, and what it wrote is removed.
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "bootstrap/feature_run.hpp"
#include "bootstrap/provisioning.hpp"
#include "support/io/archive.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
namespace log = support::log;
namespace archive = support::archive;

namespace {

constexpr std::string_view kServerName = "llama-server";

fs::path work_dir_of(const fs::path& data_dir) { return data_dir / "llama-server-extract"; }
fs::path archive_of(const fs::path& data_dir) { return data_dir / "llama-server.tar.gz"; }

void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The release archive's top directory is dropped; its links become plain files; a bad entry is
// logged and skipped.
archive::Options unpack_options(std::uint64_t write_limit) {
    archive::Options options;
    options.strip_top = true;
    options.links_as_files = true;
    options.write_limit = write_limit;
    options.skip_bad = [](archive::BadEntry bad, std::string_view name) {
        if (bad == archive::BadEntry::Unsafe)
            log::error(log::kBootstrap, "Refusing unsafe archive entry: {}",
                       support::lossy_utf8(name));
        else
            log::error(log::kBootstrap, "Refusing archive entry escaping bundle dir: {}",
                       support::lossy_utf8(name));
    };
    return options;
}

// The server program: a regular file with an execute bit.
bool holds_server(const fs::path& bundle) {
    struct stat info {};
    const auto program = bundle / kServerName;
    return ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & 0111) != 0;
}

// Unpacks into the work directory and moves it into the bundle's place; the error is the
// message to fail with. The work directory is gone afterwards, whatever the outcome.
std::expected<void, std::string> unpack_bundle(const fs::path& archive_path, const fs::path& work,
                                               const fs::path& bundle, std::uint64_t write_limit) {
    remove_tree(work);  // an earlier run's, cut short
    auto unpacked = archive::extract(archive_path, work, unpack_options(write_limit));
    std::error_code ec;
    fs::remove(archive_path, ec);
    if (!unpacked) {
        remove_tree(work);
        return std::unexpected(fmt::format("Failed to extract llama-server: {}", unpacked.error()));
    }
    if (!holds_server(work)) {
        remove_tree(work);
        return std::unexpected(std::string("llama-server binary not found after extraction"));
    }
    remove_tree(bundle);
    fs::rename(work, bundle, ec);
    if (ec) {
        remove_tree(work);
        return std::unexpected(
            fmt::format("Failed to extract llama-server: {}", support::os_error_text(ec.value())));
    }
    return {};
}

}  // namespace

void remove_interrupted_install(const fs::path& data_dir) {
    remove_tree(work_dir_of(data_dir));
    std::error_code ignored;
    fs::remove(archive_of(data_dir), ignored);
}

void install_llama_server(const FeatureRun& run, const FeatureSettings& settings) {
    const auto& data_dir = run.job().data_dir;
    std::error_code ignored;
    fs::create_directories(data_dir / "binaries", ignored);
    const auto url = llama_server_url(settings.llama_release_base);
    run.progress({{"phase", "downloading"},
                  {"message", "Downloading llama-server binary..."},
                  {"est_size", "~16 MB"}});
    const auto archive_path = archive_of(data_dir);
    if (auto fetched = download_file(url, archive_path); !fetched) {
        run.fail(fmt::format("Failed to download llama-server: {}", fetched.error()));
        return;
    }
    run.progress({{"phase", "extracting"}, {"message", "Extracting llama-server binary..."}});
    const auto bundle = data_dir / "binaries" / kServerName;
    if (auto installed =
            unpack_bundle(archive_path, work_dir_of(data_dir), bundle, settings.llama_unpack_limit);
        !installed) {
        run.fail(installed.error());
        return;
    }
    run.mark("llama-server");
    run.succeed(
        fmt::format("llama-server binary installed at {}", support::lossy_utf8(bundle.native())));
}

}  // namespace murmelix::bootstrap
