// audio_cleaner.py and background_removal.py on media made here: speech with white noise added,
// and a picture with a blue backdrop and a moving red square.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix::testing;

const Rgb kRed{255, 0, 0};

// find_spec looks the module up without running it, and sys.exit(False) ends with status 0, so
// success means the module was found. The name is pasted between quotes into Python source, so it
// must be a plain module name.
bool importable(const std::string& module) {
    return run_program(MURMELIX_SYSTEM_PYTHON,
                       {"-c", "import importlib.util, sys; sys.exit(importlib.util.find_spec('" +
                                  module + "') is None)"})
        .status.success();
}

TEST(AudioCleaner, LowersTheNoiseFloorAndKeepsTheSpeech) {
    TempDir dir;
    // The speech is delayed by one second and padded to 5 s before mixing, so it spans the whole
    // noise. normalize=0 makes amix add the two at full level instead of scaling them down, and
    // the fixed seed gives the same noise in each run.
    say(dir / "speech.wav", "en-us",
        "This is a test of the audio cleaner, with some noise added to it.");
    // One second of noise alone, then the speech in the same noise.
    ffmpeg(
        {"-i", (dir / "speech.wav").string(), "-f", "lavfi", "-t", "5", "-i",
         "anoisesrc=r=22050:a=0.03:c=white:seed=7", "-filter_complex",
         "[0:a]adelay=1000,apad=whole_dur=5[s];[s][1:a]amix=inputs=2:normalize=0:duration=shortest",
         "-ar", "22050", (dir / "noisy.wav").string()});
    for (const std::string name : {"clean.wav", "clean.mp3"}) {
        SCOPED_TRACE(name);
        auto answer =
            answer_of(run_script("audio_cleaner.py", {"clean_audio", (dir / "noisy.wav").string(),
                                                      (dir / name).string()}));
        EXPECT_EQ(answer, nlohmann::json({{"output_path", (dir / name).string()}}));
        // The first window lies inside the second of noise alone, the other inside the speech;
        // both keep clear of the change at 1.0 s. The output is measured in the same windows, so
        // the cleaner must not shift the sound in time.
        const double noise_before = level_db(dir / "noisy.wav", 0.1, 0.9);
        const double speech_before = level_db(dir / "noisy.wav", 1.2, 3.0);
        const double noise_after = level_db(dir / name, 0.1, 0.9);
        // With noise at -30 and speech at -15 dB before, and -45 and -16 dB after, the gap grows
        // from 15 to 29 dB, by 14, which passes. Turning everything down alike leaves the gap as
        // it was and fails.
        const double speech_after = level_db(dir / name, 1.2, 3.0);
        // The noise falls well below the speech, compared with before, and the speech stays.
        EXPECT_GT((speech_after - noise_after) - (speech_before - noise_before), 6.0)
            << noise_before << " " << speech_before << " -> " << noise_after << " " << speech_after;
        // The gap would also grow if the speech faded and the noise faded more, so the speech must
        // lose less than 6 dB, about half its amplitude.
        EXPECT_GT(speech_after, speech_before - 6.0);
        EXPECT_NEAR(audio_seconds(dir / name), 5.0, 0.1);
    }
}

TEST(AudioCleaner, KeepsTheVideoOfAVideoAndReportsDeepFilterNet) {
    TempDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i",
            "anoisesrc=r=44100:a=0.05:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest", (dir / "in.mp4").string()});
    answer_of(run_script("audio_cleaner.py",
                         {"clean_audio", (dir / "in.mp4").string(), (dir / "out.mp4").string()}));
    auto info =
        answer_of(run_script("video_editor.py", {"get_video_info", (dir / "out.mp4").string()}));
    EXPECT_EQ(info["width"], 160);
    EXPECT_EQ(info["codec"], "h264");
    // 2 s at 25 fps: no picture was dropped or doubled while the sound was cleaned.
    EXPECT_EQ(video_frames(dir / "out.mp4"), 50);

    auto available = answer_of(run_script("audio_cleaner.py", {"is_deepfilter_available"}));
    // The answer must follow what this machine has: with one of the two modules absent, false is
    // the right answer.
    EXPECT_EQ(available, nlohmann::json({{"available", importable("df") && importable("torch")}}));

    auto failed = run_script(
        "audio_cleaner.py", {"clean_audio", (dir / "none.wav").string(), (dir / "x.wav").string()});
    EXPECT_EQ(failed.status.code, 1);
    EXPECT_NE(failed.err.find("Input file not found"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// gtest builds a new object for each test, so each one has its own directory and its own video.
// dir is built before SetUp runs, which input() relies on.
class BackgroundRemoval : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests work out pixel positions, the frame count (2 s at 25 fps is 50) and the sound
        // length from the numbers given here, so they have to change together.
        ffmpeg({"-f",
                "lavfi",
                "-i",
                "color=c=0x2040c0:s=320x240:r=25:d=2",
                "-f",
                "lavfi",
                "-i",
                "color=c=red:s=60x60:r=25:d=2",
                "-f",
                "lavfi",
                "-i",
                "sine=f=440:d=2",
                "-filter_complex",
                "[0:v][1:v]overlay=x='20+t*50':y=80:shortest=1[v]",
                "-map",
                "[v]",
                "-map",
                "2:a",
                "-c:v",
                "libx264",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-shortest",
                input().string()});
    }
    fs::path input() const { return dir / "in.mp4"; }
    TempDir dir;
};

