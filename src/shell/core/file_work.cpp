#include "shell/core/file_work.hpp"

#include <glib.h>

#include <exception>
#include <memory>

#include "shell/core/main_thread.hpp"
#include "shell/core/op_args.hpp"

namespace murmelix::shell {

namespace {

struct Job {
    std::string command;
    Reply reply;
    std::function<WorkResult()> work;
    std::function<WorkResult(WorkResult)> then;
};

void answer_with(const Reply& reply, const WorkResult& result) {
    if (!result) return reply(std::unexpected(result.error()));
    reply(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    WorkResult result = guarded(job->command, job->work);
    post_to_main([job = std::shared_ptr<Job>(std::move(job)), result = std::move(result)] {
        if (!job->then) return answer_with(job->reply, result);
        answer_with(job->reply, guarded(job->command, [&] { return job->then(result); }));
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
