/*
 * Puts a Python runtime in place, installs the core packages into it and starts the backend.
 * first_run_setup picks the route: a runtime already in the data directory, a ready shipped one
 * used where it lies, a copy of a shipped one, or a download checked against its digest. Copy and
 * unpack both go through install_runtime_dir, which swaps the finished tree in. The steps share
 * one Provisioning object for SETUP and the events; the step that meets a failure reports it there
 * and its callers just return. The .setup-complete markers decide whether pip runs at all.
 */
#include "bootstrap/provisioning.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <functional>
#include <system_error>
#include <thread>

#include "backend/service.hpp"
#include "bootstrap/setup_state.hpp"
#include "paths/paths.hpp"
#include "support/io/archive.hpp"
#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
namespace log = support::log;
namespace process = support::process;
using support::json::Value;

namespace {

// In bytes, and an upper bound: if a three-byte character takes up bytes 1999 to 2001, it is
// dropped whole and 1998 bytes remain.
constexpr std::size_t kPipErrorLimit = 2000;

// One step under two names: event_phase and message go out with setup-progress, setup_phase goes
// into SETUP. Entering kDownload sends "downloading" but stores "downloading-runtime", so the two
// are not interchangeable.
struct Stage {
    std::string_view event_phase;
    std::string_view message;
    std::string_view setup_phase;
};

constexpr Stage kCopy{"copying", "Setting up Python runtime...", "copying-python"};
constexpr Stage kDownload{"downloading", "Downloading runtime...", "downloading-runtime"};
constexpr Stage kUnpack{"extracting", "Extracting runtime...", "extracting-runtime"};
constexpr Stage kCoreDeps{"installing-deps", "Installing core packages (fastapi, uvicorn, etc.)...",
                          "installing-core-deps"};

// An empty marker file; a failure to write it is ignored.
void touch(const fs::path& path) { (void)support::files::write_file(path, "", O_TRUNC); }

// The error_code overload reports through `ec` instead of throwing, and a file that is not there
// is no error.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

class Provisioning {
  public:
    explicit Provisioning(shell::AppPtr app) : app_(std::move(app)) {}

    void enter(const Stage& stage) {
        emit("setup-progress", {{"phase", stage.event_phase}, {"message", stage.message}});
        enter_stage(std::string(stage.setup_phase));
    }

    // Logged, stored in SETUP, and the short text sent to the interface.
    void fail(const std::string& message, std::string_view short_text) {
        log::error(log::kBootstrap, "{}", message);
        // SETUP gets the full message before the event goes out with the short text, so whoever
        // reads SETUP on setup-error finds the failure already there.
        setup_failed(message);
        emit("setup-error", {{"error", short_text}});
    }

    // Completed, then setup-done; the backend start follows.
    void complete(Value done_payload) {
        setup_completed();
        emit("setup-done", std::move(done_payload));
    }

    // The backend start after a completion; its failure is only logged.
    void start(std::string_view start_failure_template) {
        if (auto started = backend::start_backend(app_); !started) {
            // fmt checks format strings at compile time; fmt::runtime is needed because this one
            // arrives as an argument. It must hold a single plain {} for the error, as kAfterCore
            // and kAfterBundled do, since a malformed template throws at run time.
            log::error(log::kBootstrap, "{}",
                       fmt::format(fmt::runtime(start_failure_template), started.error()));
        }
    }

    void emit(std::string_view event, Value payload) {
        if (payload.is_null()) payload = Value::object();
        app_->emit(event, support::json::write(payload));
    }

    const shell::AppPtr& app() const { return app_; }

    static constexpr std::string_view kAfterCore = "Backend start failed after core setup: {}";
    static constexpr std::string_view kAfterBundled =
        "Backend start failed after bundled Python setup: {}";

