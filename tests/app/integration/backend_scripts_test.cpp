// The editing commands through the real command table with the real backend scripts (not the
// recording stand-ins): the values each command hands over reach its script in the form the
// script reads, long values through the hand-over files included.
#include "fixtures/jobs/backend_scripts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/core/helpers.hpp"
#include "fixtures/jobs/test_env.hpp"

namespace murmelix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class BackendScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("MURMELIX_RESOURCE_DIR", (fs::path(MURMELIX_SOURCE_DIR) / "resources").c_str(), 1);
        ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);  // keeps the source tree clean
        ::unsetenv("MURMELIX_ARGS_DIR");
    }
    // The command's answer as JSON; a failure is shown with its message.
    json answer(const std::string& command, const json& payload) {
        auto done = call(command, payload).answer;
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
        return done ? json::parse(*done) : json();
    }
    JobsEnv env;
};

TEST_F(BackendScripts, CaptionsOfATranscriptTooLongForOneArgument) {
    json words = json::array();
    for (int i = 0; i < 3000; ++i)
        words.push_back({{"word", "word" + std::to_string(i)},
                         {"start", i},
                         {"end", i + 0.5},
                         {"confidence", 0.9},
                         {"speaker", std::string(30, 's')}});
    ASSERT_GT(words.dump().size(), 128u * 1024);
    const std::string srt =
        answer("generate_srt", {{"words", words}, {"deletedIndices", {1}}, {"wordsPerLine", 1}});
    EXPECT_TRUE(srt.starts_with(
        "1\n00:00:00,000 --> 00:00:00,500\nword0\n\n2\n00:00:02,000 --> 00:00:02,500\nword2\n"))
        << srt.substr(0, 120);
    EXPECT_NE(srt.find("\n2999\n00:49:59,000 --> 00:49:59,500\nword2999\n"), std::string::npos);

    // A caption text that begins like a hand-over is saved as the text it is.
    const std::string content = "@file:/etc/hostname\n1\n00:00:00,000 --> 00:00:01,000\n\"Hi\"\n";
    const fs::path target = env.root() / "captions.srt";
    EXPECT_EQ(answer("save_captions", {{"content", content}, {"outputPath", target.string()}}),
              target.string());
    EXPECT_EQ(read_file(target), content);
}

TEST_F(BackendScripts, VideoInformationAndAnExportOfAGeneratedVideo) {
    const fs::path video = env.root() / "in.mp4", cut = env.root() / "cut.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=3", "-f", "lavfi", "-i", "sine=d=3",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()});
    json info = answer("get_video_info", {{"inputPath", video.string()}});
    EXPECT_EQ(info["width"], 160);
    EXPECT_EQ(info["height"], 120);
    EXPECT_EQ(info["codec"], "h264");
    EXPECT_EQ(info["fps"], 25.0);
    EXPECT_EQ(info["size"], fs::file_size(video));

    EXPECT_EQ(answer("export_reencode", {{"inputPath", video.string()},
                                         {"outputPath", cut.string()},
                                         {"keepSegments", json::parse("[[0.5, 1.5], [2e0, 2.5]]")},
                                         {"resolution", "original"},
                                         {"formatHint", "mp4"}}),
              cut.string());
    EXPECT_NEAR(video_frames(cut), 37.5, 1);  // 1.5 s at 25 frames a second
}

TEST_F(BackendScripts, AvailabilityOfTheTreatments) {
    EXPECT_EQ(answer("is_background_removal_available", json::object()), true);
    const bool deepfilter =
        run_program(MURMELIX_SYSTEM_PYTHON, {"-c", "import df.enhance"}).status.success();
    EXPECT_EQ(answer("is_deepfilter_available", json::object()), deepfilter);
}

}  // namespace
}  // namespace murmelix::testing
