// The runtime-side commands through their handlers: setup status, the three cases of the health
// report (one with a real healthy uvicorn backend), feature status, port and URL, and the CUDA
// probe with an interpreter that prints what the case asks for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/handlers.hpp"
#include "bootstrap/features.hpp"
#include "bootstrap/setup_state.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

// Runs command handlers directly, without a window, and checks the JSON they answer. Each test
// first puts state in place through bootstrap functions, files under the directories of `env`, or
// environment variables. It then goes through `call`, which wraps the payload, obtains a job from
// the handler and runs it at once; `health` adds parsing on top. The bootstrap functions take no
// fixture object, so the state they set lives outside this class. One test starts a real backend,
// and `TearDown` stops it through the same `app` the handlers receive.
class Commands : public ::testing::Test {
  protected:
    // Declared before `app`, so it is constructed first and destroyed last; the environment is
    // still in place while `app` goes away.
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    shell::Payload payload = json::object();
    void TearDown() override { app->stop_backend(); }

    // A handler only returns a job; the work's answer comes from invoking that job. `args` stays
    // alive until the job has returned, because both happen within this call.
    shell::Answer call(app::Handler handler, std::string_view name) {
        app::Args args(name, payload);
        auto job = handler(args, app);
        EXPECT_TRUE(job);
        return (*job)();
    }
    json health() {
        auto answer = call(app::handlers::check_backend_health, "check_backend_health");
        EXPECT_TRUE(answer);
        return json::parse(*answer);
    }
};

TEST_F(Commands, SetupStatusFollowsSetup) {
    // The answer is compared as text, so key order and spacing count as well as the values.
    EXPECT_EQ(call(app::handlers::get_setup_status, "get_setup_status"), R"({"done":false})");
    bootstrap::enter_stage("downloading-runtime");
    EXPECT_EQ(call(app::handlers::get_setup_status, "get_setup_status"), R"({"done":false})");
    bootstrap::setup_failed("Failed to download Python: x");
    EXPECT_EQ(call(app::handlers::get_setup_status, "get_setup_status"),
              R"({"done":false,"error":"Failed to download Python: x"})");
    // A failed launch counts as setup done: `done` turns true and the earlier error disappears
    // from this answer. The health report is where a launch error shows.
    bootstrap::launch_failed("Backend failed to start: y");
    EXPECT_EQ(call(app::handlers::get_setup_status, "get_setup_status"), R"({"done":true})");
}

TEST_F(Commands, HealthWhileProvisioningRuns) {
    bootstrap::enter_stage("installing-core-deps");
    const auto answer = call(app::handlers::check_backend_health, "check_backend_health");
    ASSERT_TRUE(answer);
    // `rfind` with position 0 can only match at the start, so this is a prefix test on the raw
    // text. It pins the key order, which the parsed checks below cannot see.
    EXPECT_EQ(
        answer->rfind(
            R"({"components":{"backend":false,"frontend":false,"ml_features":{"deepfilter":)", 0),
        0u)
        << *answer;
    const auto report = json::parse(*answer);
    // Setup still running is not a failure: `ok` is true although the backend component is false.
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["setup_done"], false);
    // The top-level key is absent while the one in `components` is present and null. Absence needs
    // `contains`, since `operator[]` on a const json requires the key to exist.
    EXPECT_FALSE(report.contains("setup_error"));
    EXPECT_EQ(report["components"]["setup_phase"], "installing-core-deps");
    EXPECT_EQ(report["components"]["setup_error"], nullptr);
    // A literal, so it has to change together with the version the report gives.
    EXPECT_EQ(report["components"]["version"], "0.2.63");
    EXPECT_EQ(report["components"]["ml_features"].size(), 6u);
    EXPECT_EQ(report["components"]["ml_features"]["torch"],
              json({{"installed", false}, {"installing", false}}));
}

TEST_F(Commands, HealthAfterAFailedLaunch) {
    bootstrap::launch_failed(
        "Backend failed to start: Backend failed to become healthy within 15s");
    const auto report = health();
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["setup_done"], true);
    EXPECT_EQ(report["setup_error"],
              "Backend failed to start: Backend failed to become healthy within 15s");
    EXPECT_EQ(report["components"]["backend"], false);
}

TEST_F(Commands, HealthWithARunningBackend) {
    env.link_venv_interpreter();
    ASSERT_TRUE(backend::start_backend(app));
    const auto report = health();
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["setup_done"], true);
    EXPECT_FALSE(report.contains("setup_error"));
    EXPECT_EQ(report["components"]["backend"], true);
    EXPECT_EQ(report["components"]["python_bin"], true);
    // The two `setup_done` values differ here: the top-level one is true with the backend running,
    // while the component's stays false because this test records no finished setup.
    EXPECT_EQ(report["components"]["setup_done"], false);
}

