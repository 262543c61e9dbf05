// The dispatcher with the real command table and with small tables of its own, over the real
// asynchronous runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/commands/handlers.hpp"
#include "fixtures/core/helpers.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::call;
using nlohmann::json;

// Checks the command table and the path of a call through it: the name is looked up, the handler
// reads the arguments and returns a job, and the job gives the answer. The mode of a command
// decides on which thread each of the two steps runs and how an escaping exception is worded.
// Tests with the real table pin names, modes and argument errors, while small local tables use
// handlers that record their threads or throw. The thread ids are shared globals, written by the
// handlers and read after the call has answered.
TEST(Dispatcher, TableHasEveryCommandOnceWithItsMode) {
    // The interface's 44 commands and the first page's get_backend_log; the availability check of
    // deepfilter runs its script inside its task, every other asynchronous command on the blocking
    // pool.
    const std::vector<std::pair<std::string_view, Mode>> expected = {
        {"log_error", Mode::Sync},
        {"read_autosave", Mode::Sync},
        {"write_autosave", Mode::Sync},
        {"delete_autosave", Mode::Sync},
        {"get_projects_directory", Mode::Sync},
        {"read_directory", Mode::Sync},
        {"ensure_demo_file", Mode::Sync},
        {"get_align_setting", Mode::Sync},
        {"set_align_setting", Mode::Sync},
        {"encrypt_string", Mode::Sync},
        {"decrypt_string", Mode::Sync},
        {"get_backend_url", Mode::Sync},
        {"get_setup_status", Mode::Sync},
        {"check_backend_health", Mode::Sync},
        {"start_backend", Mode::Sync},
        {"install_ml_feature", Mode::Sync},
        {"pause_transcription", Mode::Sync},
        {"load_partial_transcription", Mode::Sync},
        {"get_backend_port", Mode::Sync},
        {"get_ml_status", Mode::Sync},
        {"is_cuda_available", Mode::Sync},
        {"list_models", Mode::Sync},
        {"delete_model", Mode::Sync},
        {"ensure_model", Mode::Async},
        {"transcribe_audio", Mode::Async},
        {"resume_transcription", Mode::Sync},
        {"cancel_transcription", Mode::Sync},
        {"has_resume_state", Mode::Sync},
        {"dismiss_resume_state", Mode::Sync},
        {"diarize_and_label", Mode::Async},
        {"get_video_info", Mode::Async},
        {"export_reencode", Mode::Async},
        {"export_reencode_with_subs", Mode::Async},
        {"export_stream_copy", Mode::Async},
        {"clean_audio", Mode::Async},
        {"is_deepfilter_available", Mode::AsyncOnWorker},
        {"remove_background_on_export", Mode::Async},
        {"is_background_removal_available", Mode::Async},
        {"generate_srt", Mode::Async},
        {"generate_vtt", Mode::Async},
        {"generate_ass", Mode::Async},
        {"save_captions", Mode::Async},
        {"ai_complete", Mode::Async},
        {"list_ollama_models", Mode::Async},
        {"get_backend_log", Mode::Sync},
    };
    auto table = command_table();
    // Equal sizes, unique names and a match for each expected entry together mean that the two
    // sets are the same. An extra command therefore fails here. The order of the table is not
    // compared.
    ASSERT_EQ(table.size(), expected.size());
    std::set<std::string_view> names;
    for (const auto& command : table) {
        names.insert(command.name);
        EXPECT_NE(command.handler, nullptr) << command.name;
    }
    EXPECT_EQ(names.size(), table.size()) << "a name is listed twice";
    for (const auto& [name, mode] : expected) {
        auto it = std::ranges::find(table, name, &Command::name);
        // Fatal, because the iterator is dereferenced on the next line.
        ASSERT_NE(it, table.end()) << name;
        EXPECT_EQ(it->mode, mode) << name;
    }
}

// Through the real table: an asynchronous command with a bytes payload is still handled, and
// its task answers the argument error.
TEST(Dispatcher, RealAsyncCommandAnswersItsArgumentErrorThroughItsTask) {
    auto result = call("transcribe_audio", shell::RawBytes{"raw"});
    // `handled` only says that the name was found. Bad arguments do not turn it to false; they
    // come back as the error answer.
    ASSERT_TRUE(result.handled);
    EXPECT_EQ(result.answer,
              std::unexpected(
                  std::string("invalid args `filePath` for command `transcribe_audio`: command "
                              "transcribe_audio expected a value for key filePath but the IPC call "
                              "used a bytes payload")));
    // filePath and modelName are accepted, so the message names the first required key that is
    // absent.
    result = call("transcribe_audio", json{{"filePath", "/a.wav"}, {"modelName", "tiny"}});
    EXPECT_EQ(result.answer,
              std::unexpected(std::string("invalid args `resume` for command `transcribe_audio`: "
                                          "command transcribe_audio missing required key resume")));
    // Commands without arguments take any payload, bytes included.
    result = call("encrypt_string", shell::RawBytes{"x"});
    EXPECT_EQ(result.answer,
              std::unexpected(std::string(
                  "invalid args `data` for command `encrypt_string`: command encrypt_string "
                  "expected a value for key data but the IPC call used a bytes payload")));
    // This command reads no arguments, so the bytes payload that was an error above does no harm.
    EXPECT_TRUE(call("get_backend_port", shell::RawBytes{"x"}).answer.has_value());
}

