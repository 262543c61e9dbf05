// The installer's pip features against a stand-in interpreter (pip itself would need the
// internet: the stand-in records each run's arguments, writes to standard error and fails on
// request) and a stand-in nvidia-smi on PATH (no GPU here): the PyTorch prerequisite's skip and
// run with its index and variant, the markers, backend.log holding pip's standard error, the
// flag false after every end, and each failure text.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/bootstrap/feature_env.hpp"
#include "support/json/json.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

constexpr std::string_view kTorchCpu =
    "-m pip install --timeout 300 torch torchaudio --index-url "
    "https://download.pytorch.org/whl/cpu";
constexpr std::string_view kTorchGpu =
    "-m pip install --timeout 300 torch torchaudio --index-url "
    "https://download.pytorch.org/whl/cu128";

class Installer : public FeatureEnv {
  protected:
    void SetUp() override {
        FeatureEnv::SetUp();
        const auto python = env.data_dir() / "python" / "bin" / "python3";
        fs::create_directories(python.parent_path());
        fs::copy_file(bootstrap_fixtures() / "pip_python3", python);
        ::setenv("FIXTURE_PIP_LOG", pip_log().c_str(), 1);
        // Environment variables outlive a test within one process, so failure settings from an
        // earlier test are cleared here.
        for (const char* name : {"FIXTURE_PIP_FAIL_ON", "FIXTURE_PIP_END"}) ::unsetenv(name);
    }

    fs::path pip_log() const { return env.root() / "pip.log"; }
    fs::path python() const { return env.data_dir() / "python" / "bin" / "python3"; }

