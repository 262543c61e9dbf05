/*
 * Brings the program up in a fixed order and ends by handing the slow part to one detached thread,
 * which launches the backend if python_ready finds a usable runtime and provisions one if not. Log
 * sinks come first so that the later steps have somewhere to report, and PATH is changed before
 * the interpreter check and the worker. Readiness is kept on disk as .setup-complete marker files,
 * which python_ready reads and may also write. Missing pieces are logged and start-up goes on;
 * only the failure to create the worker thread ends the program.
 */
#include "app/app_setup.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/recovery.hpp"
#include "app/run.hpp"
#include "backend/ffmpeg_path.hpp"
#include "bootstrap/feature_installer.hpp"
#include "bootstrap/launcher.hpp"
#include "bootstrap/provisioning.hpp"
#include "bootstrap/setup_state.hpp"
#include "jobs/resume_state.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::app {

namespace fs = std::filesystem;
namespace log = support::log;
namespace process = support::process;

namespace {

constexpr std::size_t kLogFileMaxBytes = 40000;
constexpr std::size_t kRotatedLogFiles = 0;  // keep one: an over-long file starts afresh
constexpr std::string_view kLogFileName = "murmelix.log";

// The path without its last component; none for "" and for "/".
std::optional<fs::path> parent_of(const fs::path& path) {
    // The root needs its own test because parent_path of "/" is "/" again.
    if (path.empty() || path == path.root_path()) return std::nullopt;
    return path.parent_path();
}

// Without an application data directory the logs go to "logs" under the current working directory.
void install_logging() {
    auto data_dir = paths::app_data_dir();
    const fs::path logs = data_dir ? *data_dir / "logs" : fs::path("logs");
    log::install_sinks(logs, kLogFileName, kLogFileMaxBytes, kRotatedLogFiles, log::Level::Info);
}

void put_ffmpeg_on_path() {
    auto entry = backend::ffmpeg_path_entry();
    if (!entry) return;
    // The final 1 lets setenv replace the existing PATH. The environment is shared by the whole
    // process, so this has to happen before start_worker adds a thread that may read it.
    if (entry->new_path) ::setenv("PATH", entry->new_path->c_str(), 1);
    log::info(log::kApp, "Added bundled FFmpeg directory to PATH: {}", entry->directory);
}

// Success is judged by the exit status alone; the printed text is only logged. An interpreter that
// cannot be started and one that exits with an error both give false. The result goes into the
// diagnostic and does not decide whether the backend is launched.
bool check_interpreter(const fs::path& python) {
    process::Command check;
    check.program = python.native();
    check.args = {"-c", "import sys; print('ok')"};
    // With no input to read, the child cannot sit waiting on the terminal while start-up waits for
    // it.
    check.in.kind = process::Stdio::Null;
    check.out.kind = process::Stdio::Piped;
    check.err.kind = process::Stdio::Piped;
    auto result = process::output(check);
    if (result && result->status.success()) {
        const auto text = support::lossy_utf8(result->out);
        log::info(log::kApp, "Python check: {} (from {})", support::trim_unicode_whitespace(text),
                  support::path_text(python));
        return true;
    }
    log::warn(log::kApp, "Python check failed for {}", support::path_text(python));
    return false;
}

// The diagnostic text written into backend.log at start.
std::string startup_diagnostic(bool python_works);

// A diagnostic that cannot be written must not stop start-up, so errors are dropped. The directory
// is created first because the file goes there, and so does the marker that python_ready may write
// while the text is being built.
void write_diagnostic(bool python_works) {
    auto data_dir = paths::app_data_dir();
    if (!data_dir) return;
    std::error_code ec;
    fs::create_directories(*data_dir, ec);
    (void)support::files::write_file(*data_dir / "backend.log", startup_diagnostic(python_works),
                                     O_TRUNC);
}

// The lambdas hold their own copy of the app pointer, since the detached thread goes on after this
// function returns. The navigation choice matters only to launch_backend.
void start_worker(const shell::AppPtr& app, bool ready) {
    const auto navigation = run_mode() == config::RunMode::Development
                                ? bootstrap::Navigation::KeepPage
                                : bootstrap::Navigation::ToBackend;
    try {
        if (ready) {
            std::thread([app, navigation] { bootstrap::launch_backend(app, navigation); }).detach();
        } else {
            std::thread([app] { bootstrap::first_run_setup(app); }).detach();
        }
    } catch (const std::system_error&) {
        // Reached when the thread itself cannot be created. Exceptions thrown inside the worker do
        // not arrive at this handler.
        std::terminate();  // without its worker the program cannot come up
    }
}

void announce_resume(const shell::AppPtr& app) {
    if (auto info = jobs::load_resume_info())
        app->emit("resume-available", jobs::write_resume_info(*info));
}

}  // namespace

