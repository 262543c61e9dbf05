// The whole job on real speech, through the commands as the interface calls them: espeak-ng
// speaks a file, the backend's own transcribe.py (with Debian's pocketsphinx) transcribes it with
// progress events; a run can be paused and resumed, and an interrupted one is offered, merged,
// resumed or dismissed.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/commands/dispatch.hpp"
#include "fixtures/jobs/test_env.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::Event;
using murmelix::testing::JobsEnv;
using murmelix::testing::RecordingApp;
using support::json::Value;
using namespace std::chrono_literals;

// Long enough to fill several one-second chunks; interrupt_after(2) needs a third chunk to stop
// in.
constexpr const char* kSpoken =
    "the quick brown fox jumps over the lazy dog and then it runs far away into the green forest "
    "where nobody can find it again";

std::string message_of(const Event& e) {
    return Value::parse(e.payload)["message"].get<std::string>();
}

// Callers end the prefix with a space after the chunk number, so that "Transcribing chunk 1 " does
// not also match chunk 10.
bool saw_message_starting(const std::vector<Event>& events, const std::string& prefix) {
    return std::ranges::any_of(events,
                               [&](const Event& e) { return message_of(e).starts_with(prefix); });
}

// Holds one job at a time: start() stores its future in transcription and finish() takes the
// answer out. The members are destroyed in reverse order, so env goes last, after the future and
// the recorder.
class Speech : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("MURMELIX_RESOURCE_DIR",
                 (std::filesystem::path(MURMELIX_SOURCE_DIR) / "resources").c_str(), 1);
        ::setenv("MURMELIX_TRANSCRIBE_CHUNK_SECONDS", "1", 1);  // several chunks from a short file
        audio = env.root() / "speech.wav";
        support::process::Command speak;
        speak.program = "espeak-ng";
        speak.args = {"-w", audio.string(), kSpoken};
        // Runs the speech synthesis to its end, so the audio file is complete before a test starts
        // a job on it.
        auto spoken = support::process::output(speak);
        ASSERT_TRUE(spoken && spoken->status.success())
            << (spoken ? spoken->status.text() : spoken.error());
    }
    // Cancelling comes before waiting: a test that stopped early may have left its job running or
    // even paused, and a paused job would keep the wait from ending. After finish() the future is
    // no longer valid and the wait is skipped.
    void TearDown() override {
        (void)command("cancel_transcription").get();
        if (transcription.valid()) transcription.wait();
        ::unsetenv("MURMELIX_TRANSCRIBE_CHUNK_SECONDS");
    }

    // Calls a command through the real dispatcher; the future holds its one answer.
    std::future<shell::Answer> command(const std::string& name, Value args = Value::object()) {
        // The promise is shared with the reply callback because the answer may arrive after this
        // function has returned. A promise takes one value only; a second reply would throw.
        auto answered = std::make_shared<std::promise<shell::Answer>>();
        shell::Invoke call;
        call.command = name;
        call.payload = std::move(args);
        call.window_label = "main";
        call.app = app;
        call.reply = [answered](shell::Answer answer) { answered->set_value(std::move(answer)); };
        auto future = answered->get_future();
        EXPECT_TRUE(invoke_handler(call)) << name;
        return future;
    }
    // For commands that are expected to succeed. It blocks until the answer is there; a refusal is
    // recorded as a test failure and gives an empty string. The streamed error() is evaluated only
    // when the check fails, so it is not called on a success.
    std::string answer_of(const std::string& name) {
        auto answer = command(name).get();
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : std::string();
    }

    // Returns at once, with the job's answer still to come in transcription. A resumed run passes
    // the same file and model as the interrupted one.
    void start(bool resume) {
        transcription = command("transcribe_audio", Value{{"filePath", audio.string()},
                                                          {"modelName", "base"},
                                                          {"language", nullptr},
                                                          {"resume", resume}});
    }
    // The time limit only records a failure; get() still blocks until the answer comes. It also
    // empties the future, so finish() can be called once for each start().
    shell::Answer finish() {
        EXPECT_EQ(transcription.wait_for(120s), std::future_status::ready);
        return transcription.get();
    }
    // Starts a fresh run and cancels it once `finished` chunks are done; its state stays behind.
    void interrupt_after(int finished) {
        start(false);
        // Chunk n+1 is announced once n chunks are done: interrupt_after(2) waits for
        // "Transcribing chunk 3 ".
        std::string mark = "Transcribing chunk " + std::to_string(finished + 1) + " ";
        ASSERT_TRUE(app->wait_for(
            [&](const auto& events) { return saw_message_starting(events, mark); }, 60s));
        // Pausing first keeps the job from running on to its end between the progress message and
        // the cancel. The cancel must therefore also work on a paused job.
        ASSERT_EQ(answer_of("pause_transcription"), "null");
        ASSERT_EQ(answer_of("cancel_transcription"), "null");
        auto cancelled = finish();
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error(), "Cancelled");
        // The cancelled event has to be the last one, with no progress reported after it.
        EXPECT_EQ(app->events().back().payload,
                  R"({"stage":"cancelled","percent":0,"message":"Cancelled"})");
    }

    JobsEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::filesystem::path audio;
    std::future<shell::Answer> transcription;
};