    // nvidia-smi on PATH ahead of the system's programs, exiting with `code`.
    void nvidia_smi_exiting(int code) const {
        const auto tools = env.root() / "gpu";
        // The script does nothing but exit with the given code, which is all these tests vary
        // about the GPU probe.
        write_file(tools / "nvidia-smi", fmt::format("#!/bin/sh\nexit {}\n", code));
        fs::permissions(tools / "nvidia-smi", fs::perms::owner_all);
        ::setenv("PATH", (tools.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // This creates the feature's requirements file as well as returning its path. Without the call
    // the installer finds no file and skips the feature's own pip run.
    fs::path requirements(std::string_view name) const {
        const auto path = backend_dir() / std::string(job(name).requirements);
        write_file(path, "somepackage\n");
        return path;
    }
    std::string requirements_run(const fs::path& path) const {
        return "-m pip install --prefer-binary --timeout 300 -r " + path.string();
    }
    std::vector<std::string> pip_runs() const {
        std::vector<std::string> runs;
        std::istringstream in(read_file(pip_log()));
        for (std::string line; std::getline(in, line);) runs.push_back(line);
        return runs;
    }
    void fail_pip_on(std::string_view arguments, std::string_view end) const {
        ::setenv("FIXTURE_PIP_FAIL_ON", std::string(arguments).c_str(), 1);
        ::setenv("FIXTURE_PIP_END", std::string(end).c_str(), 1);
    }
};

TEST_F(Installer, PrerequisiteIndexFollowsNvidiaSmi) {
    struct Case {
        std::optional<int> nvidia_smi_exit;  // nullopt: not on PATH
        std::string_view run;
        std::string_view variant;
    };
    // The row without nvidia-smi has to come first: nvidia_smi_exiting puts its directory on PATH
    // and no later row takes it off again. Exit code 0 selects the GPU index, while 3 counts as no
    // GPU, like a missing program.
    const Case cases[] = {
        {std::nullopt, kTorchCpu, "CPU"}, {0, kTorchGpu, "GPU"}, {3, kTorchCpu, "CPU"}};
    for (const auto& c : cases) {
        // A torch marker left by the previous row would make the installer skip the prerequisite,
        // and an old pip log would add its runs to this row's.
        fs::remove(env.data_dir() / ".torch-complete");
        fs::remove(pip_log());
        if (c.nvidia_smi_exit) nvidia_smi_exiting(*c.nvidia_smi_exit);
        const auto list = requirements("whisperx");
        run_worker("whisperx", bootstrap::builtin_feature_settings());

        // Comparing the whole list fixes the order too: torch first, then the feature's
        // requirements.
        EXPECT_EQ(pip_runs(),
                  (std::vector<std::string>{std::string(c.run), requirements_run(list)}));
        EXPECT_NE(
            log_text().find(fmt::format("Installing torch ({} variant) for whisperx", c.variant)),
            std::string::npos)
            << log_text();
        EXPECT_TRUE(marker("torch")) << "the prerequisite's marker also marks torch installed";
        EXPECT_TRUE(marker("whisperx"));
        EXPECT_FALSE(installing("whisperx"));
    }
    EXPECT_NE(log_text().find("AI transcription & diarization installed successfully"),
              std::string::npos);
    const auto events = app->events();
    // The application object lives through all three rows, so this means one event per row and
    // none besides.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "ml-feature-done");
        EXPECT_EQ(e.payload, R"({"feature":"whisperx"})");
    }
    // pip's standard error went to backend.log as it was written, nothing added.
    const auto backend_log = read_file(env.backend_log());
    // backend.log is not cleared between rows, so it begins with the two runs of the first row,
    // which used the CPU index.
    const auto first_two = fmt::format("pip says: {}\npip says: {}\n", kTorchCpu,
                                       requirements_run(requirements("whisperx")));
    EXPECT_EQ(backend_log.rfind(first_two, 0), 0u) << backend_log;
}

TEST_F(Installer, PrerequisiteRunsOnlyWhereNeededAndMissing) {
    struct Case {
        std::string_view feature;
        bool torch_marker;
        bool prerequisite_runs;
    };
    // torch and omnivoice need the prerequisite and lack its marker. whisperx has the marker and
    // so goes straight to its requirements. kokoro and deepfilter do without torch whether or not
    // the marker exists.
    const Case cases[] = {
        {"torch", false, true},   {"omnivoice", false, true},   {"whisperx", true, false},
        {"kokoro", false, false}, {"deepfilter", false, false}, {"kokoro", true, false},
    };
    for (const auto& c : cases) {
        fs::remove(pip_log());
        fs::remove(env.data_dir() / ".torch-complete");
        if (c.torch_marker) write_file(env.data_dir() / ".torch-complete", "");
        const auto list = requirements(c.feature);
        run_worker(c.feature, bootstrap::builtin_feature_settings());
        std::vector<std::string> expected;
        if (c.prerequisite_runs) expected.emplace_back(kTorchCpu);
        expected.push_back(requirements_run(list));
        EXPECT_EQ(pip_runs(), expected) << c.feature;
        EXPECT_TRUE(marker(c.feature)) << c.feature;
        EXPECT_FALSE(installing(c.feature)) << c.feature;
        ASSERT_FALSE(app->events().empty());
        // Events pile up over the rows, so only the last one belongs to this row. The doubled
        // braces are fmt's escape for single ones: for torch the text is {"feature":"torch"}.
        EXPECT_EQ(app->events().back().payload, fmt::format(R"({{"feature":"{}"}})", c.feature));
    }
}

// `requirements` is deliberately not called, so the file is absent. The feature still ends with
// its marker and a done event, without a single pip run.
TEST_F(Installer, MissingRequirementsFileInstallsNothingAndSucceeds) {
    run_worker("deepfilter", bootstrap::builtin_feature_settings());
    EXPECT_FALSE(fs::exists(pip_log()));
    EXPECT_TRUE(marker("deepfilter"));
    ASSERT_EQ(app->events().size(), 1u);
    EXPECT_EQ(app->events()[0].name, "ml-feature-done");
    EXPECT_FALSE(installing("deepfilter"));
}

TEST_F(Installer, FailuresAreReportedAndLeaveTheFlagFalse) {
    struct Case {
        std::string_view feature;
        std::string_view fail_on;  // pip arguments that fail, "" for none
        std::string_view
            end;  // how that pip run ends; "no-exec" for an interpreter that cannot start
        std::string_view error;
        bool torch_marker_after;
    };
    // "torchaudio" picks out the torch run and "-r" the requirements run. In the whisperx row with
    // "-r" torch has already succeeded, so its marker stays although the feature fails. An
    // interpreter that cannot start gives the system's error text in the torch message but empty
    // parentheses in the feature's own.
    const Case cases[] = {
        {"torch", "torchaudio", "1", "Torch install failed (pip exit code exit status: 1)", false},
        {"whisperx", "torchaudio", "kill",
         "Torch install failed (pip exit code signal: 9 (SIGKILL))", false},
        {"omnivoice", "", "no-exec", "Torch install failed (Permission denied (os error 13))",
         false},
        {"whisperx", "-r", "2", "AI transcription & diarization install failed (exit status: 2)",
         true},
        {"kokoro", "-r", "kill",
         "Lightweight TTS (Kokoro-82M) install failed (signal: 9 (SIGKILL))", false},
        {"kokoro", "", "no-exec", "Lightweight TTS (Kokoro-82M) install failed ()", false},
    };
    for (const auto& c : cases) {
        fs::remove(env.data_dir() / ".torch-complete");
        // A preceding "no-exec" row took the execute permission away, so it is restored before
        // each run.
        fs::permissions(python(), fs::perms::owner_all);
        if (c.end == "no-exec")
            fs::permissions(python(), fs::perms::owner_read | fs::perms::owner_write);
        else
            fail_pip_on(c.fail_on, c.end);
        requirements(c.feature);
        const auto before = app->events().size();
        run_worker(c.feature, bootstrap::builtin_feature_settings());

        const auto events = app->events();
        ASSERT_EQ(events.size(), before + 1) << c.error;
        EXPECT_EQ(events.back().name, "ml-feature-error");
        // The expected text goes through the JSON writer, so escaping and key order follow the
        // same rules as any other value it writes.
        EXPECT_EQ(events.back().payload, support::json::write(support::json::Value{
                                             {"error", c.error}, {"feature", c.feature}}));
        EXPECT_NE(log_text().find(std::string(c.error)), std::string::npos) << c.error;
        EXPECT_FALSE(installing(c.feature)) << c.error;
        EXPECT_FALSE(marker(c.feature)) << c.error;
        // The torch marker is checked apart from the feature's own, because a finished
        // prerequisite is kept when the later step fails.
        EXPECT_EQ(marker("torch"), c.torch_marker_after) << c.error;
    }
}

}  // namespace
