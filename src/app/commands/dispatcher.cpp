/*
 * Finds the table entry for a call and runs it on the thread its mode asks for. Every route builds
 * an Args over the call's payload, lets the handler turn it into a job, runs that job and ends in
 * one reply. The synchronous route uses the caller's `call` directly; the other two move it into
 * shared ownership, so that the payload lives until the reply is sent.
 */
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "app/commands/dispatch.hpp"
#include "shell/core/op_args.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace murmelix::app {

namespace {

// The pointer leads into `table` itself, so the asynchronous routes copy the entry rather than
// keep it.
const Command* find(std::span<const Command> table, std::string_view name) {
    auto it = std::ranges::find(table, name, &Command::name);
    return it == table.end() ? nullptr : &*it;
}

using shell::guarded;

// Reads the arguments and prepares the job; the argument error is the call's answer.
Prepared prepare(const Command& command, const shell::Invoke& call) {
    // Args refers to the payload without copying it and ends with this function, so a handler must
    // give its job copies of the values.
    Args args(command.name, call.payload);
    return command.handler(args, call.app);
}

// Reads the arguments and runs the job where the caller runs.
Answer prepare_and_run(const Command& command, const shell::Invoke& call) {
    return guarded(command.name, [&]() -> Answer {
        auto job = prepare(command, call);
        return job ? (*job)() : Answer(std::unexpected(job.error()));
    });
}

void run_async(Command command, std::shared_ptr<shell::Invoke> call) {
    support::runtime::spawn([command, call] {
        // Starts as an error, so that a handler that throws before the assignment leaves no job
        // behind.
        Prepared job = std::unexpected(std::string());
        const Answer prepared = guarded(command.name, [&]() -> Answer {
            job = prepare(command, *call);
            if (!job) return std::unexpected(job.error());
            // A mere sign that preparing succeeded; this null is not sent.
            return null_answer();
        });
        // An argument error is answered from the worker and the blocking pool is not used.
        if (!prepared) return call->reply(prepared);
        // An exception of the job itself is the runtime's "Task error".
        support::runtime::spawn_blocking<Answer>(
            std::move(*job), [call](std::expected<Answer, std::string> result) {
                // Two layers of failure: the outer one means that the task broke, the inner one is
                // the job's own answer, which may itself be an error.
                if (!result)
                    return call->reply(
                        std::unexpected(fmt::format("Task error: {}", result.error())));
                call->reply(std::move(*result));
            });
    });
}

void run_on_worker(Command command, std::shared_ptr<shell::Invoke> call) {
    support::runtime::spawn([command, call] { call->reply(prepare_and_run(command, *call)); });
}

}  // namespace

Answer null_answer() { return std::string("null"); }

Answer done_answer(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return null_answer();
}

Answer text_answer(std::string_view text) {
    std::string out;
    support::json::append_string(out, text);
    return out;
}

bool dispatch(std::span<const Command> table, shell::Invoke& call) {
    const Command* command = find(table, call.command);
    // Nothing has been moved out of `call` yet, so the caller can still handle an unknown command.
    if (command == nullptr) return false;
    switch (command->mode) {
        case Mode::Sync:
            call.reply(prepare_and_run(*command, call));
            break;
        case Mode::Async:
            run_async(*command, std::make_shared<shell::Invoke>(std::move(call)));
            break;
        case Mode::AsyncOnWorker:
            run_on_worker(*command, std::make_shared<shell::Invoke>(std::move(call)));
            break;
    }
    return true;
}

bool invoke_handler(shell::Invoke& call) { return dispatch(command_table(), call); }

}  // namespace murmelix::app
