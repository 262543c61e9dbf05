// The transcription job against the fixture transcriber: progress events, error lines, the exit
// wait with its heartbeats, and pause, resume and cancel acting on the real child.
#include "jobs/transcribe.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "fixtures/jobs/test_env.hpp"
#include "jobs/progress.hpp"
#include "jobs/transcription_slot.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {
namespace {

using murmelix::testing::Event;
using murmelix::testing::JobsEnv;
using murmelix::testing::RecordingApp;
using support::json::Value;
using namespace std::chrono_literals;
using Result = std::expected<TranscriptionResult, std::string>;

// Expected payloads come from the job's own writer, so the tests compare values and do not repeat
// its JSON layout. The percent is narrowed to eight bits, so 200 is kept as it is.
std::string progress(const char* stage, int percent, const char* message) {
    return write_transcription_progress({stage, static_cast<std::uint8_t>(percent), message});
}

std::vector<std::string> payloads(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // Checked for each event, so one sent under another name fails here even if its payload is
        // right.
        EXPECT_EQ(e.name, "transcription-progress");
        out.push_back(e.payload);
    }
    return out;
}

// The fixture puts its arguments into the transcript's language.
Value arguments_of(const Result& result) {
    EXPECT_TRUE(result) << result.error();
    // A failed run gives an empty Value, so the caller's comparison fails without reading a result
    // that is not there.
    return result ? Value::parse(result->language) : Value();
}

// /proc/<pid>/stat state letter: 'T' while stopped.
char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or ")", so the last one
    // is searched for. In "812 (python3) T 1" it is at index 12 and the state letter at 14.
    auto close = stat.rfind(')');
    // The file of a vanished process reads as empty and gives '?'.
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

class Transcribe : public ::testing::Test {
  protected:
    void TearDown() override {
        (void)cancel_transcription();  // never leave a child behind for the next test
        // finish() empties the future, so this waits just for a job the test left running. The
        // cancel has to come first, or a child that does not end by itself would block here.
        if (job.valid()) job.wait();
    }

    // The scenario reaches the child through the environment, so it is set before the worker
    // thread starts.
    void start(const char* scenario, std::optional<std::string> language = std::nullopt,
               bool resume = false) {
        ::setenv("FIXTURE_SCENARIO", scenario, 1);
        // transcribe_blocking returns when the job is over, so it needs its own thread for a test
        // to pause or cancel it meanwhile. The async policy rules out a deferred start, which
        // would not begin before get().
        job = std::async(std::launch::async, [this, language, resume] {
            return transcribe_blocking(app, "/media/talk one.wav", "base", language, resume);
        });
    }
    // Takes the result out of the future, so it can be called once for each start().
    Result finish() { return job.get(); }

    // Waits for the fixture's first event, whose message is its process id.
    int child_pid() {
        // If no event came, the expectation fails and the result is -1, which callers reject by
        // requiring a pid above 0.
        EXPECT_TRUE(app.wait_for([](const auto& events) { return !events.empty(); }));
        auto events = app.events();
        return events.empty()
                   ? -1
                   : std::stoi(Value::parse(events[0].payload)["message"].get<std::string>());
    }

    // Empty until the child has written its first tick.
    std::string ticks() {
        std::ifstream in(env.root() / "ticks");
        std::string text;
        in >> text;
        return text;
    }
    // Called before finish() where a ticking run is to end by itself instead of being cancelled.
    void let_finish() { JobsEnv::write_file(env.root() / "finish", ""); }

    JobsEnv env;
    RecordingApp app;
    // Declared last and so destroyed first: the future of std::async waits for its thread, which
    // still uses app.
    std::future<Result> job;
};

TEST_F(Transcribe, SendsProgressEventsInOrderAndAnswersTheTranscript) {
    start("progress");
    Result result = finish();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->words.size(), 1u);
    // Ten characters, enough to show that "words" is the first key and holds a list.
    EXPECT_EQ(write_transcription_result(*result).substr(0, 10), "{\"words\":[");
    // Events are neither merged, sorted nor clamped: the repeated "done" at 7 arrives twice, the
    // percent may fall from 76 to 0, and 200 stays 200.
    std::vector<std::string> want = {
        progress("loading", 5, "Loading model"),
        progress("chunk", 40, "part 1: of 2"),
        progress("align", 75, ""),
        progress("align", 76, ""),
        progress("", 0, "no stage"),
        progress("done", 7, "z"),
        progress("done", 7, "z"),
        progress("done", 200, "z"),
        progress("last", 100, "no newline"),
    };
    EXPECT_EQ(payloads(app.events()), want);
}