bool python_ready() {
    auto data_dir = paths::app_data_dir();
    if (!data_dir) return false;
    const auto python = paths::find_python();
    if (paths::exists(python)) {
        // Two levels up (fewer when the path runs out of parents): <runtime>/bin/python3.
        fs::path runtime = python;
        // For /opt/rt/bin/python3 the first step gives /opt/rt/bin and the second /opt/rt. For
        // /python3 the first gives "/" and the second nothing, so the marker is looked for in "/".
        if (auto up = parent_of(python)) {
            runtime = *up;
            if (auto top = parent_of(*up)) runtime = *top;
        }
        if (paths::exists(runtime / ".setup-complete")) {
            const auto marker = *data_dir / ".setup-complete";
            // An existing marker is left alone, and a failed write does not change the answer: the
            // runtime's own marker is enough.
            if (!paths::exists(marker)) (void)support::files::write_file(marker, "", O_TRUNC);
            return true;
        }
    }
    // Also reached when an interpreter was found but its runtime has no marker. Here both an
    // interpreter file and the marker in the data directory are required.
    const auto managed = *data_dir / "python";
    return (paths::exists(managed / "bin" / "python3") || paths::exists(managed / "python.exe")) &&
           paths::exists(*data_dir / ".setup-complete");
}

namespace {

std::string startup_diagnostic(bool python_works) {
    const auto resources = paths::resource_dir();
    const auto python = paths::find_python();
    const auto frontend = resources / "frontend" / "dist" / "index.html";
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which is written as 0.
    const auto seconds =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::string text = "=== Murmelix Startup Diagnostic ===\n";
    text += fmt::format("Timestamp: {}\n", seconds);
    text += fmt::format("Project root: {}\n", support::path_text(resources));
    text += fmt::format("Backend dir: {}\n", support::path_text(resources / "backend"));
    text += fmt::format("Is Python ready: {}\n", python_ready());
    text += fmt::format("Python exe: {}\n", support::path_text(python));
    text += fmt::format("Python exe exists: {}\n", paths::exists(python));
    text += fmt::format("Python exe works: {}\n", python_works);
    text += fmt::format("Frontend dist: {}\n", support::path_text(frontend));
    text += fmt::format("Frontend dist exists: {}\n", paths::exists(frontend));
    return text;
}

}  // namespace

void app_setup(const shell::AppPtr& app) {
    install_logging();
    recover_interrupted_work();
    put_ffmpeg_on_path();

    const auto resources = paths::resource_dir();
    const bool have_backend = paths::exists(resources / "backend");
    if (!have_backend) {
        log::warn(log::kApp, "Backend directory not found at {}",
                  support::path_text(resources / "backend"));
    }
    const auto frontend = resources / "frontend" / "dist" / "index.html";
    if (paths::exists(frontend)) {
        log::info(log::kApp, "Frontend dist found at {}", support::path_text(frontend));
    } else {
        log::warn(log::kApp, "Frontend dist not found at {} — app may show a blank screen",
                  support::path_text(frontend));
    }

    const auto python = paths::find_python();
    const bool works = check_interpreter(python);
    write_diagnostic(works);

    // Asked anew and independent of the check above: a runtime with its marker counts as ready
    // even if the interpreter check failed.
    const bool ready = python_ready();
    log::info(log::kApp, "Python ready: {}, exe: {}", ready, support::path_text(python));
    if (ready) {
        log::info(log::kApp, "Python found, starting backend in background");
    } else {
        log::info(log::kApp, "Python not found — starting first-run setup");
    }
    if (have_backend) {
        start_worker(app, ready);
    } else {
        // Nothing can start without the backend: no runtime is provisioned for it, and the first
        // page names this cause rather than a later failure that follows from it.
        bootstrap::setup_failed(fmt::format("Backend directory not found at {}",
                                            support::path_text(resources / "backend")));
    }
    // Runs whichever branch was taken, and emits nothing when there is no saved resume state.
    announce_resume(app);
}

}  // namespace murmelix::app