TEST_F(Commands, MlStatusShowsMarkersAndFlags) {
    // An empty file is enough, as the marker counts by existing: deepfilter is then reported as
    // installed.
    write_file(env.data_dir() / ".deepfilter-complete", "");
    bootstrap::set_feature_flag("whisperx", true);
    // Clearing the flag must undo the line above, so whisperx ends with `installing` false while
    // kokoro keeps true. Neither flag changes `installed`.
    bootstrap::set_feature_flag("whisperx", false);
    bootstrap::set_feature_flag("kokoro", true);
    const auto answer = call(app::handlers::get_ml_status, "get_ml_status");
    // The catalog is an array and keeps its own order, torch first, whereas the features below are
    // sorted by key. The `j` delimiter is needed because texts such as `(PyTorch)"` contain the
    // sequence that would end a plain raw string.
    const std::string catalog =
        R"j({"catalog":[{"description":"AI engine (PyTorch)","est_size":"~800 MB","name":"torch"},)j"
        R"j({"description":"AI transcription & diarization","est_size":"~500 MB","name":"whisperx"},)j"
        R"j({"description":"Lightweight TTS (Kokoro-82M)","est_size":"~50 MB","name":"kokoro"},)j"
        R"j({"description":"Voice cloning (OmniVoice)","est_size":"~300 MB","name":"omnivoice"},)j"
        R"j({"description":"Noise reduction (DeepFilterNet)","est_size":"~50 MB","name":"deepfilter"},)j"
        R"j({"description":"Local LLM server (llama.cpp)","est_size":"~16 MB","name":"llama-server"}],)j";
    const std::string features =
        R"j("features":{"deepfilter":{"installed":true,"installing":false},)j"
        R"j("kokoro":{"installed":false,"installing":true},"llama-server":{"installed":false,"installing":false},)j"
        R"j("omnivoice":{"installed":false,"installing":false},"torch":{"installed":false,"installing":false},)j"
        R"j("whisperx":{"installed":false,"installing":false}}})j";
    EXPECT_EQ(answer, catalog + features);
}

TEST_F(Commands, PortAndUrlFollowTheEnvironment) {
    ::setenv("MURMELIX_PORT", "9000", 1);
    // The port is a bare JSON number, while the URL is a JSON string and keeps its quotes.
    EXPECT_EQ(call(app::handlers::get_backend_port, "get_backend_port"), "9000");
    EXPECT_EQ(call(app::handlers::get_backend_url, "get_backend_url"),
              R"("http://127.0.0.1:9000")");
    ::setenv("MURMELIX_PORT", "80", 1);
    // 80 is not accepted as the port; both commands then give 8001, so they stay in agreement.
    EXPECT_EQ(call(app::handlers::get_backend_port, "get_backend_port"), "8001");
    EXPECT_EQ(call(app::handlers::get_backend_url, "get_backend_url"),
              R"("http://127.0.0.1:8001")");
}

TEST_F(Commands, CudaProbeReadsTheInterpretersAnswer) {
    env.path_without_python();
    EXPECT_EQ(call(app::handlers::is_cuda_available, "is_cuda_available"), "false")
        << "no interpreter at all";
    const auto python = env.resources() / ".venv" / "bin" / "python3";
    // The variable is used as printf's format, so the backslash and n in the cases below become a
    // real newline when the script prints them.
    write_file(python, "#!/bin/sh\nprintf \"$FIXTURE_CUDA\"\nexit \"${FIXTURE_CUDA_EXIT:-0}\"\n");
    fs::permissions(python, fs::perms::owner_all);
    // Whitespace around the word is ignored, but the rest must be exactly `True`: lower case, a
    // trailing full stop and empty output all give false.
    const std::pair<const char*, const char*> cases[] = {{"True\\n", "true"},
                                                         {"  True  ", "true"},
                                                         {"true\\n", "false"},
                                                         {"True.", "false"},
                                                         {"", "false"}};
    for (const auto& [printed, answer] : cases) {
        ::setenv("FIXTURE_CUDA", printed, 1);
        EXPECT_EQ(call(app::handlers::is_cuda_available, "is_cuda_available"), answer) << printed;
    }
    ::setenv("FIXTURE_CUDA", "True\\n", 1);
    ::setenv("FIXTURE_CUDA_EXIT", "3", 1);
    EXPECT_EQ(call(app::handlers::is_cuda_available, "is_cuda_available"), "true")
        << "the exit status is not looked at";
}

}  // namespace

namespace {

TEST_F(Commands, BackendLogGivesItsPathAndLastLines) {
    const auto path = env.backend_log();
    std::filesystem::create_directories(path.parent_path());
    std::string text;
    for (int i = 1; i <= 100; ++i) text += fmt::format("line {}\n", i);
    murmelix::testing::write_file(path, text);
    const json log = json::parse(call(app::handlers::get_backend_log, "get_backend_log").value());
    EXPECT_EQ(log["path"], path.string());
    const std::string tail = log["tail"];
    // Of 100 lines the last 40 are returned, 61 to 100. The line break in the expected text keeps
    // a longer number from matching.
    EXPECT_TRUE(tail.starts_with("line 61\n")) << tail;
    // The file ends with a newline, but the tail does not.
    EXPECT_TRUE(tail.ends_with("line 100")) << tail;

    std::filesystem::remove(path);
    // A missing log is still answered with valid JSON, only with an empty tail.
    EXPECT_EQ(json::parse(call(app::handlers::get_backend_log, "get_backend_log").value())["tail"],
              "");
}

}  // namespace