TEST_F(BackgroundRemoval, SaysWhichMethodItCanUse) {
    auto answer = answer_of(run_script("background_removal.py", {"is_available"}));
    EXPECT_EQ(answer["available"], true);
    EXPECT_EQ(answer["method"], importable("mediapipe") ? "segmentation" : "keying");
}

// The backdrop becomes the chosen colour or image; the square (x = 20 + 50 t .. +60, y = 80..140)
// stays red.
TEST_F(BackgroundRemoval, ReplacesTheBackdropAndKeepsTheSubject) {
    if (importable("mediapipe")) GTEST_SKIP() << "segmentation finds people, not squares";
    ffmpeg({"-f", "lavfi", "-i", "color=c=yellow:s=64x48", "-frames:v", "1",
            (dir / "backdrop.png").string()});
    struct Case {
        std::string replacement, value;
        Rgb backdrop;
    };
    const std::vector<Case> cases = {
        {"color", "#00FF00", {0, 255, 0}},
        {"color", "white", {255, 255, 255}},
        {"image", (dir / "backdrop.png").string(), {255, 255, 0}},
        // A blurred uniform backdrop is the same colour.
        {"blur", "8", {0x20, 0x40, 0xc0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replacement + " " + c.value);
        fs::path out = dir / "out.mp4";
        auto answer = answer_of(
            run_script("background_removal.py", {"remove_background_on_export", input().string(),
                                                 out.string(), c.replacement, c.value}));
        EXPECT_EQ(answer, nlohmann::json({{"output_path", out.string()}}));
        for (double t : {0.2, 1.0, 1.8}) {
            SCOPED_TRACE(t);
            // Left edge of the square: 30, 70 and 110 at the three times. The point 26 px further
            // right at y = 106 lies well inside its 60 by 60 px.
            const int square = static_cast<int>(20 + 50 * t);
            const std::string frame = frame_at(out, t);
            EXPECT_TRUE(near(patch(frame, 320, square + 26, 106), kRed));
            // Three points lie above or below the band y = 80..140 in which the square travels.
            // The fourth is in its path, 40 px past its right edge: at t = 1.0 that is x = 170
            // against an edge at 130.
            for (auto [x, y] : std::vector<std::pair<int, int>>{
                     {2, 2}, {300, 10}, {150, 220}, {square + 100, 106}})
                EXPECT_TRUE(near(patch(frame, 320, x, y), c.backdrop)) << x << "," << y;
        }
        EXPECT_EQ(video_frames(out), 50);
        EXPECT_NEAR(audio_seconds(out), 2.0, 0.05);
    }
}

TEST_F(BackgroundRemoval, RefusesWhatItCannotReplaceAndLeavesNoOutput) {
    write_file(dir / "not-a-picture.png", "just text");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-c:v", "libx264", "-pix_fmt",
            "yuv420p", (dir / "busy.mp4").string()});
    struct Case {
        std::string what, input, replacement, value, message;
    };
    // Each message is matched as a part of the error output, so those followed by a path stop
    // before it. The ';' in the colour would end a filter chain in an ffmpeg filter graph.
    const std::vector<Case> cases = {
        {"kind", input().string(), "sparkle", "", "Unknown replacement 'sparkle'"},
        {"colour", input().string(), "color", "red;drawtext", "Not a colour: 'red;drawtext'"},
        {"blur", input().string(), "blur", "lots", "The blur strength must be a number"},
        {"image", input().string(), "image", (dir / "not-a-picture.png").string(),
         "Not an image: "},
        {"missing image", input().string(), "image", (dir / "none.png").string(),
         "Background image not found"},
        {"busy backdrop", (dir / "busy.mp4").string(), "color", "green",
         "The backdrop is not of one colour"},
    };
    if (importable("mediapipe")) GTEST_SKIP() << "the busy backdrop would be segmented";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = run_script("background_removal.py",
                              {"remove_background_on_export", c.input, (dir / "out.mp4").string(),
                               c.replacement, c.value});
        EXPECT_EQ(ran.status.code, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        // One output name serves all cases because none may create it.
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

}  // namespace
