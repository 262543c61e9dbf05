/*
 * Keeps at most one transcription child process for the whole program and lets several threads
 * start, poll, signal and cancel it. Each entry point takes the same mutex through lock_slot and
 * keeps it until it returns, so no two of them act on the child at once. start_in_slot fills the
 * slot and hands out a job id with the two pipes; the job then polls with that id. The slot is
 * emptied either by the poll that sees the exit or by a cancel, which the job learns of at its
 * next poll.
 */
#include "jobs/transcription_slot.hpp"

#include <fmt/format.h>

#include <csignal>
#include <mutex>
#include <system_error>

namespace murmelix::jobs {

namespace process = support::process;

namespace {

struct Held {
    std::uint64_t job = 0;
    process::Child child;
};

// last_job lives outside held, so the count goes on after the slot is emptied and a new job does
// not get an earlier job's id.
struct Slot {
    std::mutex mutex;
    std::optional<Held> held;
    std::uint64_t last_job = 0;
};

Slot& transcription_child_slot() {
    static Slot slot;
    return slot;
}

// The lock is returned by move and lasts as long as the caller's variable. A std::system_error
// from the mutex becomes an error text, so it does not leave as an exception.
std::expected<std::unique_lock<std::mutex>, std::string> lock_slot() {
    try {
        return std::unique_lock(transcription_child_slot().mutex);
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("Lock error: {}", e.what()));
    }
}

}  // namespace

std::expected<SlotChild, std::string> start_in_slot(const process::Command& command) {
    auto lock = lock_slot();
    if (!lock) return std::unexpected(lock.error());
    Slot& slot = transcription_child_slot();
    if (slot.held) return std::unexpected(std::string(kAlreadyRunning));
    auto child = process::spawn(command);
    if (!child) return std::unexpected(fmt::format("Failed to spawn Python: {}", child.error()));
    // The id is raised only after a successful spawn: the first job gets 1, and a failed start
    // uses none. The pipes are taken here because the next line moves the child away.
    SlotChild started{++slot.last_job, child->take_stdout(), child->take_stderr()};
    slot.held = Held{started.job, std::move(*child)};
    return started;
}

std::expected<SlotPoll, std::string> poll_slot(std::uint64_t job) {
    auto lock = lock_slot();
    if (!lock) return std::unexpected(lock.error());
    Slot& slot = transcription_child_slot();
    // With job 1 cancelled and job 2 started, poll_slot(1) finds id 2 and answers Cancelled. A
    // second poll after Exited also answers Cancelled, as the slot is empty by then.
    if (!slot.held || slot.held->job != job) return SlotPoll{SlotPoll::State::Cancelled, {}};
    auto status = slot.held->child.try_wait();
    // A failed look leaves the child in the slot, so a later start is still refused until a poll
    // sees the exit or a cancel removes it.
    if (!status)
        return std::unexpected(fmt::format("Failed to wait for Python: {}", status.error()));
    if (!*status) return SlotPoll{SlotPoll::State::Running, {}};
    slot.held.reset();
    return SlotPoll{SlotPoll::State::Exited, **status};
}

std::expected<void, std::string> cancel_transcription() {
    auto lock = lock_slot();
    if (!lock) return std::unexpected(lock.error());
    Slot& slot = transcription_child_slot();
    if (!slot.held) return {};
    Held held = std::move(*slot.held);
    // Moving out of the optional leaves it engaged, so without this reset the slot would still
    // count as taken.
    slot.held.reset();
    // try_wait collects an exit that has already happened, so a reused pid is never hit.
    auto ended = held.child.try_wait();
    // A failed look counts as still running. SIGKILL also ends a child that is paused, which
    // SIGTERM would not do until the child is continued.
    if (!ended || !*ended) (void)held.child.kill(SIGKILL);
    (void)held.child.wait();
    return {};
}

// The lock is held until `kill` has finished. The child therefore cannot be collected by a poll or
// a cancel in between, and its pid cannot pass to another process.
std::expected<void, std::string> signal_transcription(std::string_view signal) {
    auto lock = lock_slot();
    if (!lock) return std::unexpected(lock.error());
    Slot& slot = transcription_child_slot();
    if (!slot.held) return {};
    process::Command kill;
    kill.program = "kill";
    kill.args = {std::string(signal), std::to_string(slot.held->child.pid())};
    auto child = process::spawn(kill);
    if (!child) return std::unexpected(fmt::format("Failed to signal process: {}", child.error()));
    auto status = child->wait();
    if (!status)
        return std::unexpected(fmt::format("Failed to signal process: {}", status.error()));
    return {};
}

// On Linux for x86 and ARM, 19 is SIGSTOP, which a process cannot catch or ignore. The paused
// child still fills the slot, so a new start is refused.
std::expected<void, std::string> pause_transcription() { return signal_transcription("-19"); }

// 18 is SIGCONT in the same numbering; the child goes on where it was stopped.
std::expected<void, std::string> resume_transcription() { return signal_transcription("-18"); }

}  // namespace murmelix::jobs
