// install_ml_feature and the model commands through the command layer: the catalog check by
// exact name, an installed feature answered at once, one installer per feature while it runs
// (held by a stand-in pip, as pip itself would need the internet), the first "installing" event,
// the flag false again after the installer's end.
#include "app/commands/feature_install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "bootstrap/features.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

class FeatureInstall : public ::testing::Test {
  protected:
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    const bootstrap::FeatureSettings settings = bootstrap::builtin_feature_settings();

    void SetUp() override {
        const auto python = env.data_dir() / "python" / "bin" / "python3";
        fs::create_directories(python.parent_path());
        fs::copy_file(bootstrap_fixtures() / "pip_python3", python);
        ::setenv("FIXTURE_PIP_LOG", (env.root() / "pip.log").c_str(), 1);
        ::setenv("FIXTURE_PIP_WAIT_FOR", release().c_str(), 1);
    }
    void TearDown() override { write_file(release(), ""); }  // no stand-in outlives the test

    fs::path release() const { return env.root() / "release"; }
    static bool installing(std::string_view name) {
        auto features = bootstrap::lock_features();
        auto it = features->find(name);
        return it != features->end() && it->second;
    }
    // Another feature's installer may end after it: its event is not always the last one.
    bool done(std::string_view name) {
        const std::string payload = fmt::format(R"({{"feature":"{}"}})", name);
        return app->wait_for([&](const std::vector<Event>& events) {
            return std::ranges::any_of(events, [&](const Event& e) {
                return e.name == "ml-feature-done" && e.payload == payload;
            });
        });
    }
};

TEST_F(FeatureInstall, NamesAreComparedExactly) {
    EXPECT_EQ(app::install_ml_feature(app, "Torch", settings),
              std::unexpected(std::string("Unknown ML feature: Torch")));
    EXPECT_TRUE(app->events().empty());
}

TEST_F(FeatureInstall, AnInstalledFeatureIsAnsweredAtOnce) {
    fs::create_directories(env.data_dir());
    write_file(env.data_dir() / ".deepfilter-complete", "");
    EXPECT_TRUE(app::install_ml_feature(app, "deepfilter", settings));
    EXPECT_TRUE(app->events().empty());
    EXPECT_FALSE(bootstrap::lock_features()->contains("deepfilter"));
}

TEST_F(FeatureInstall, OneInstallerPerFeatureWhileItRuns) {
    write_file(env.resources() / "backend" / "requirements-kokoro.txt", "kokoro\n");
    ASSERT_TRUE(app::install_ml_feature(app, "kokoro", settings));
    EXPECT_TRUE(installing("kokoro"));
    ASSERT_GE(app->events().size(), 1u);
    EXPECT_EQ(app->events()[0].name, "ml-feature-progress");
    EXPECT_EQ(
        app->events()[0].payload,
        R"({"est_size":"~50 MB","feature":"kokoro","message":"Installing Lightweight TTS (Kokoro-82M)...","phase":"installing"})");

    EXPECT_EQ(app::install_ml_feature(app, "kokoro", settings),
              std::unexpected(std::string("Lightweight TTS (Kokoro-82M) is already installing")));
    // Another feature runs beside it.
    ASSERT_TRUE(app::install_ml_feature(app, "deepfilter", settings));
    write_file(release(), "");
    ASSERT_TRUE(done("kokoro"));
    EXPECT_FALSE(installing("kokoro"));
    EXPECT_TRUE(bootstrap::lock_features()->contains("kokoro")) << "entries stay";
    EXPECT_TRUE(fs::exists(env.data_dir() / ".kokoro-complete"));
    EXPECT_EQ(read_file(env.root() / "pip.log"),
              "-m pip install --prefer-binary --timeout 300 -r " +
                  (env.resources() / "backend" / "requirements-kokoro.txt").string() + "\n");
}

TEST_F(FeatureInstall, AFailedInstallationCanBeRequestedAgain) {
    ::setenv("FIXTURE_PIP_FAIL_ON", "torchaudio", 1);
    ::setenv("FIXTURE_PIP_END", "1", 1);
    write_file(release(), "");
    ASSERT_TRUE(app::install_ml_feature(app, "torch", settings));
    ASSERT_TRUE(app->wait_for([](const std::vector<Event>& events) {
        return !events.empty() && events.back().name == "ml-feature-error";
    }));
    EXPECT_EQ(
        app->events().back().payload,
        R"x({"error":"Torch install failed (pip exit code exit status: 1)","feature":"torch"})x");
    // The flag is cleared just after the error event.
    for (int i = 0; i < 200 && installing("torch"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(installing("torch"));
    ::unsetenv("FIXTURE_PIP_FAIL_ON");
    ASSERT_TRUE(app::install_ml_feature(app, "torch", settings));
    ASSERT_TRUE(done("torch"));
}

}  // namespace
