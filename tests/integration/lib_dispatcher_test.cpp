// The dispatcher with the real command table and with small tables of its own, over the real
// asynchronous runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fixtures/core/helpers.hpp"
#include "lib/command_handlers.hpp"

namespace murmelix::lib {
namespace {

using murmelix::testing::call;
using nlohmann::json;

// A duplicate name would shrink the set but not the table, so requiring 44 from both shows that no
// name occurs twice. A new command therefore means raising both numbers, and the async count too
// unless it is synchronous.
TEST(Dispatcher, TableHasEveryCommandOnceWithItsMode) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 44u);
    std::set<std::string_view> names;
    int async = 0;
    for (const auto& command : table) {
        names.insert(command.name);
        // Everything that is not Sync counts here, so the 17 covers Async and AsyncOnWorker
        // together and leaves 27 synchronous commands.
        if (command.mode != Mode::Sync) ++async;
    }
    EXPECT_EQ(names.size(), 44u);
    EXPECT_EQ(async, 17);
    for (auto name : {"ensure_model", "transcribe_audio", "ai_complete", "list_ollama_models",
                      "save_captions"}) {
        auto it = std::ranges::find(table, std::string_view(name), &Command::name);
        // The fatal form matters: going on after a failed search would dereference the end
        // iterator on the next line.
        ASSERT_NE(it, table.end()) << name;
        EXPECT_EQ(it->mode, Mode::Async) << name;
    }
    auto deepfilter =
        std::ranges::find(table, std::string_view("is_deepfilter_available"), &Command::name);
    EXPECT_EQ(deepfilter->mode, Mode::AsyncOnWorker);
    auto pause = std::ranges::find(table, std::string_view("pause_transcription"), &Command::name);
    EXPECT_EQ(pause->mode, Mode::Sync);
}

// Lookup is by exact text: another case, a trailing blank, an empty name and a plugin command all
// come back as not handled. That is a different outcome from a handled command whose answer is an
// error.
TEST(Dispatcher, OnlyExactNamesAreHandled) {
    for (auto name : {"get_align_settings", "Log_error", "log_error ", "", "plugin:event|listen"}) {
        EXPECT_FALSE(call(name).handled) << name;
    }
    EXPECT_TRUE(call("encrypt_string", json{{"data", "abc"}}).handled);
}

// Each bad call is still handled, and its error names both the argument and the command. In the
// first call the message is present and only `stack` is missing, so the error is about that key.
// The last call shows a value of the wrong type being quoted back.
TEST(Dispatcher, SyncArgumentErrorIsTheAnswer) {
    auto result = call("log_error", json{{"message", "m"}, {"componentStack", "c"}});
    ASSERT_TRUE(result.handled);
    EXPECT_EQ(result.answer,
              std::unexpected(std::string("invalid args `stack` for command `log_error`: command "
                                          "log_error missing required key stack")));
    result = call("write_autosave", json::object());
    EXPECT_EQ(result.answer,
              std::unexpected(std::string("invalid args `data` for command `write_autosave`: "
                                          "command write_autosave missing required key data")));
    result = call("set_align_setting", json{{"enabled", "no"}});
    EXPECT_EQ(result.answer,
              std::unexpected(std::string(
                  "invalid args `enabled` for command `set_align_setting`: invalid type: "
                  "string \"no\", expected a boolean")));
}

// `unavailable` returns a job rather than an answer, so the second pair of parentheses runs it.
TEST(Dispatcher, UnavailableJobNamesTheCommand) {
    EXPECT_EQ(unavailable("get_backend_url")(),
              std::unexpected(std::string("get_backend_url is not available in this build")));
}

// Small tables exercise where each mode runs and what a failing job answers.
std::atomic<std::thread::id> g_args_thread, g_job_thread;

// The function body is the argument stage and the returned lambda is the job stage. Each stores
// the id of the thread it runs on, which lets the tests tell the modes apart. The globals are
// atomic because commands run on other threads and several calls may overlap.
Prepared record_threads(const Args& args, const shell::AppPtr&) {
    g_args_thread = std::this_thread::get_id();
    // The result has two layers: the outer one holds an error when the value is bad, the inner one
    // is empty when `n` is absent. An absent `n` becomes 0, and the limit of 255 makes 300 an
    // error.
    auto n = args.optional_count("n", "u8", 255);
    if (!n) return std::unexpected(n.error());
    // The number is copied into the job, so the job needs nothing from the argument object, which
    // may be gone by the time it runs.
    return [n = n->value_or(0)]() -> Answer {
        g_job_thread = std::this_thread::get_id();
        return std::to_string(n * 2);
    };
}

