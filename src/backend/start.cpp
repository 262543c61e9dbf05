/*
 * Starts the Python backend as a child process and reports success only once it has proved its
 * identity. The port is freed first, then the log is begun afresh, then the child is spawned and
 * put into the application's store before the health loop begins. Each attempt sends a new
 * challenge, and only a 200 with the matching proof makes the window trust the port. Program and
 * child share one log file, so the truncating write has to come before the spawn.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "backend/ffmpeg_path.hpp"
#include "backend/python_command.hpp"
#include "backend/service.hpp"
#include "paths/paths.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;
namespace log = support::log;
namespace process = support::process;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHealthAttempts = 15;
constexpr std::string_view kNotHealthy = "Backend failed to become healthy within 15s";

// backend.log opened for appending without creating it; writes are best effort.
class AppendLog {
  public:
    // The child's standard error goes to the same file; O_APPEND puts each line at the current end
    // instead of over that output.
    explicit AppendLog(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
    void line(std::string_view text) {
        if (!fd_.is_open()) return;
        // Text and newline are joined first so that they go out in one call, which keeps the
        // child's output from easily landing between them.
        std::string whole(text);
        whole += '\n';
        (void)support::io::write_all(fd_.get(), whole);
    }

  private:
    support::io::Fd fd_;
};

// Opens the log as a trial and closes it again; a missing file is created on the way. When this
// fails, service_command sends the child's standard error to null and the start goes on without
// it.
bool can_append_creating(const fs::path& path) {
    const support::io::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    return fd.is_open();
}

// Unset and not valid UTF-8 both give nullopt, and startup_text then omits the line. A variable
// set to nothing still gives an empty string.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !support::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string startup_text(const fs::path& python, const fs::path& backend_dir) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    std::string text = "=== Murmelix Backend Startup ===\n";
    text += fmt::format("Python binary: {}\n", support::path_text(python));
    text += fmt::format("Python exists: {}\n", paths::exists(python));
    text += fmt::format("Backend dir: {}\n", support::path_text(backend_dir));
    text += fmt::format("Backend dir exists: {}\n", paths::exists(backend_dir));
    text += fmt::format("Working dir: {}\n", ec ? std::string() : support::path_text(cwd));
    // This is the program's own PATH; service_command may hand the child a different one.
    if (auto path = utf8_env("PATH")) text += fmt::format("PATH: {}\n", *path);
    if (auto home = utf8_env("HOME")) text += fmt::format("HOME: {}\n", *home);
    text += python_resolution_report();
    return text;
}

process::Command service_command(std::uint16_t port, const fs::path& python,
                                 const fs::path& backend_dir,
                                 const std::expected<fs::path, std::string>& data_dir,
                                 const fs::path& log_path) {
    process::Command command;
    command.program = python.native();
    // The run -m, uvicorn, main:app must stay together and in this order: is_own_backend searches
    // for exactly these three neighbours, and a changed command would no longer be recognised as a
    // stale backend by a later start.
    command.args = {"-X",     "frozen_modules=on", "-m",     "uvicorn",           "main:app",
                    "--host", "127.0.0.1",         "--port", std::to_string(port)};
    // The module main is imported from this directory, and is_own_backend compares it with the
    // process's working directory.
    command.cwd = backend_dir;
    if (auto entry = ffmpeg_path_entry(); entry && entry->new_path)
        command.env_set.emplace_back("PATH", *entry->new_path);
    pass_data_dir(command, data_dir);
    // Only the child's environment: neither the log nor any other child sees them.
    command.env_set.emplace_back(std::string(kSecretVariable), backend_secret());
    command.env_set.emplace_back(std::string(kWindowKeyVariable), window_key());
    command.env_set.emplace_back(std::string(kPortVariable), std::to_string(port));
    command.in.kind = process::Stdio::Inherit;
    command.out.kind = process::Stdio::Null;
    if (can_append_creating(log_path)) {
        command.err.kind = process::Stdio::File;
        command.err.file = log_path;
    } else {
        command.err.kind = process::Stdio::Null;
    }
    return command;
}

// Whether the child has ended, without reaping it: its record still waits for it.
bool has_exited(int pid) {
    // With WNOHANG, waitid also returns 0 while the child is still running, and si_pid is then 0,
    // so only the comparison with pid tells the two apart. A failing call counts as still running.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == pid;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stores the new record; the replaced one is released outside the store's lock, since its
// release waits for the earlier process to end.
void store(const shell::AppPtr& app, process::Child child) {
    auto replaced = app->state().take<BackendProcess>();
    app->state().put(BackendProcess(std::move(child)));
    replaced.reset();
}

}  // namespace

std::expected<void, std::string> start_backend(const shell::AppPtr& app) {
    const auto start = Clock::now();
    const auto resource_dir = paths::resource_dir();
    const auto backend_dir = resource_dir / "backend";
    // Tested before anything is killed, written or spawned, so a missing directory leaves a
    // running backend and the old log as they were.
    if (!paths::exists(backend_dir)) {
        return std::unexpected(
            fmt::format("Backend directory not found at {}", support::path_text(backend_dir)));
    }
    const auto python = paths::find_python();
    const auto data_dir = paths::app_data_dir();
    const fs::path log_path = data_dir ? *data_dir / "backend.log" : fs::path("backend.log");

    // Only a stale backend of ours is ended; a port that another program holds is the user's.
    const auto port = backend_port();
    // The port must be free before the spawn, since the child could not bind it otherwise. Only
    // the first holder is named in the error; kill_stale_backend has already logged each of them.
    if (const auto others = kill_stale_backend(port, resource_dir); !others.empty()) {
        auto message = port_held_text(port, others.front());
        log::error(log::kApp, "{}", message);
        return std::unexpected(message);
    }
    // The directory has to exist before the startup text is written into it. That write truncates
    // the log, so each start begins a new one. Neither failure stops the start.
    if (data_dir) {
        std::error_code ec;
        fs::create_directories(*data_dir, ec);
    }
    (void)support::files::write_file(log_path, startup_text(python, backend_dir), O_TRUNC);

    const auto command = service_command(port, python, backend_dir, data_dir, log_path);
    const double spawn_time = seconds_since(start);
    auto child = process::spawn(command);
    if (!child) {
        auto message = fmt::format("Failed to start backend: {}", child.error());
        log::error(log::kApp, "{}", message);
        AppendLog(log_path).line(fmt::format("ERROR: {}", message));
        return std::unexpected(message);
    }
    // Read before the move below, which hands the child over to the store; the health loop needs
    // the pid afterwards.
    const int pid = child->pid();
    store(app, std::move(*child));

    AppendLog log_file(log_path);
    log_file.line(
        fmt::format("Backend spawned with PID {} (spawn_time: {:.2f}s)", pid, spawn_time));
    // Used for failures after the spawn. It does not stop the child: the stored BackendProcess
    // still owns it, and the process ends when that record is released or replaced by the next
    // start.
    const auto fail = [&](std::string message) -> std::expected<void, std::string> {
        log::error(log::kApp, "{}", message);
        log_file.line(fmt::format("ERROR: {}", message));
        return std::unexpected(std::move(message));
    };
    log::info(log::kApp, "Backend server started (PID {}, spawn: {:.2f}s)", pid, spawn_time);

    for (int attempt = 1; attempt <= kHealthAttempts; ++attempt) {
        // The pause comes before the request, so the child has a second to come up before the
        // first attempt, and a refused connection does not use up the attempts at once.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A new challenge for each attempt means that a proof given for an earlier one does not
        // count.
        const std::string challenge = support::random_hex(16);
        auto answer = health_answer(port, challenge, std::chrono::seconds(2));
        // Another status or a failed request is only logged and tried again; a server still
        // loading may well answer that way.
        if (answer && answer->status == 200) {
            // Whoever answers without the proof is not the child started here: the window
            // never goes there.
            if (!proves_own_backend(answer->body, challenge)) return fail(port_held_text(port, {}));
            log::info(log::kApp, "Backend healthy after {}s ({:.2f}s total)", attempt,
                      seconds_since(start));
            // Reached only after the proof, so the window's key is not handed on for a port held
            // by another program.
            app->trust_backend(port, std::string(kWindowCookie), window_key());
            return {};
        }
        if (answer) {
            log::warn(log::kApp, "[health] attempt {}: status={}", attempt, answer->status);
        } else {
            log::warn(log::kApp, "[health] attempt {}: {}", attempt, answer.error());
        }
        // The child gave up (it could not take the port) while another program listens there.
        if (has_exited(pid) && loopback_listener(port)) return fail(port_held_text(port, {}));
    }
    // Also reached when the child ended early and nothing else listens on the port, as that case
    // does not leave the loop.
    return fail(std::string(kNotHealthy));
}

}  // namespace murmelix::backend
