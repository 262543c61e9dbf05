// Merging the finished chunks of an interrupted run through transcribe.py --merge-state.
#include "app/commands/partial_merge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/jobs/test_env.hpp"
#include "support/json/json.hpp"

namespace murmelix::app {
namespace {

using murmelix::testing::JobsEnv;

// Each test picks a scenario through FIXTURE_SCENARIO, which the fixture's script inherits from
// this process's environment.
class PartialMerge : public ::testing::Test {
  protected:
    // The state file has to exist before the call, since without it the merge is refused before a
    // script starts.
    void with_state(const char* scenario) {
        JobsEnv::write_file(env.state_path(), "{}");  // the script reads it, not the program
        ::setenv("FIXTURE_SCENARIO", scenario, 1);
    }
    // A file that was never written cannot be opened, and the iterators then yield an empty
    // string. So "" means that the script did not run.
    std::string runs() {
        std::ifstream in(env.root() / "ran");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    JobsEnv env;
};

TEST_F(PartialMerge, WithoutStateFileNothingRuns) {
    ::setenv("FIXTURE_SCENARIO", "merge", 1);
    // The scenario is one that would succeed, so the refusal can come only from the missing state
    // file.
    auto result = load_partial_transcription();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No state file — nothing to load");
    EXPECT_EQ(runs(), "");
}

TEST_F(PartialMerge, ReadsTheMergedTranscriptAndLeavesTheStateAlone) {
    with_state("merge");
    auto result = load_partial_transcription();
    ASSERT_TRUE(result) << result.error();
    // In this scenario the script hands its own arguments back as JSON text inside the language
    // field. Parsing that field shows the exact command line: the flag, then the state path, and
    // nothing else.
    EXPECT_EQ(support::json::Value::parse(result->language),
              support::json::Value({"--merge-state", env.state_path().string()}));
    EXPECT_TRUE(std::filesystem::exists(env.state_path()));
}

TEST_F(PartialMerge, FailuresAnswerTheirTexts) {
    // With nothing to report, the message ends right after the prefix, its trailing space
    // included.
    const std::pair<const char*, const char*> cases[] = {
        {"merge-fail-blank", "Merge failed: "},
        {"merge-fail-printed", "Merge failed: broken halfway"},  // exit status decides first
    };
    for (const auto& [scenario, want] : cases) {
        with_state(scenario);
        auto result = load_partial_transcription();
        ASSERT_FALSE(result) << scenario;
        EXPECT_EQ(result.error(), want);
    }
    with_state("garbage");
    auto garbage = load_partial_transcription();
    ASSERT_FALSE(garbage);
    // Only the start is compared, because the rest of the text is the JSON parser's own detail.
    EXPECT_TRUE(garbage.error().starts_with("Failed to parse merged result: expected"))
        << garbage.error();
}

TEST_F(PartialMerge, MissingScriptIsTheInterpretersComplaint) {
    auto res = env.root() / "res";
    // The backend directory exists but holds no transcribe.py. The interpreter therefore starts
    // and fails by itself, which gives "Merge failed" and not the start failure of the next test.
    std::filesystem::create_directories(res / "backend");
    ::setenv("MURMELIX_RESOURCE_DIR", res.c_str(), 1);
    with_state("merge");
    auto result = load_partial_transcription();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Merge failed: ")) << result.error();
    EXPECT_NE(result.error().find("transcribe.py"), std::string::npos) << result.error();
}

TEST_F(PartialMerge, MissingInterpreterIsAStartFailure) {
    ::setenv("PATH", (env.root() / "empty-path").c_str(), 1);
    // PATH now names only a directory that this test does not create, so the interpreter cannot be
    // found and the system error is ENOENT, number 2.
    with_state("merge");
    auto result = load_partial_transcription();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to merge partial: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murmelix::app