TEST(Dispatcher, OnlyExactNamesAreHandled) {
    // Near misses: an added letter, a capital, a trailing space, an empty name and a name with a
    // prefix. None may be matched loosely or trimmed into a known command.
    for (auto name : {"get_align_settings", "Log_error", "log_error ", "", "plugin:event|listen"}) {
        EXPECT_FALSE(call(name).handled) << name;
    }
    EXPECT_TRUE(call("encrypt_string", json{{"data", "abc"}}).handled);
}

TEST(Dispatcher, SyncArgumentErrorIsTheAnswer) {
    // The unknown key componentStack is not taken for the missing `stack`, and the error is about
    // the missing key only.
    auto result = call("log_error", json{{"message", "m"}, {"componentStack", "c"}});
    ASSERT_TRUE(result.handled);
    EXPECT_EQ(result.answer,
              std::unexpected(std::string("invalid args `stack` for command `log_error`: command "
                                          "log_error missing required key stack")));
    result = call("write_autosave", json::object());
    EXPECT_EQ(result.answer,
              std::unexpected(std::string("invalid args `data` for command `write_autosave`: "
                                          "command write_autosave missing required key data")));
    // A present value of the wrong type gives a different wording from a missing key: it quotes
    // the value received and names the type expected.
    result = call("set_align_setting", json{{"enabled", "no"}});
    EXPECT_EQ(result.answer,
              std::unexpected(std::string(
                  "invalid args `enabled` for command `set_align_setting`: invalid type: "
                  "string \"no\", expected a boolean")));
}

// Small tables exercise where each mode runs and what a failing job answers.
std::atomic<std::thread::id> g_args_thread, g_job_thread;

// A handler works in two steps, and this one notes the thread of each: the body reads the
// arguments, and the returned job does the work later, possibly on another thread.
Prepared record_threads(const Args& args, const shell::AppPtr&) {
    g_args_thread = std::this_thread::get_id();
    // 255 is the largest value accepted. A missing `n` counts as 0, while a bad one returns an
    // error before any job exists.
    auto n = args.optional_count("n", "u8", 255);
    if (!n) return std::unexpected(n.error());
    // The number is copied into the job, which runs after this function has returned and so must
    // not refer to its locals.
    return [n = n->value_or(0)]() -> Answer {
        g_job_thread = std::this_thread::get_id();
        // Doubling shows that the argument reached the job: 4 gives "8".
        return std::to_string(n * 2);
    };
}

// Reading succeeds and only the job throws, in contrast to throwing_reader further down.
Prepared throwing_job(const Args&, const shell::AppPtr&) {
    return []() -> Answer { throw std::runtime_error("boom"); };
}

TEST(Dispatcher, ModesRunWhereTheyShould) {
    // The same handler stands under all three modes, so differences in the recorded threads come
    // from the mode alone.
    const std::array<Command, 3> table{{
        {"sync", Mode::Sync, record_threads},
        {"async", Mode::Async, record_threads},
        {"worker", Mode::AsyncOnWorker, record_threads},
    }};
    const auto me = std::this_thread::get_id();

    auto result = call(table, "sync", json{{"n", 4}});
    EXPECT_EQ(result.answer, Answer("8"));
    // A synchronous command runs both steps on the calling thread.
    EXPECT_EQ(g_args_thread.load(), me);
    EXPECT_EQ(g_job_thread.load(), me);

    result = call(table, "async", json{{"n", 5}});
    EXPECT_EQ(result.answer, Answer("10"));
    // An asynchronous command does not even read its arguments on the caller's thread.
    EXPECT_NE(g_args_thread.load(), me);
    EXPECT_NE(g_job_thread.load(), me);
    EXPECT_NE(g_job_thread.load(), g_args_thread.load());  // the job runs on the blocking pool

    result = call(table, "worker", json{{"n", 6}});
    EXPECT_EQ(result.answer, Answer("12"));
    EXPECT_NE(g_args_thread.load(), me);
    // On the worker, reading and job share one thread, which is still not the caller's.
    EXPECT_EQ(g_job_thread.load(), g_args_thread.load());

    // 300 is over the limit of 255, so the reading step fails. Only the start of the message is
    // compared, which leaves the wording after the command name free.
    result = call(table, "async", json{{"n", 300}});
    ASSERT_FALSE(result.answer);
    EXPECT_TRUE(result.answer.error().starts_with("invalid args `n` for command `async`: "))
        << result.answer.error();
}

