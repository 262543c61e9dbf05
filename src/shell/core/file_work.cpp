#include "shell/core/file_work.hpp"

#include <glib.h>

#include <exception>
#include <memory>

#include "shell/core/main_thread.hpp"
#include "shell/core/op_args.hpp"
#include "support/json/json.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace {

struct Job {
    std::string command;
    Reply reply;
    std::function<WorkResult()> work;
    std::function<WorkResult(WorkResult)> then;
};

// The answer's text. Made on the worker where the work leaves nothing for the main thread to
// do: a whole file's text, escaped there, would hold the window as long.
Answer answer_of(const WorkResult& result) {
    if (!result) return std::unexpected(result.error());
    std::string text = support::json::write(*result);
    if (support::is_valid_utf8(text)) return text;
    return result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    WorkResult result = guarded(job->command, job->work);
    if (!job->then) {
        Answer answer = answer_of(result);
        post_to_main([reply = std::move(job->reply), answer = std::move(answer)]() mutable {
            reply(std::move(answer));
        });
        return;
    }
    post_to_main([job = std::shared_ptr<Job>(std::move(job)), result = std::move(result)] {
        job->reply(answer_of(guarded(job->command, [&] { return job->then(result); })));
    });
}

// One thread, created with the first job and kept; jobs run in the order they were pushed.
GThreadPool* file_worker() {
    static GThreadPool* pool = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
    return pool;
}

}  // namespace

std::shared_ptr<PluginCall> shared_call(PluginCall& call) {
    auto shared = std::make_shared<PluginCall>(std::move(call));
    call.command = shared->command;
    call.reply = shared->reply;
    return shared;
}

void run_file_work(PluginCall& call, std::function<WorkResult()> work,
                   std::function<WorkResult(WorkResult)> then) {
    auto* job = new Job{call.command, call.reply, std::move(work), std::move(then)};
    g_thread_pool_push(file_worker(), job, nullptr);
}

}  // namespace murmelix::shell