  private:
    shell::AppPtr app_;
};

// Fills a work directory beside `managed` through `fill` and renames it into place only when
// `fill` has finished, so an unpack or copy cut short never leaves a runtime that looks
// installed. The work directory of an earlier, interrupted run is cleared first.
std::expected<void, std::string> install_runtime_dir(
    const fs::path& managed,
    const std::function<std::expected<void, std::string>(const fs::path&)>& fill) {
    // A sibling of `managed`, so the rename stays within one directory and normally one file
    // system. For <data>/python the work directory is <data>/.python-unpack, and `fill` must
    // create <data>/.python-unpack/python, the tree that gets moved.
    const fs::path work = managed.parent_path() / ".python-unpack";
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) return std::unexpected(support::os_error_text(ec.value()));
    auto filled = fill(work);
    if (filled) {
        // The old runtime is deleted only after `fill` has succeeded, and it has to go first
        // because a directory cannot be renamed onto one that is not empty. An error from either
        // call replaces the result.
        fs::remove_all(managed, ec);
        if (!ec) fs::rename(work / "python", managed, ec);
        if (ec) filled = std::unexpected(support::os_error_text(ec.value()));
    }
    // Runs after success and failure alike; `ec` is not read again, so a failed cleanup does not
    // change the result.
    fs::remove_all(work, ec);
    return filled;
}

// Download, verify and unpack the runtime into `data_dir`; false once a failure was reported.
bool download_runtime(Provisioning& run, const ProvisionSettings& settings,
                      const fs::path& data_dir) {
    const auto download_failed = [&](const std::string& text) {
        run.fail(fmt::format("Failed to download Python: {}", text), "Download failed");
        return false;
    };
    run.enter(kDownload);
    // Tested before any request is made, so without a digest nothing is fetched.
    if (settings.expected_sha256.empty()) {
        return download_failed(fmt::format(
            "no SHA-256 digest is pinned for {}; refusing to install an unverified runtime",
            settings.runtime_url));
    }
    const auto archive = data_dir / "python.tar.gz";
    if (auto fetched = download_file(settings.runtime_url, archive); !fetched)
        return download_failed(fetched.error());
    auto bytes = support::files::read_file(archive);
    if (!bytes) return download_failed(support::os_error_text(bytes.error()));
    const auto digest = sha256_hex(*bytes);
    // The whole archive was read into memory for hashing. clear alone keeps the capacity;
    // shrink_to_fit asks for the memory back before the unpack starts.
    bytes->clear();
    bytes->shrink_to_fit();
    // A plain text comparison: the same digest in upper-case letters would count as a mismatch.
    if (digest != settings.expected_sha256) {
        remove_quietly(archive);
        return download_failed(fmt::format("Checksum mismatch for {}: expected {}, got {}",
                                           settings.runtime_url, settings.expected_sha256, digest));
    }
    run.enter(kUnpack);
    auto unpacked = install_runtime_dir(data_dir / "python", [&](const fs::path& work) {
        return support::archive::extract(archive, work, {.only_under = "python"});
    });
    if (!unpacked) {
        run.fail(fmt::format("Failed to extract Python: {}", unpacked.error()),
                 "Extraction failed");
        return false;
    }
    remove_quietly(archive);
    return true;
}

void start_ticker(const shell::AppPtr& app, const std::shared_ptr<std::atomic<bool>>& stop) {
    try {
        // std::thread copies both arguments, so the detached ticker shares ownership of the flag
        // and may go on running after install_core_packages has returned.
        std::thread(install_progress_ticker, app, stop).detach();
    } catch (const std::system_error&) {
        // No thread left for progress ticks: the install goes on without them.
    }
}

void install_core_packages(Provisioning& run, const fs::path& data_dir, const fs::path& python) {
    run.enter(kCoreDeps);
    // The download route has not looked for the interpreter until now; without this test the
    // failure would show up as pip not starting.
    if (!paths::exists(python)) {
        run.fail(fmt::format("Python not found at {}", support::path_text(python)),
                 "Python binary missing after extraction");
        return;
    }
    log::info(log::kBootstrap, "Installing core deps with Python at: {}",
              support::path_text(python));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    start_ticker(run.app(), stop);

    process::Command pip;
    pip.program = python.native();
    pip.args = {
        "-m",        "pip",
        "install",   "--prefer-binary",
        "--timeout", "300",
        "-r",        (paths::resource_dir() / "backend" / "requirements-core.txt").native()};
    pip.in.kind = process::Stdio::Null;
    pip.out.kind = process::Stdio::Null;
    // Piped so that process::output collects pip's standard error, which is quoted in the failure
    // message below.
    pip.err.kind = process::Stdio::Piped;
    auto result = process::output(pip);
    // Set for both outcomes and before the final event is sent, so the ticker ends whether pip
    // succeeded or not.
    stop->store(true);

    if (result && result->status.success()) {
        // The marker is written once pip has succeeded and before the backend start, so a backend
        // that fails to start does not cause the packages to be installed again. If the marker
        // cannot be written, a later run may repeat pip.
        touch(data_dir / ".setup-complete");
        run.complete(Value::object());
        log::info(log::kBootstrap, "Core setup complete, starting backend");
        run.start(Provisioning::kAfterCore);
        return;
    }
    std::string reason;
    // No `result` means pip could not be run, and the error text is used as it is. Otherwise pip
    // ran and failed; its output may hold invalid bytes, so it is made valid UTF-8 before the cut,
    // which relies on character boundaries.
    if (!result) {
        reason = result.error();
    } else {
        const auto text = support::lossy_utf8(result->err);
        reason = fmt::format("pip install failed: {}", cut_at_char_boundary(text, kPipErrorLimit));
    }
    run.fail(fmt::format("Failed to install core Python deps: {}", reason),
             "Core dependency install failed");
}

}  // namespace

