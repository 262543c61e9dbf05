// The llama.cpp server: its release archive downloaded into the application data directory and
// unpacked into binaries/llama-server.
#include <fmt/format.h>

#include <system_error>

#include "bootstrap/bundle_unpack.hpp"
#include "bootstrap/feature_run.hpp"
#include "bootstrap/provisioning.hpp"
#include "paths/paths.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
using support::json::Value;

// Runs in strict order, and a failing step reports through run.fail and returns, so the marker and
// the success report are reached only after the download and the unpacking have both gone through.
void install_llama_server(const FeatureRun& run, const FeatureSettings& settings) {
    const auto& data_dir = run.job().data_dir;
    // Takes the results of the directory and removal calls so that they do not throw; the install
    // is judged by the download and unpack results instead.
    std::error_code ignored;
    fs::create_directories(data_dir / "binaries", ignored);
    const auto url = llama_server_url(settings.llama_release_base);
    // The size text repeats the est_size of the llama-server row in the feature catalogue, so the
    // two have to be changed together.
    run.progress({{"phase", "downloading"},
                  {"message", "Downloading llama-server binary..."},
                  {"est_size", "~16 MB"}});
    const auto archive = data_dir / "llama-server.tar.gz";
    if (auto fetched = download_file(url, archive); !fetched) {
        run.fail(fmt::format("Failed to download llama-server: {}", fetched.error()));
        return;
    }
    run.progress({{"phase", "extracting"}, {"message", "Extracting llama-server binary..."}});
    const auto bundle = data_dir / "binaries" / "llama-server";
    fs::create_directories(bundle, ignored);
    auto unpacked = unpack_bundle(archive, bundle);
    // Removed before the result is examined, so the archive is cleared after a failed unpack as
    // well as a good one.
    fs::remove(archive, ignored);
    // A bundle that could not be written whole is no installed server.
    if (!unpacked) {
        run.fail(fmt::format("Failed to extract llama-server: {}", unpacked.error()));
        return;
    }
    if (!paths::exists(bundle)) {
        run.fail("llama-server binary not found after extraction");
        return;
    }
    // The marker takes the catalogue name of the feature, the key under which its status is looked
    // up.
    run.mark("llama-server");
    run.succeed(
        fmt::format("llama-server binary installed at {}", support::lossy_utf8(bundle.native())));
}

}  // namespace murmelix::bootstrap