Prepared needs_file_path(const Args& args, const shell::AppPtr&) {
    // Recorded before the arguments are read, so the thread is known even when reading fails.
    g_args_thread = std::this_thread::get_id();
    auto path = args.text("filePath");
    if (!path) return std::unexpected(path.error());
    return [] { return Answer("null"); };
}

TEST(Dispatcher, AsyncCommandWithBadArgumentsIsHandledAndAnswersThroughItsTask) {
    // The local table borrows a real command's name, and the expected error text contains that
    // name.
    const std::array<Command, 1> table{{{"transcribe_audio", Mode::Async, needs_file_path}}};
    auto result = call(table, "transcribe_audio", shell::RawBytes{"not json"});
    ASSERT_TRUE(result.handled);
    // The argument error was produced off the calling thread, so it came through the task and was
    // not returned early by the caller.
    EXPECT_NE(g_args_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(result.answer,
              std::unexpected(
                  std::string("invalid args `filePath` for command `transcribe_audio`: command "
                              "transcribe_audio expected a value for key filePath but the IPC call "
                              "used a bytes payload")));
}

TEST(Dispatcher, AsyncJobWithoutResultAnswersTaskError) {
    // A job that throws on the blocking pool is reported as "Task error: ", unlike the other
    // modes, whose wording the next test pins.
    const std::array<Command, 1> table{{{"explodes", Mode::Async, throwing_job}}};
    auto result = call(table, "explodes", json::object());
    ASSERT_TRUE(result.handled);
    ASSERT_FALSE(result.answer);
    EXPECT_TRUE(result.answer.error().starts_with("Task error: ")) << result.answer.error();
}

// Throws during the reading step, so no job is ever returned. The type differs from throwing_job's
// runtime_error, so handling cannot rest on that one type.
Prepared throwing_reader(const Args&, const shell::AppPtr&) {
    throw std::out_of_range("reader boom");
}

// An exception escaping a handler, in any mode and at any step, is the call's one answer.
TEST(Dispatcher, AnEscapingExceptionIsTheCallsErrorAnswer) {
    struct Case {
        Mode mode;
        Handler handler;
        std::string answer;
    };
    // Each combination of mode and failing step appears except an asynchronous job that throws,
    // which has its own answer in the test above.
    const Case cases[] = {
        {Mode::Sync, throwing_reader, "Command explodes failed: reader boom"},
        {Mode::Sync, throwing_job, "Command explodes failed: boom"},
        {Mode::Async, throwing_reader, "Command explodes failed: reader boom"},
        {Mode::AsyncOnWorker, throwing_reader, "Command explodes failed: reader boom"},
        {Mode::AsyncOnWorker, throwing_job, "Command explodes failed: boom"},
    };
    for (const auto& c : cases) {
        // Names the row in failure output; the mode is shown by its number.
        SCOPED_TRACE(c.answer + " in mode " + std::to_string(static_cast<int>(c.mode)));
        const std::array<Command, 1> table{{{"explodes", c.mode, c.handler}}};
        auto result = call(table, "explodes", json::object());
        ASSERT_TRUE(result.handled);
        EXPECT_EQ(result.answer, Answer(std::unexpected(c.answer)));
    }
}

TEST(Dispatcher, ConcurrentAsyncCallsEachGetTheirOwnAnswer) {
    // record_threads also writes the two shared thread ids. They are atomic, so the parallel calls
    // below can store to them without a data race.
    const std::array<Command, 1> table{{{"async", Mode::Async, record_threads}}};
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int i = 0; i < 16; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. The other
        // names are captured by reference and outlive the threads, which are joined below.
        callers.emplace_back([&, i] {
            // The sixteen expected answers, 0 to 30 in steps of two, are all different, so an
            // answer delivered to the wrong caller is noticed.
            if (call(table, "async", json{{"n", i}}).answer == Answer(std::to_string(i * 2)))
                ++right;
        });
    }
    // Joining comes before the counter is read, so each thread has finished counting. It is also
    // required before the vector is destroyed, as destroying a joinable thread ends the process.
    for (auto& t : callers) t.join();
    EXPECT_EQ(right.load(), 16);
}

}  // namespace
}  // namespace murmelix::app