// An empty word list passes, so callers check separately that there are words. The function
// returns void because ASSERT_TRUE needs that; a failure there leaves only this function, not the
// calling test.
void expect_timed_words(const Value& transcript) {
    ASSERT_TRUE(transcript["words"].is_array());
    for (const auto& w : transcript["words"]) {
        EXPECT_LE(w["start"].get<double>(), w["end"].get<double>()) << w.dump();
        EXPECT_GE(w["confidence"].get<double>(), 0.0) << w.dump();
        EXPECT_LE(w["confidence"].get<double>(), 1.0) << w.dump();
    }
}

TEST_F(Speech, TranscribesWithProgressAndLeavesNoStateBehind) {
    start(false);
    auto answer = finish();
    ASSERT_TRUE(answer) << answer.error();
    Value transcript = Value::parse(*answer);
    EXPECT_EQ(transcript["language"], "en");
    expect_timed_words(transcript);

    // pocketsphinx hears espeak-ng's voice only roughly, so the words themselves are not
    // compared; that there are several, timed in order, is what this run must show.
    ASSERT_GE(transcript["words"].size(), 3u) << *answer;
    // Starts may be equal but must not go back. Beginning at 0 also rules out a negative first
    // start.
    double previous = 0;
    for (const auto& w : transcript["words"]) {
        EXPECT_GE(w["start"].get<double>(), previous) << w.dump();
        previous = w["start"].get<double>();
    }
    EXPECT_FALSE(transcript["segments"].empty());

    auto events = app->events();
    ASSERT_GE(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.name, "transcription-progress");
    EXPECT_TRUE(saw_message_starting(events, "Transcribing chunk 1 "));
    // The last event reports completion, so the interface is not left with an unfinished bar.
    EXPECT_EQ(Value::parse(events.back().payload)["percent"], 100);
    EXPECT_EQ(answer_of("has_resume_state"), "null");
}

TEST_F(Speech, PausedRunStandsStillAndGoesOnWhenResumed) {
    start(false);
    // Seeing chunk 2 shows that the job is well under way before it is paused.
    ASSERT_TRUE(app->wait_for(
        [](const auto& events) { return saw_message_starting(events, "Transcribing chunk 2 "); },
        60s));
    ASSERT_EQ(answer_of("pause_transcription"), "null");
    std::this_thread::sleep_for(300ms);  // lines already in the pipe may still arrive
    // The count is taken after the settling time and compared 1.5 seconds later, so only events
    // that arrive during the pause itself can change it.
    auto paused = app->events().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(app->events().size(), paused) << "progress while paused";
    ASSERT_EQ(answer_of("resume_transcription"), "null");
    auto answer = finish();
    ASSERT_TRUE(answer) << answer.error();
    // More events than at the pause show that the job really went on after it.
    EXPECT_GT(app->events().size(), paused);
    EXPECT_FALSE(Value::parse(*answer)["words"].empty());
}

TEST_F(Speech, InterruptedRunIsOfferedMergedAndResumed) {
    // The job stops somewhere in its third chunk. That chunk may still be completed before the
    // pause takes hold, so the count below is checked as at least 2, and as less than the total
    // because work must remain.
    interrupt_after(2);
    Value offered = Value::parse(answer_of("has_resume_state"));
    ASSERT_TRUE(offered.is_object()) << offered.dump();
    EXPECT_EQ(offered["file_path"], audio.string());
    EXPECT_EQ(offered["model_name"], "base");
    EXPECT_GE(offered["chunks_completed"].get<std::uint64_t>(), 2u);
    EXPECT_LT(offered["chunks_completed"].get<std::uint64_t>(),
              offered["chunks_total"].get<std::uint64_t>());

    Value partial = Value::parse(answer_of("load_partial_transcription"));
    expect_timed_words(partial);
    EXPECT_FALSE(partial["words"].empty());
    // The whole offer is compared, so merging may not change the chunk counts, the file or the
    // model either.
    EXPECT_EQ(Value::parse(answer_of("has_resume_state")), offered);  // merging leaves the state

    // Uses the state that interrupt_after left behind; the merge in between must not have consumed
    // it.
    start(true);
    auto resumed = finish();
    ASSERT_TRUE(resumed) << resumed.error();
    Value whole = Value::parse(*resumed);
    expect_timed_words(whole);
    // The finished chunks begin the resumed transcript unchanged.
    ASSERT_GT(whole["words"].size(), partial["words"].size());
    for (std::size_t i = 0; i < partial["words"].size(); ++i)
        EXPECT_EQ(whole["words"][i], partial["words"][i]);
    EXPECT_EQ(answer_of("has_resume_state"), "null");  // a completed run ends its state
}

TEST_F(Speech, InterruptedRunCanBeDismissed) {
    interrupt_after(1);
    ASSERT_NE(answer_of("has_resume_state"), "null");
    // The results of finished chunks lie in a directory beside the state file, named after it with
    // ".chunks" appended. Dismissing has to remove both.
    ASSERT_TRUE(std::filesystem::is_directory(env.state_path().string() + ".chunks"));
    EXPECT_EQ(answer_of("dismiss_resume_state"), "null");
    EXPECT_EQ(answer_of("has_resume_state"), "null");
    EXPECT_FALSE(std::filesystem::exists(env.state_path()));
    EXPECT_FALSE(std::filesystem::exists(env.state_path().string() + ".chunks"));
    // Called directly and not through answer_of, which would count the expected refusal as a
    // failure.
    auto merged = command("load_partial_transcription").get();
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), "No state file — nothing to load");
}

}  // namespace
}  // namespace murmelix::app