TEST_F(Transcribe, PassesTheOptionsOfFreshAndResumedRuns) {
    std::string state = env.state_path().string();
    start("ok");
    EXPECT_EQ(arguments_of(finish()),
              Value({"/media/talk one.wav", "base", "--state-file", state}));

    // A language becomes the third positional argument; without one, nothing takes its place.
    start("ok", std::string("de"));
    EXPECT_EQ(arguments_of(finish()),
              Value({"/media/talk one.wav", "base", "de", "--state-file", state}));

    // An empty language is still passed on as an empty argument, unlike an absent one.
    start("ok", std::string(""));
    EXPECT_EQ(arguments_of(finish()),
              Value({"/media/talk one.wav", "base", "", "--state-file", state}));

    ::setenv("MURMELIX_NO_ALIGN", "", 1);  // any value switches alignment off, the empty one too
    start("ok");
    EXPECT_EQ(arguments_of(finish()),
              Value({"--no-align", "/media/talk one.wav", "base", "--state-file", state}));

    // The variable is still set and a language is given, yet a resumed run gets neither, just the
    // state path.
    start("ok", std::string("de"), /*resume=*/true);
    EXPECT_EQ(arguments_of(finish()), Value({"--resume", state}));

    ::unsetenv("MURMELIX_NO_ALIGN");
    // A file in the data directory switches alignment off as well. The variable was unset first,
    // so the file alone is what takes effect.
    JobsEnv::write_file(env.data_dir() / "no-align", "");
    start("ok", std::string("fr"));
    EXPECT_EQ(arguments_of(finish()),
              Value({"--no-align", "/media/talk one.wav", "base", "fr", "--state-file", state}));
}

TEST_F(Transcribe, FailureCarriesStatusAndErrorLines) {
    start("fail");
    Result result = finish();
    ASSERT_FALSE(result);
    // After the status come the error lines as written, with the blank one and the surrounding
    // spaces kept. The progress line is left out of the text and sent as an event.
    EXPECT_EQ(result.error(),
              "Transcription failed (exit exit status: 2)\nfirst problem\n   \n  second problem  ");
    EXPECT_EQ(payloads(app.events()),
              std::vector<std::string>{progress("stage", 10, "not an error")});
}

TEST_F(Transcribe, OutputThatIsNotATranscriptIsAParseFailure) {
    const std::pair<const char*, const char*> cases[] = {
        {"empty", "Failed to parse JSON: EOF while parsing a value"},
        {"garbage", "Failed to parse JSON: expected"},
    };
    for (const auto& [scenario, prefix] : cases) {
        start(scenario);
        Result result = finish();
        ASSERT_FALSE(result) << scenario;
        // Only the start is compared, since the parser's message may go on with details.
        EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    }
}

TEST_F(Transcribe, StartFailureSendsNothing) {
    ::setenv("PATH", (env.root() / "empty-path").c_str(), 1);
    start("ok");
    Result result = finish();
    ASSERT_FALSE(result);
    // The program lookup fails before there is a child, so the message carries the system error
    // and no exit status.
    EXPECT_EQ(result.error(), "Failed to spawn Python: No such file or directory (os error 2)");
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(cancel_transcription());  // the slot stayed empty
}

TEST_F(Transcribe, HeartbeatsComeOnlyAfterStandardErrorCloses) {
    ::setenv("FIXTURE_SLEEP", "4.5", 1);
    start("quiet");
    Result result = finish();
    ASSERT_TRUE(result) << result.error();
    auto got = payloads(app.events());
    // The start event and at least one heartbeat: with a beat due after 3 to 3.5 s, the first
    // falls inside the 4.5 s run.
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(Value::parse(got[0])["stage"] == "start");
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i], write_transcription_progress(heartbeat_progress()));
    }
    EXPECT_LE(got.size(), 3u);  // one every 3 to 3.5 s of a 4.5 s run
}

