// Blocking file work of the plugin operations, off the main thread. One worker takes the jobs in
// the order the calls arrived, so the operations of a page keep their order and an object they
// share (an open file, a line reader) is never used by two threads at once. Answers hop to the
// main thread through the call's reply. Call from the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/core/plugin.hpp"

namespace murmelix::shell {

using WorkResult = std::expected<nlohmann::json, std::string>;

// Runs `work` on the file worker, then `then` (when given) on the main thread with its result,
// and answers the call, on the main thread, with what comes out. An exception escaping either
// is the call's error.
void run_file_work(PluginCall& call, std::function<WorkResult()> work,
                   std::function<WorkResult(WorkResult)> then = {});

// The call moved into a shared one for its work; `call` keeps its command and reply, so that an
// exception of the operation is still answered.
std::shared_ptr<PluginCall> shared_call(PluginCall& call);

}  // namespace murmelix::shell
