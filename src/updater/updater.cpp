/*
 * Drives an update from a version check to replaced program files, reporting failures as text in
 * std::expected. check() fetches a manifest and turns it into a Release only when its version is
 * newer; download() stores that release's artefact under a name carrying this process's pid;
 * install() hands the file to replace_files. Both download() and install() go through the same
 * verify(), so the Release travels inside the Download to keep its signature at hand.
 * recover_interrupted() relies on the pid in those names to tell leftovers from downloads still in
 * progress. No state is kept between calls except the files on disk.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <random>

#include "config/builtin_config.hpp"
#include "config/semver.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/http.hpp"
#include "support/text.hpp"
#include "updater/install.hpp"
#include "updater/signature.hpp"

namespace murmelix::updater {
namespace fs = std::filesystem;
namespace {

// Tries the endpoints in order and returns the first answer that is a JSON object. Its members are
// not looked at here, so an object without a version still ends the search and check() then fails
// without asking the next endpoint. When all fail, only the last endpoint's error is reported.
std::expected<nlohmann::json, std::string> fetch_manifest(const Settings& settings) {
    std::string last_error = "no endpoint is configured";
    for (const auto& endpoint : settings.endpoints) {
        support::http::Request request;
        request.url = endpoint;
        request.timeout = settings.timeout;
        // An error status then arrives as a response, and the range check below can name the
        // endpoint and its status.
        request.fail_on_error_status = false;
        auto response = support::http::send(request);
        if (!response) {
            last_error = response.error();
            continue;
        }
        if (response->status < 200 || response->status >= 300) {
            last_error = fmt::format("{} answered with status {}", endpoint, response->status);
            continue;
        }
        // The false turns parse exceptions off: malformed text comes back as a discarded value,
        // which moves the loop on to the next endpoint.
        auto manifest = nlohmann::json::parse(response->body, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object()) {
            last_error = fmt::format("{} did not answer with a JSON object", endpoint);
            continue;
        }
        return manifest;
    }
    return std::unexpected(
        fmt::format("Could not fetch a valid release JSON from the remote: {}", last_error));
}

// Gives nothing both for a missing member and for one of another type, so a null or numeric
// "notes" counts as absent. On a JSON value that is not an object, find() returns end(), so that
// gives nothing too.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The platform's url and signature: under "platforms", or at the top for a manifest made for
// one platform.
std::expected<Release, std::string> read_release(const nlohmann::json& manifest,
                                                 std::string version, std::string current) {
    const std::string platform = platform_key();
    const nlohmann::json* entry = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        // The contains() test has to come first: operator[] on a const JSON object must not be
        // given a key that is absent.
        if (!platforms->is_object() || !platforms->contains(platform))
            return std::unexpected(
                fmt::format("the release manifest has no update for {}", platform));
        entry = &(*platforms)[platform];
    }
    auto url = text_member(*entry, "url");
    if (!url || url->empty())
        return std::unexpected(
            fmt::format("the release manifest names no download for {}", platform));
    auto signature = text_member(*entry, "signature");
    // Refused before anything is downloaded. Whether the signature is genuine is decided later, in
    // verify().
    if (!signature || signature->empty())
        return std::unexpected(
            fmt::format("the update {} for {} is not signed", version, platform));
    Release release;
    // Moved only here, because the error messages above still need the version.
    release.version = std::move(version);
    release.current_version = std::move(current);
    release.notes = text_member(manifest, "notes");
    release.pub_date = text_member(manifest, "pub_date");
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    release.raw = manifest;
    return release;
}

// The key comes from the settings and only the signature from the manifest, so a manifest cannot
// bring its own key. The first step that fails supplies the error.
std::expected<void, std::string> verify(const Settings& settings, const Release& release,
                                        const fs::path& file) {
    auto key = parse_public_key(settings.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_signature(release.signature);
    if (!signature) return std::unexpected(signature.error());
    return verify_file(file, *signature, *key);
}

// Shared by download(), which builds the name, and artefact_maker(), which parses it; the two must
// agree or leftovers are no longer recognised.
constexpr std::string_view kArtefactPrefix = "murmelix-update-";

// "murmelix-update-<pid>-XXXXXX": the pid of the process that made it.
std::optional<pid_t> artefact_maker(std::string_view name) {
    if (!name.starts_with(kArtefactPrefix)) return std::nullopt;
    name.remove_prefix(kArtefactPrefix.size());
    const auto dash = name.find('-');
    // For "murmelix-update-4711-a1B2c3" the rest is "4711-a1B2c3": the dash is at 4 and 11 - 4 - 1
    // = 6 characters follow, as many as mkstemp fills in. An empty pid or a tail of another length
    // marks a foreign file.
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6)
        return std::nullopt;
    pid_t pid = 0;
    const auto digits = name.substr(0, dash);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole part must be digits that fit pid_t. Zero is refused because kill() would take it
    // as the caller's process group, not as one process.
    if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else. If a dead maker's pid has been reused, its file is kept until a later
// start finds the pid free.
bool runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the artefacts in `dir` whose maker no longer runs (a download or install cut off).
void remove_abandoned_artefacts(const fs::path& dir, std::vector<std::string>& report) {
    std::error_code ec;
    // A directory that cannot be opened or read further ends the loop quietly through ec.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const auto maker = artefact_maker(it->path().filename().native());
        if (!maker || runs(*maker)) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is skipped, as are
        // directories and files of other users.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (::unlink(it->path().c_str()) == 0)
            report.push_back(
                fmt::format("removed the abandoned update artefact {}", it->path().string()));
        else if (errno != ENOENT)
            report.push_back(fmt::format("cannot remove the abandoned update artefact {}: {}",
                                         it->path().string(), support::os_error_text(errno)));
    }
}

fs::path program_dir() {
    std::error_code ec;
    // If the running binary has been replaced, Linux appends " (deleted)" to the link's target;
    // parent_path() drops that along with the file name.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::expected<Settings, std::string> settings_from_config(const config::BuiltinConfig& config,
                                                          fs::path install_dir) {
    auto it = config.plugins.find("updater");
    if (it == config.plugins.end() || !it->second.is_object())
        return std::unexpected("the updater is not configured");
    const auto& object = it->second;
    Settings settings;
    if (auto endpoints = object.find("endpoints");
        endpoints != object.end() && endpoints->is_array())
        for (const auto& e : *endpoints)
            if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
    // Entries that are not strings were skipped above, so a list holding none ends here as well.
    // Both timeouts keep the defaults of Settings.
    if (settings.endpoints.empty()) return std::unexpected("the updater has no endpoints");
    auto pubkey = text_member(object, "pubkey");
    if (!pubkey) return std::unexpected("the updater has no public key");
    settings.pubkey = std::move(*pubkey);
    settings.current_version = config.identity.version;
    settings.install_dir = install_dir.empty() ? program_dir() : std::move(install_dir);
    if (settings.install_dir.empty())
        return std::unexpected("cannot find the program's own directory");
    return settings;
}

nlohmann::json Release::to_json() const {
    nlohmann::json out = {
        {"version", version}, {"currentVersion", current_version}, {"rawJson", raw}};
    // Absent values are written as null, so both keys are present in the result.
    out["date"] = pub_date ? nlohmann::json(*pub_date) : nlohmann::json();
    out["body"] = notes ? nlohmann::json(*notes) : nlohmann::json();
    return out;
}

std::expected<std::optional<Release>, std::string> check(const Settings& settings) {
    auto manifest = fetch_manifest(settings);
    if (!manifest) return std::unexpected(manifest.error());
    auto version_text = text_member(*manifest, "version");
    if (!version_text) return std::unexpected("the release manifest has no version");
    auto version = config::parse_semver(*version_text);
    if (!version)
        return std::unexpected(
            fmt::format("the release manifest's version is invalid: {}", *version_text));
    auto current = config::parse_semver(settings.current_version);
    if (!current) return std::unexpected(current.error());
    // An equal or older version is a success with nothing in it: 0.2.64 offered to 0.2.64 compares
    // as 0. The platform entry is read only after this, so a manifest lacking this platform is an
    // error only when it is newer.
    if (config::compare(*version, *current) <= 0) return std::optional<Release>{};
    auto release = read_release(*manifest, version->to_string(), settings.current_version);
    if (!release) return std::unexpected(release.error());
    return std::optional<Release>(std::move(*release));
}

std::expected<Download, std::string> download(
    const Settings& settings, const Release& release, const fs::path& work_dir,
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress) {
    std::error_code ec;
    const fs::path dir = work_dir.empty() ? fs::temp_directory_path(ec) : work_dir;
    if (ec) return std::unexpected(fmt::format("failed to download the update: {}", ec.message()));
    // The pid in the name tells a later start whether the artefact's maker still runs.
    std::string name = (dir / fmt::format("{}{}-XXXXXX", kArtefactPrefix, ::getpid())).string();
    // mkstemp writes the six characters into name itself and creates the file, which reserves the
    // name. The temporary Fd closes the descriptor at once; the download below goes by path.
    if (!support::io::Fd(::mkstemp(name.data())).is_open())
        return std::unexpected(
            fmt::format("failed to download the update: cannot create a file in {}", dir.string()));
    const fs::path file = name;
    // Every failure after the file exists must leave through here, or the partial or refused
    // artefact would stay behind while this process runs.
    const auto fail = [&](std::string message) {
        fs::remove(file, ec);
        return std::unexpected(std::move(message));
    };
    auto got = support::http::download(release.url, file, settings.download_timeout,
                                       [&](std::uint64_t bytes) {
                                           if (on_progress) on_progress(bytes, 0);
                                       });
    if (!got) return fail(fmt::format("failed to download the update: {}", got.error()));
    if (auto verified = verify(settings, release, file); !verified) return fail(verified.error());
    return Download{release, file};
}

std::expected<void, std::string> install(const Settings& settings, const Download& download) {
    // The file may have changed since it was downloaded: check it again right before use.
    auto installed = verify(settings, download.release, download.file);
    // Reached only when the second verification succeeded; otherwise its error is kept and
    // returned.
    if (installed) installed = replace_files(download.file, settings.install_dir);
    // Used once, whatever the outcome: a failed install starts again from a new download.
    std::error_code ec;
    // The removal has its own error code, so a file that cannot be deleted does not change the
    // reported outcome.
    fs::remove(download.file, ec);
    return installed;
}

std::vector<std::string> recover_interrupted(fs::path install_dir, fs::path work_dir) {
    if (install_dir.empty()) install_dir = program_dir();
    std::error_code ec;
    if (work_dir.empty()) work_dir = fs::temp_directory_path(ec);
    std::vector<std::string> report;
    // This assigns the report and the next step appends to it, so swapping the two would lose the
    // artefact lines. Each step is skipped when its directory could not be determined.
    if (!install_dir.empty()) report = recover_installs(install_dir);
    if (!work_dir.empty()) remove_abandoned_artefacts(work_dir, report);
    return report;
}

std::expected<void, std::string> download_and_install(
    const Settings& settings, const Release& release,
    const std::function<void(std::uint64_t, std::uint64_t)>& on_progress) {
    // The empty work directory selects the temporary one, which is also where
    // recover_interrupted() looks by default.
    auto got = download(settings, release, {}, on_progress);
    if (!got) return std::unexpected(got.error());
    return install(settings, *got);
}

}  // namespace murmelix::updater