TEST_F(Transcribe, PauseStopsTheChildAndResumeLetsItGoOn) {
    start("ticking");
    int pid = child_pid();
    ASSERT_GT(pid, 0);
    // Waits for a first tick so that paused_at below is a real value and not the empty string.
    ASSERT_TRUE(eventually([&] { return !ticks().empty(); }));

    ASSERT_TRUE(pause_transcription());
    // A signal takes effect some time after it is sent, so the state is polled before the tick is
    // noted.
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'T'; })) << process_state(pid);
    std::string paused_at = ticks();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ticks(), paused_at);  // it really stands still

    ASSERT_TRUE(resume_transcription());
    ASSERT_TRUE(eventually([&] { return process_state(pid) != 'T'; }));
    // Leaving state 'T' is not enough; a new tick shows that the child is working again.
    ASSERT_TRUE(eventually([&] { return ticks() != paused_at; }));

    std::this_thread::sleep_for(3500ms);  // long enough for a heartbeat, were one due
    EXPECT_EQ(app.events().size(), 1u);   // none while standard error stays open
    let_finish();
    Result result = finish();
    ASSERT_TRUE(result) << result.error();
}

TEST_F(Transcribe, PausedChildGetsHeartbeatsAndCancelEndsTheExitWait) {
    ::setenv("FIXTURE_CLOSE_STDERR", "1", 1);
    // With its standard error closed, the child puts the job into the exit wait, the phase in
    // which heartbeats are sent.
    start("ticking");
    int pid = child_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pause_transcription());
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'T'; }));
    // The first event is the child's pid, the second a heartbeat. Six seconds leaves room for the
    // 3 to 3.5 s interval.
    ASSERT_TRUE(app.wait_for([](const auto& events) { return events.size() >= 2; }, 6s));
    EXPECT_EQ(app.events()[1].payload, write_transcription_progress(heartbeat_progress()));

    ASSERT_TRUE(cancel_transcription());
    // Checked before finish(), whose get() would wait without a limit.
    EXPECT_EQ(job.wait_for(2s), std::future_status::ready);  // within a poll step
    Result result = finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cancelled");
    EXPECT_EQ(app.events().back().payload, write_transcription_progress(cancelled_progress()));
    // A child that was killed but not reaped would still have its /proc entry.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));  // killed and reaped
}

TEST_F(Transcribe, CancelWhileReadingStandardErrorEndsTheJob) {
    start("ticking");
    int pid = child_pid();
    // Standard error stays open in this run, so the cancel meets the job while it is reading and
    // not in the exit wait.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(cancel_transcription());
    Result result = finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cancelled");
    EXPECT_EQ(app.events().back().payload, write_transcription_progress(cancelled_progress()));
}

TEST_F(Transcribe, ChildKilledFromOutsideIsAFailureWithItsSignal) {
    ::setenv("FIXTURE_CLOSE_STDERR", "1", 1);
    start("ticking");
    int pid = child_pid();
    ASSERT_GT(pid, 0);
    // The signal bypasses cancel_transcription(), so the job reports a failure with the signal's
    // name and not "Cancelled".
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    Result result = finish();
    ASSERT_FALSE(result);
    // The newline after the status stays even though no error lines follow it.
    EXPECT_EQ(result.error(), "Transcription failed (exit signal: 9 (SIGKILL))\n");
}

TEST_F(Transcribe, SecondStartIsRefusedWhileOneRuns) {
    start("ticking");
    // The pid event shows that the first run has its child, so the second call really meets a
    // running job.
    ASSERT_GT(child_pid(), 0);
    RecordingApp other;
    // Called on the test's own thread, since a refused start returns without waiting for the first
    // run.
    Result second = transcribe_blocking(other, "/b.wav", "base", std::nullopt, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A transcription is already running");
    EXPECT_TRUE(other.events().empty());
    let_finish();
    EXPECT_TRUE(finish());
}

TEST_F(Transcribe, ControlCommandsWithoutATranscriptionDoNothing) {
    // Without `kill` on PATH a signal that were sent would fail: succeeding shows none was.
    ::setenv("PATH", (env.root() / "empty-path").c_str(), 1);
    EXPECT_TRUE(cancel_transcription());
    EXPECT_TRUE(pause_transcription());
    EXPECT_TRUE(resume_transcription());
}

TEST_F(Transcribe, SignalWithoutTheKillProgramIsAFailureAndTheJobGoesOn) {
    start("ticking");
    int pid = child_pid();
    ASSERT_GT(pid, 0);
    ::setenv("PATH", (env.root() / "empty-path").c_str(), 1);
    auto paused = pause_transcription();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // Asserted after PATH is restored, so leaving the test here does not take the kill program
    // away from the cancel in TearDown.
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "Failed to signal process: No such file or directory (os error 2)");
    // The failed pause left the child running, and the job can still end normally below.
    EXPECT_NE(process_state(pid), 'T');
    let_finish();
    Result result = finish();
    EXPECT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace murmelix::jobs
