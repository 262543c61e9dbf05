// The transcription slot: the one child process of the running transcription, guarded by one
// process-wide mutex that is held only for short steps (storing the child, one poll, one
// cancel or signal). Each job gets its own id, so a job never mistakes a later job's child for
// its own. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/process.hpp"

namespace murmelix::jobs {

inline constexpr std::string_view kAlreadyRunning = "A transcription is already running";

struct SlotChild {
    std::uint64_t job = 0;  // id of the job whose child this is
    int out_fd = -1;        // the child's piped standard output; the job owns it
    int err_fd = -1;        // the child's piped standard error; the job owns it
};

// Starts `command` and stores its child. Refused with kAlreadyRunning while the slot holds a
// child; a start failure ("Failed to spawn Python: {}") leaves the slot untouched.
std::expected<SlotChild, std::string> start_in_slot(const support::process::Command& command);

struct SlotPoll {
    enum class State { Cancelled, Running, Exited } state = State::Running;
    support::process::ExitStatus status;  // for Exited
};

// One non-blocking look at the job's child: Cancelled when the slot no longer holds it, Exited
// (and the slot emptied) when it has ended. Errors: "Failed to wait for Python: {}", "Lock error:
// {}".
std::expected<SlotPoll, std::string> poll_slot(std::uint64_t job);

// Takes the child out of the slot, kills it unless it already ended, and waits for it.
std::expected<void, std::string> cancel_transcription();

// Runs `kill <signal> <pid>` for the child in the slot; nothing when the slot is empty.
std::expected<void, std::string> signal_transcription(std::string_view signal);

std::expected<void, std::string> pause_transcription();   // "-19"
std::expected<void, std::string> resume_transcription();  // "-18"

}  // namespace murmelix::jobs
