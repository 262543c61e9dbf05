// The command table's entry shape. A handler reads its arguments and returns the job that
// produces the answer; the dispatcher decides where each step runs:
//   Sync          arguments and job on the calling (main) thread;
//   Async         arguments on a runtime worker, job on the blocking pool;
//   AsyncOnWorker arguments and job on the runtime worker.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/args.hpp"
#include "host/app_handle.hpp"

namespace murmelix::app {

using shell::Answer;
using Job = std::function<Answer()>;
using Prepared = std::expected<Job, std::string>;  // error: the argument error
using Handler = Prepared (*)(const Args&, const shell::AppPtr&);

enum class Mode { Sync, Async, AsyncOnWorker };

struct Command {
    std::string_view name;
    Mode mode;
    Handler handler;
};

// All commands, fixed for the life of the process.
std::span<const Command> command_table();

// The JSON texts of the common answers: null for success without a value (also the success
// of `done`), a text as a JSON string.
Answer null_answer();
Answer done_answer(const std::expected<void, std::string>& done);
Answer text_answer(std::string_view text);

// The first failure among arguments read in the command's order, if any.
template <class... Read>
std::optional<std::string> first_failure(const Read&... reads) {
    std::optional<std::string> failure;
    ((failure = failure ? failure
                : reads ? std::nullopt
                        : std::optional<std::string>(reads.error())),
     ...);
    return failure;
}

// The job that answers `body(values...)` over the read arguments, which it owns; or the first
// argument error in the command's order.
template <class Body, class... Read>
Prepared job_after(Body body, Read&&... reads) {
    if (auto failure = first_failure(reads...)) return std::unexpected(*failure);
    return Job([body = std::move(body), ... values = std::move(*reads)]() -> Answer {
        return body(values...);
    });
}

// The dispatcher handed to the shell: true when `call.command` names a command. A taken call
// is answered exactly once through `call.reply`; an asynchronous one moves out of `call`.
bool invoke_handler(shell::Invoke& call);

// invoke_handler over any table (the real one is command_table()).
bool dispatch(std::span<const Command> table, shell::Invoke& call);

}  // namespace murmelix::app