// The argument stage succeeds and only the job throws, so the failure happens after the command
// has been accepted.
Prepared throwing_job(const Args&, const shell::AppPtr&) {
    return []() -> Answer { throw std::runtime_error("boom"); };
}

// Sync keeps both stages on the calling thread, Async moves them to two different threads, and
// AsyncOnWorker runs both on one thread that is not the caller's.
TEST(Dispatcher, ModesRunWhereTheyShould) {
    const std::array<Command, 3> table{{
        {"sync", Mode::Sync, record_threads},
        {"async", Mode::Async, record_threads},
        {"worker", Mode::AsyncOnWorker, record_threads},
    }};
    const auto me = std::this_thread::get_id();

    auto result = call(table, "sync", json{{"n", 4}});
    EXPECT_EQ(result.answer, Answer("8"));
    EXPECT_EQ(g_args_thread.load(), me);
    EXPECT_EQ(g_job_thread.load(), me);

    result = call(table, "async", json{{"n", 5}});
    EXPECT_EQ(result.answer, Answer("10"));
    // The sync call before this left the caller's id in both globals, so a stage that never ran
    // would fail these checks as well.
    EXPECT_NE(g_args_thread.load(), me);
    EXPECT_NE(g_job_thread.load(), me);
    EXPECT_NE(g_job_thread.load(), g_args_thread.load());  // the job runs on the blocking pool

    result = call(table, "worker", json{{"n", 6}});
    EXPECT_EQ(result.answer, Answer("12"));
    EXPECT_NE(g_args_thread.load(), me);
    EXPECT_EQ(g_job_thread.load(), g_args_thread.load());

    // 300 is over the limit of 255, so the argument stage returns an error and no job is made. The
    // error still reaches the caller as the answer of a handled command.
    result = call(table, "async", json{{"n", 300}});
    ASSERT_FALSE(result.answer);
    EXPECT_TRUE(result.answer.error().starts_with("invalid args `n` for command `async`: "))
        << result.answer.error();
}

Prepared needs_file_path(const Args& args, const shell::AppPtr&) {
    g_args_thread = std::this_thread::get_id();
    auto path = args.text("filePath");
    if (!path) return std::unexpected(path.error());
    return [] { return Answer("null"); };
}

// A raw byte payload has no keys to look up, so reading `filePath` fails. The command counts as
// handled all the same, and the error arrives as its answer.
TEST(Dispatcher, AsyncCommandWithBadArgumentsIsHandledAndAnswersThroughItsTask) {
    const std::array<Command, 1> table{{{"transcribe_audio", Mode::Async, needs_file_path}}};
    auto result = call(table, "transcribe_audio", shell::RawBytes{"not json"});
    ASSERT_TRUE(result.handled);
    // Arguments of an Async command are read inside its task, so even an argument error is found
    // away from the calling thread.
    EXPECT_NE(g_args_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(result.answer,
              std::unexpected(
                  std::string("invalid args `filePath` for command `transcribe_audio`: command "
                              "transcribe_audio expected a value for key filePath but the IPC call "
                              "used a bytes payload")));
}

// An exception thrown by a job must not escape to the caller: it becomes an error answer with the
// prefix checked below.
TEST(Dispatcher, AsyncJobWithoutResultAnswersTaskError) {
    const std::array<Command, 1> table{{{"explodes", Mode::Async, throwing_job}}};
    auto result = call(table, "explodes", json::object());
    ASSERT_TRUE(result.handled);
    ASSERT_FALSE(result.answer);
    EXPECT_TRUE(result.answer.error().starts_with("Task error: ")) << result.answer.error();
}

// Sixteen threads call the same command at once, each with its own number; caller 7, for instance,
// must get 14. An answer delivered to the wrong caller would leave the count below 16.
TEST(Dispatcher, ConcurrentAsyncCallsEachGetTheirOwnAnswer) {
    const std::array<Command, 1> table{{{"async", Mode::Async, record_threads}}};
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&, i] {
            if (call(table, "async", json{{"n", i}}).answer == Answer(std::to_string(i * 2)))
                ++right;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(right.load(), 16);
}

}  // namespace
}  // namespace murmelix::lib
