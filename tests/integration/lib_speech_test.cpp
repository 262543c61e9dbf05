// The whole job on real speech: espeak-ng speaks a file, the backend's own transcribe.py (with
// Debian's pocketsphinx) transcribes it; an interrupted run is offered, merged, resumed and
// dismissed.
#include <gtest/gtest.h>

#include <future>

#include "fixtures/jobs/test_env.hpp"
#include "jobs/progress.hpp"
#include "jobs/resume_state.hpp"
#include "jobs/transcribe.hpp"
#include "jobs/transcription_slot.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

#include "lib/partial_merge.hpp"

namespace murmelix::jobs {
namespace {

using murmelix::testing::Event;
using murmelix::testing::JobsEnv;
using murmelix::testing::RecordingApp;
using support::json::Value;
using namespace std::chrono_literals;

// The job runs on its own thread, so a test can watch its events and pause or cancel it while it
// works.
class Speech : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MURMELIX_RESOURCE_DIR", (std::filesystem::path(MURMELIX_SOURCE_DIR) / "resources").c_str(), 1);
        ::setenv("MURMELIX_TRANSCRIBE_CHUNK_SECONDS", "1", 1);  // several chunks from a short file
        audio = env.root() / "speech.wav";
        support::process::Command speak;
        speak.program = "espeak-ng";
        speak.args = {"-w", audio.string(),
                      "the quick brown fox jumps over the lazy dog and then it runs far away into the "
                      "green forest where nobody can find it again"};
        // A fatal failure in SetUp keeps the test body from running. The message reads the status
        // only if the program started, and the start error otherwise.
        auto spoken = support::process::output(speak);
        ASSERT_TRUE(spoken && spoken->status.success()) << (spoken ? spoken->status.text() : spoken.error());
    }
    void TearDown() override {
        (void)cancel_transcription();
        // A test that stops early can leave the job running, so it is cancelled first and then
        // waited for; waiting alone would last until the whole transcription ended. After `get`
        // the future is no longer valid, and waiting on it would be undefined, hence the check.
        if (job.valid()) job.wait();
        ::unsetenv("MURMELIX_TRANSCRIBE_CHUNK_SECONDS");
    }
    void start(bool resume) {
        // The lambda uses the fixture's own members through `this`, so the fixture must outlive
        // the task. `resume` is copied because the parameter ends with this call.
        job = std::async(std::launch::async, [this, resume] {
            return transcribe_blocking(app, audio.string(), "base", std::string("en"), resume);
        });
    }

    JobsEnv env;
    RecordingApp app;
    std::filesystem::path audio;
    // Declared last and so destroyed first: the destructor of a future from `std::async` waits for
    // its task, while `app` and `audio` still exist.
    std::future<std::expected<TranscriptionResult, std::string>> job;
};

TEST_F(Speech, TranscribesWithProgress) {
    start(false);
    auto result = job.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->words.empty());
    auto events = app.events();
    ASSERT_GE(events.size(), 3u);
    // The last event, not just some event, must report 100 percent.
    EXPECT_EQ(Value::parse(events.back().payload)["percent"], 100);
}

TEST_F(Speech, InterruptedRunIsOfferedMergedResumedAndDismissed) {
    start(false);
    // Stop the script once a chunk is done, then cancel it: its state stays behind.
    ASSERT_TRUE(app.wait_for([](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(), [](const Event& e) {
            // The blank after the 3 keeps chunk 30 and the like from matching. Reaching chunk 3
            // means there is finished work to save.
            return Value::parse(e.payload)["message"].get<std::string>().starts_with("Transcribing chunk 3 ");
        });
    }, 60s));
    // Pausing first holds the run, so it cannot finish in the time between the event and the
    // cancel.
    ASSERT_TRUE(pause_transcription());
    ASSERT_TRUE(cancel_transcription());
    auto cancelled = job.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Cancelled");

    auto info = load_resume_info();
    ASSERT_TRUE(info) << "no saved state offered";
    EXPECT_EQ(info->file_path, audio.string());
    EXPECT_EQ(info->model_name, "base");
    EXPECT_GE(info->chunks_completed, 1u);
    // At least one chunk but fewer than all: the run was really cut off midway, so the resume
    // below has work left to do.
    EXPECT_LT(info->chunks_completed, info->chunks_total);

    auto partial = lib::load_partial_transcription();
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_FALSE(partial->words.empty());
    EXPECT_TRUE(load_resume_info());  // merging leaves the state in place

    start(true);
    auto resumed = job.get();
    ASSERT_TRUE(resumed) << resumed.error();
    // The resumed run must give at least as many words as the merge of the saved chunks did, so
    // finished work is not lost.
    EXPECT_GE(resumed->words.size(), partial->words.size());

    dismiss_resume_state();  // whatever the script kept is gone afterwards
    EXPECT_FALSE(load_resume_info());
    EXPECT_FALSE(std::filesystem::exists(env.state_path()));
    EXPECT_FALSE(std::filesystem::exists(env.state_path().string() + ".chunks"));
}

}  // namespace
}  // namespace murmelix::jobs
