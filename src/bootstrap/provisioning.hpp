// First-run provisioning of the managed Python runtime: a runtime already in the application data
// directory, a shipped one used in place or copied, or a verified download, then the core packages
// with pip, then the backend start. Runs on one plain worker thread (never the main thread), at
// most once per process; reports through SETUP, the setup-* events and the log.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace murmelix::bootstrap {

// Where the standalone CPython builds are published.
inline constexpr std::string_view runtime_release_base =
    "https://github.com/astral-sh/python-build-standalone/releases/download";
inline constexpr std::string_view kRuntimeRelease = "20241002";
inline constexpr std::string_view kRuntimeAsset =
    "cpython-3.11.10+20241002-x86_64-unknown-linux-gnu-install_only.tar.gz";
// The SHA-256 of that asset as its publisher lists it.
inline constexpr std::string_view kRuntimeSha256 =
    "9c0197e72b2dd1ebf56eb562cb7a078052b4ab71d5666cd3be3b6e75db42c79e";

// The download location and the SHA-256 (64 lower-case hex characters) it must match. An empty
// digest means none is pinned: the download is refused rather than used unverified.
struct ProvisionSettings {
    std::string runtime_url;
    std::string expected_sha256;
};

// The built-in settings: runtime_release_base/20241002/<asset> and the pinned digest.
ProvisionSettings builtin_provision_settings();

void first_run_setup(const shell::AppPtr& app, const ProvisionSettings& settings);
inline void first_run_setup(const shell::AppPtr& app) {
    first_run_setup(app, builtin_provision_settings());
}

// One GET (redirects followed, 600 s) streamed into `destination`; the error is the client's or
// the file system's text. A refused request leaves no file behind.
std::expected<void, std::string> download_file(const std::string& url,
                                               const std::filesystem::path& destination);

// Copies directories recursively and everything else as a file (a link's target content);
// the first error ends the copy and is returned.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// Every 10 s: setup-progress "Installing core packages... ({}s)", until `stop` is seen set.
void install_progress_ticker(shell::AppPtr app, std::shared_ptr<std::atomic<bool>> stop);

// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The longest prefix of UTF-8 `text` of at most `max_bytes` that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace murmelix::bootstrap
