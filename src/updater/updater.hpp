// Updates of the program: fetch the release manifest from the configured endpoint, compare
// versions, download the artefact, verify its minisign signature with the configured public
// key, and install it by replacing the program's files. Blocking functions; any thread but
// the main one (they wait on the network and the disk).
//
// The release manifest is a JSON object:
//   {"version": "0.2.64", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../murmelix.tar.gz",
//                                    "signature": "<the .minisig file, as text or Base64>"}}}
// The artefact is a gzip-compressed tar (or a zip) whose entries are paths relative to the
// program's directory; each file replaces its namesake there by an atomic rename, files the
// archive does not name stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace murmelix::config {
struct BuiltinConfig;
}

namespace murmelix::updater {

struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file, or the file's text
    std::string current_version;
    std::filesystem::path install_dir;         // the directory whose files an update replaces
    std::chrono::milliseconds timeout{30000};  // the release manifest
    std::chrono::milliseconds download_timeout{600000};  // the artefact
};

// The release manifest's key for this machine, "linux-x86_64".
std::string platform_key();

// The updater settings of the configuration; `install_dir` empty means the program's own
// directory (the one holding /proc/self/exe).
std::expected<Settings, std::string> settings_from_config(const config::BuiltinConfig& config,
                                                          std::filesystem::path install_dir = {});

struct Release {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // the .minisig text
    nlohmann::json raw;     // the manifest as fetched

    // What the page gets from a check.
    nlohmann::json to_json() const;
};

// A downloaded artefact whose signature was verified.
struct Download {
    Release release;
    std::filesystem::path file;
};

// Nothing when the manifest offers no newer version than the current one.
std::expected<std::optional<Release>, std::string> check(const Settings& settings);

// Downloads the artefact into `work_dir` (a temporary directory when empty) and verifies it;
// an unsigned or mis-signed artefact is deleted and refused.
// `on_progress(received, total)`; total is 0 when unknown.
std::expected<Download, std::string> download(
    const Settings& settings, const Release& release, const std::filesystem::path& work_dir = {},
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress = {});

// Verifies the artefact again and replaces the files of `settings.install_dir`, all or nothing:
// links are installed as links (none may point outside the directory), and replaced files come
// back when a later one cannot be put in place. The artefact is removed afterwards.
std::expected<void, std::string> install(const Settings& settings, const Download& download);

// What a killed install or download left, settled at start: the installs into `install_dir`
// (the program's own directory when empty) are finished or undone, and the artefacts in
// `work_dir` (the temporary directory when empty) whose maker no longer runs are removed. One
// line for each thing found.
std::vector<std::string> recover_interrupted(std::filesystem::path install_dir = {},
                                             std::filesystem::path work_dir = {});

std::expected<void, std::string> download_and_install(
    const Settings& settings, const Release& release,
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress = {});

}  // namespace murmelix::updater
