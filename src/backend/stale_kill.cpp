/*
 * Ends a leftover backend on a port and returns the listeners it did not kill, which make
 * start_backend give up. Listeners are matched by command line and working directory, killed, then
 * polled until their sockets disappear. A process that cannot be read or matched stays running.
 */
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backend/service.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;
namespace log = support::log;

namespace {

std::vector<std::string> command_line(int pid) {
    std::vector<std::string> args;
    // The arguments are separated by NUL bytes. An unreadable file gives an empty list, which
    // matches no service.
    auto raw = support::files::read_file(fmt::format("/proc/{}/cmdline", pid));
    if (!raw) return args;
    std::string_view rest = *raw;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

bool gone(const std::vector<int>& pids, std::uint16_t port) {
    // Looks for the killed pids, not for a free port, so another program taking the port meanwhile
    // does not prolong the wait.
    const auto now = port_listeners(port);
    return std::none_of(now.begin(), now.end(), [&](const PortListener& l) {
        return std::find(pids.begin(), pids.end(), l.pid) != pids.end();
    });
}

}  // namespace

bool is_own_backend(int pid, const fs::path& backend_dir) {
    static constexpr std::string_view kService[] = {"-m", "uvicorn", "main:app"};
    const auto args = command_line(pid);
    const bool serves = std::search(args.begin(), args.end(), std::begin(kService),
                                    std::end(kService)) != args.end();
    if (!serves) return false;
    std::error_code ec;
    // Compares the directories themselves, so a path through a link still matches. An error, such
    // as a process that has just ended, counts as no match.
    return fs::equivalent(fs::path(fmt::format("/proc/{}/cwd", pid)), backend_dir, ec) && !ec;
}

std::vector<PortListener> kill_stale_backend(std::uint16_t port, const fs::path& resource_dir) {
    const auto backend_dir = resource_dir / "backend";
    std::vector<PortListener> others;
    std::vector<int> killed;
    for (const auto& listener : port_listeners(port)) {
        // Pid 0 must not reach kill, where it would signal this program's own process group. A
        // failed kill also lands among the others.
        if (listener.pid > 0 && is_own_backend(listener.pid, backend_dir) &&
            ::kill(listener.pid, SIGKILL) == 0) {
            killed.push_back(listener.pid);
        } else {
            others.push_back(listener);
        }
    }
    // The wait sleeps at most 60 times 50 ms, 3 s in all; the function then returns even if a
    // socket remains.
    if (killed.empty()) {
        log::debug(log::kApp, "No stale backend process found on port {}", port);
    } else {
        // The port is free once the killed processes' sockets are closed; bounded.
        for (int i = 0; i < 60 && !gone(killed, port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log::info(log::kApp, "Killed stale backend process on port {}", port);
    }
    for (const auto& other : others)
        log::warn(log::kApp, "Left running: {}", port_held_text(port, other));
    return others;
}

std::vector<PortListener> kill_stale_backend(std::uint16_t port) {
    return kill_stale_backend(port, paths::resource_dir());
}

}  // namespace murmelix::backend