// Release, asset name and digest belong together: change one constant without the others and the
// download fails or is refused for its checksum.
ProvisionSettings builtin_provision_settings() {
    return {fmt::format("{}/{}/{}", runtime_release_base, kRuntimeRelease, kRuntimeAsset),
            std::string(kRuntimeSha256)};
}

void first_run_setup(const shell::AppPtr& app, const ProvisionSettings& settings) {
    auto data_dir = paths::app_data_dir();
    if (!data_dir) {
        setup_failed(fmt::format("Cannot resolve app data directory: {}", data_dir.error()));
        return;
    }
    Provisioning run(app);
    const auto managed = *data_dir / "python";
    const auto managed_python = managed / "bin" / "python3";
    const auto shipped = paths::resource_dir() / "python";

    if (paths::exists(managed_python) || paths::exists(managed / "python.exe")) {
        log::info(log::kBootstrap, "Python binary already present — skipping copy/download");
    } else {
        std::error_code ec;
        // Reached when the directory holds no interpreter, so whatever is in it counts as
        // incomplete. `ec` is not read: on the copy and download routes install_runtime_dir
        // removes the directory again and reports an error.
        fs::remove_all(managed, ec);
        if (paths::exists(shipped / "bin" / "python3")) {
            if (paths::exists(shipped / ".setup-complete")) {
                log::info(log::kBootstrap, "Bundled Python ready at {} — skipping copy",
                          support::path_text(shipped));
                // The shipped runtime's own marker stands for installed core packages, so pip is
                // skipped. The return below is needed because nothing was put into `managed`,
                // where the rest of the function looks for the interpreter.
                touch(*data_dir / ".setup-complete");
                run.complete({{"bundled", true}});
                run.start(Provisioning::kAfterBundled);
                return;
            }
            log::info(log::kBootstrap,
                      "Found bundled Python (no marker) — copying to app data dir");
            run.enter(kCopy);
            auto copied = install_runtime_dir(managed, [&](const fs::path& work) {
                return copy_dir_recursive(shipped, work / "python");
            });
            if (!copied) {
                run.fail(fmt::format("Failed to copy bundled Python: {}", copied.error()),
                         "Failed to copy Python");
                return;
            }
            log::info(log::kBootstrap, "Bundled Python copied to {}", support::path_text(managed));
        } else {
            // The archive is written straight into this directory, which may not exist on a first
            // run. If it cannot be created, download_runtime fails on the write and reports that.
            fs::create_directories(*data_dir, ec);
            if (!download_runtime(run, settings, *data_dir)) return;
        }
    }

    const bool setup_marker = paths::exists(*data_dir / ".setup-complete");
    const bool runtime_marker = paths::exists(managed / ".setup-complete");
    if (setup_marker || runtime_marker) {
        // Either marker is enough to skip pip. If only the runtime carries one, it is repeated in
        // the data directory, so that both places agree from then on.
        if (runtime_marker && !setup_marker) touch(*data_dir / ".setup-complete");
        log::info(log::kBootstrap, "Core deps already installed — skipping pip install");
        run.complete(Value::object());
        run.start(Provisioning::kAfterCore);
        return;
    }
    install_core_packages(run, *data_dir, managed_python);
}

}  // namespace murmelix::bootstrap
