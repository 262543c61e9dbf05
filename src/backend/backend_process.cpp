/*
 * Stops a backend child in two stages: SIGTERM through the kill program with 30 polls 100 ms
 * apart, about three seconds, then SIGKILL and a wait that reaps it. A moved-from BackendProcess
 * gives up ownership, so its destructor leaves the child alone.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "backend/service.hpp"

namespace murmelix::backend {

namespace process = support::process;

void stop_backend_process(process::Child& child) {
    process::Command term;
    term.program = "kill";
    term.args = {"-15", std::to_string(child.pid())};
    if (auto killer = process::spawn(term)) (void)killer->wait();
    for (int check = 0; check < 30; ++check) {
        auto done = child.try_wait();
        if (done && *done) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Catches a child that ended during the last sleep.
    auto done = child.try_wait();
    if (done && *done) return;
    (void)child.kill(SIGKILL);
    (void)child.wait();
}

BackendProcess::BackendProcess(BackendProcess&& other) noexcept
    : child_(std::move(other.child_)), owns_(std::exchange(other.owns_, false)) {}

BackendProcess::~BackendProcess() {
    if (owns_) stop_backend_process(child_);
}

}  // namespace murmelix::backend
