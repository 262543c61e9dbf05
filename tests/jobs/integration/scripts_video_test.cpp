// video_editor.py on media made here: a 4 s, 25 fps picture with a blue backdrop and a red square
// that moves right by 50 px a second (a key frame every second), with a tone as its sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/file_size_limit.hpp"
#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix::testing;

constexpr double kFrame = 1.0 / 25;
const Rgb kRed{255, 0, 0};
const Rgb kBackdrop{0x20, 0x40, 0xc0};

// Where the square's middle is at source time t.
int square_x(double t) { return static_cast<int>(20 + 50 * t + 30); }

// std::to_string writes six decimals, so fmt_pair(0.004, 0.006) gives [0.004000,0.006000], one
// pair of the JSON list of stretches.
std::string fmt_pair(double a, double b) {
    return "[" + std::to_string(a) + "," + std::to_string(b) + "]";
}

// The source media are encoded once for the suite and shared through the static pointer, so the
// tests must not change them. out belongs to a single test, which lets a test count its entries to
// find leftovers.
class VideoEditor : public ::testing::Test {
  protected:
    static inline TempDir* media = nullptr;
    static fs::path video() { return *media / "in.mp4"; }
    static fs::path sound() { return *media / "in.mp3"; }

    static void SetUpTestSuite() {
        media = new TempDir;
        // -g 25 allows at most 25 frames from one key frame to the next, one second at 25 fps. The
        // stream copy case below, which cuts at 1 and 3 s, depends on it.
        ffmpeg({"-f",
                "lavfi",
                "-i",
                "color=c=0x2040c0:s=320x240:r=25:d=4",
                "-f",
                "lavfi",
                "-i",
                "color=c=red:s=60x60:r=25:d=4",
                "-f",
                "lavfi",
                "-i",
                "sine=f=440:d=4",
                "-filter_complex",
                "[0:v][1:v]overlay=x='20+t*50':y=80:shortest=1[v]",
                "-map",
                "[v]",
                "-map",
                "2:a",
                "-g",
                "25",
                "-c:v",
                "libx264",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-shortest",
                video().string()});
        ffmpeg({"-f", "lavfi", "-i", "sine=f=300:d=3", "-c:a", "libmp3lame", sound().string()});
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    TempDir out;
};

TEST_F(VideoEditor, DescribesAVideoAndAnAudioOnlyFile) {
    auto info = answer_of(run_script("video_editor.py", {"get_video_info", video().string()}));
    EXPECT_NEAR(info["duration"].get<double>(), 4.0, kFrame);
    EXPECT_EQ(info["size"], fs::file_size(video()));
    EXPECT_NE(info["format"].get<std::string>().find("mp4"), std::string::npos) << info;
    EXPECT_EQ(info["width"], 320);
    EXPECT_EQ(info["height"], 240);
    EXPECT_EQ(info["codec"], "h264");
    // nlohmann::json treats 25 and 25.0 as equal but keeps their types apart, so the type needs a
    // check of its own.
    EXPECT_TRUE(info["fps"].is_number_float());
    EXPECT_DOUBLE_EQ(info["fps"].get<double>(), 25.0);

    auto audio = answer_of(run_script("video_editor.py", {"get_video_info", sound().string()}));
    EXPECT_NEAR(audio["duration"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(audio["size"], fs::file_size(sound()));
    EXPECT_EQ(audio["format"], "mp3");
    EXPECT_EQ(audio["width"], 0);
    EXPECT_EQ(audio["height"], 0);
    EXPECT_EQ(audio["codec"], "mp3");
    EXPECT_TRUE(audio["fps"].is_number_float());
    EXPECT_EQ(audio["fps"].get<double>(), 0.0);
}

// Each export holds exactly the kept stretches: its length is their sum within a frame, and the
// square stands where it stood in the source at the matching moment.
TEST_F(VideoEditor, ExportsKeepExactlyTheKeptStretches) {
    struct Case {
        std::string name, sub_command, file, stretches, resolution, hint;
        double total;                           // seconds kept
        std::vector<std::pair<double, double>>  // output time -> source time
            moments;
        int height;  // 0: audio only
    };
    // In the first case 1.0 s + 1.2 s = 2.2 s are kept; output 1.5 is 0.5 s into the second
    // stretch, so source 2.5. The unsorted case expects the same moments, so the order given must
    // not matter. In the mov case [1,2.5] and [2,3] overlap and count as [1,3]: 2.0 s, not 2.5,
    // and output 1.8 is source 2.8.
    const std::vector<Case> cases = {
        {"mp4 original",
         "export_reencode",
         "a.mp4",
         "[[0.5,1.5],[2,3.2]]",
         "original",
         "mp4",
         2.2,
         {{0.2, 0.7}, {1.5, 2.5}},
         240},
        {"webm 720p, unsorted",
         "export_reencode",
         "b.webm",
         "[[2,3.2],[0.5,1.5]]",
         "720p",
         "webm",
         2.2,
         {{0.2, 0.7}, {1.5, 2.5}},
         720},
        {"mov from the extension",
         "export_reencode",
         "c.mov",
         "[[1,2.5],[2,3]]",
         "original",
         "",
         2.0,
         {{0.5, 1.5}, {1.8, 2.8}},
         240},
        {"mp3", "export_reencode", "d.mp3", "[[0,1],[3,4]]", "original", "mp3", 2.0, {}, 0},
        // Without encoding anew a cut begins at a key frame; these cuts lie on them.
        {"stream copy",
         "export_stream_copy",
         "e.mp4",
         "[[1,2],[3,4]]",
         "",
         "",
         2.0,
         {{0.5, 1.5}, {1.5, 3.5}},
         240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = out / c.file;
        std::vector<std::string> args = {c.sub_command, video().string(), target.string(),
                                         c.stretches};
        if (c.sub_command == "export_reencode") args.insert(args.end(), {c.resolution, c.hint});
        auto answer = answer_of(run_script("video_editor.py", args));
        EXPECT_EQ(answer, nlohmann::json({{"output_path", target.string()}}));
        ASSERT_TRUE(fs::is_regular_file(target));
        auto info = answer_of(run_script("video_editor.py", {"get_video_info", target.string()}));
        EXPECT_EQ(info["height"], c.height);
        // Stream copy cannot cut inside a packet: each stretch may keep the packets its decoding
        // needs, about a frame of picture and a few audio packets.
        const bool copied = c.sub_command == "export_stream_copy";
        if (c.height > 0) {
            EXPECT_NEAR(video_frames(target) * kFrame, c.total, (copied ? 2 : 1) * kFrame + 1e-9);
        }
        EXPECT_NEAR(audio_seconds(target), c.total, copied ? 0.3 : kFrame);
        // Positions are worked out for the 240 line source and scaled: at source 2.5 the square's
        // middle is at 175, 110, which becomes 525, 330 at 720 lines. The backdrop point is 60
        // source px further right, 30 past the square's edge. For sound alone moments is empty, so
        // no colour is read.
        const double scale = c.height / 240.0;
        for (auto [at, source] : c.moments) {
            SCOPED_TRACE("output " + std::to_string(at) + " s");
            int x = static_cast<int>(square_x(source) * scale), y = static_cast<int>(110 * scale);
            EXPECT_TRUE(near(colour_at(target, at, x, y), kRed));
            EXPECT_TRUE(
                near(colour_at(target, at, x + static_cast<int>(60 * scale), y), kBackdrop));
        }
        // Nothing but the output is left in its directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 1);
        fs::remove(target);
    }
}

// rgb holds 3 bytes a pixel, row after row without padding; at width 320, from_row 160 starts at
// byte 153600. Asking for more than 200 in all three channels counts near-white text and passes
// over the red square and the blue backdrop.
int bright_pixels(const std::string& rgb, int width, int from_row) {
    int count = 0;
    for (size_t i = static_cast<size_t>(from_row) * width * 3; i + 2 < rgb.size(); i += 3) {
        auto at = [&](size_t k) { return static_cast<unsigned char>(rgb[i + k]); };
        if (at(0) > 200 && at(1) > 200 && at(2) > 200) ++count;
    }
    return count;
}

TEST_F(VideoEditor, BurnsInTheSubtitlesTimedLikeTheSource) {
    // The caption shows from 2.5 s of the source on, which is 1.0 s into the export.
    fs::path subtitles = out / "it's [odd], really.srt";
    // The quote, brackets and comma in the file name have a meaning in ffmpeg's filter syntax, so
    // the script has to hand the path on as plain text. The second stretch starts 1.0 s into the
    // export at source 2.0, so a caption due from source 2.5 appears at export 1.5; export 0.5 is
    // source 1.0, before it.
    write_file(subtitles, "1\n00:00:02,500 --> 00:00:04,000\nWWWW MMMM\n");
    fs::path plain = out / "plain.mp4", titled = out / "titled.mp4";
    auto args = [&](const fs::path& target) {
        return std::vector<std::string>{"export_reencode_with_subs",
                                        video().string(),
                                        target.string(),
                                        "[[0.5,1.5],[2,3.2]]",
                                        subtitles.string(),
                                        "original",
                                        "mp4"};
    };
    EXPECT_EQ(answer_of(run_script("video_editor.py", args(titled)))["output_path"],
              titled.string());
    // The same export without subtitles is the control: it shows that the bright pixels come from
    // the caption and not from the source.
    answer_of(run_script("video_editor.py", {"export_reencode", video().string(), plain.string(),
                                             "[[0.5,1.5],[2,3.2]]", "original", "mp4"}));
    EXPECT_NEAR(video_frames(titled) * kFrame, 2.2, kFrame + 1e-9);
    // White caption text in the lower third, only where and when it is due.
    EXPECT_GT(bright_pixels(frame_at(titled, 1.5), 320, 160), 100);
    EXPECT_EQ(bright_pixels(frame_at(titled, 0.5), 320, 160), 0);
    EXPECT_EQ(bright_pixels(frame_at(plain, 1.5), 320, 160), 0);
}

TEST_F(VideoEditor, AFailedExportLeavesTheOutputAsItWas) {
    fs::path target = out / "kept.wav";
    write_file(target, "earlier");
    // The bad subtitle file lies in another directory because the checks below count the entries
    // of out.
    TempDir elsewhere;
    fs::path garbage = elsewhere / "noise.srt";
    // The header has zero bytes inside, so the string is built with an explicit length; sizeof
    // minus one drops the closing zero of the literal. 0xff and 0xfe cannot occur in UTF-8, so the
    // file does not decode as text in it either.
    const char png_start[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe";
    write_file(garbage, std::string(png_start, sizeof png_start - 1));
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string message;
    };
    // One case writes to kept.mp4, a name not there before, and the entry count shows that nothing
    // was left under it; the others aim at the existing file. [[5,6]] starts after the 4 s source
    // has ended.
    const std::vector<Case> cases = {
        // ffmpeg itself fails here, once it has begun: the subtitle file is no subtitle file.
        {"subtitles on sound",
         {"export_reencode_with_subs", video().string(), target.string(), "[[0,1]]",
          garbage.string(), "original", "wav"},
         "Subtitles can only be burned into a video export"},
        {"ffmpeg fails",
         {"export_reencode_with_subs", video().string(), (out / "kept.mp4").string(), "[[0,1]]",
          garbage.string(), "original", "mp4"},
         "Export failed: "},
        {"no stretch",
         {"export_reencode", video().string(), target.string(), "[]", "original", "wav"},
         "keepSegments must be a non-empty list"},
        {"stretch past the end",
         {"export_stream_copy", video().string(), target.string(), "[[5,6]]"},
         "No kept stretch lies inside the media"},
        {"bad pair",
         {"export_stream_copy", video().string(), target.string(), "[[1]]"},
         "Each kept stretch must be a [start, end] pair"},
        {"resolution",
         {"export_reencode", video().string(), target.string(), "[[0,1]]", "big", "mp4"},
         "Unknown resolution 'big'"},
        {"format",
         {"export_reencode", video().string(), target.string(), "[[0,1]]", "original", "avi"},
         "Unknown output format 'avi'"},
        {"missing input",
         {"export_reencode", (out / "none.mp4").string(), target.string(), "[[0,1]]", "original",
          "wav"},
         "Input file not found: "},
        {"missing subtitles",
         {"export_reencode_with_subs", video().string(), target.string(), "[[0,1]]",
          (out / "none.srt").string(), "original", "mp4"},
         "Subtitle file not found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = run_script("video_editor.py", c.args);
        EXPECT_EQ(ran.status.code, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_TRUE(ran.out.empty());
        EXPECT_EQ(read_file(target), "earlier");
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 1);
    }
}

// A wrong command line ends with status 2, while the failed exports of the test above end with 1,
// so a caller can tell them apart.
TEST_F(VideoEditor, RefusesAWrongCommandLineWithUsage) {
    auto help = run_script("video_editor.py", {"--help"});
    EXPECT_TRUE(help.status.success());
    EXPECT_NE(help.out.find("export_reencode_with_subs"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"get_video_info"}, {"export_stream_copy", "a", "b"}, {"transcode", "a"}}) {
        auto ran = run_script("video_editor.py", args);
        EXPECT_EQ(ran.status.code, 2) << ran.err;
        EXPECT_FALSE(ran.err.empty());
        EXPECT_TRUE(ran.out.empty());
    }
}

// The strongest of the tones 400, 500, ... 1300 Hz in each quarter second of the audio (16 kHz
// mono samples), by the power at each tone's frequency.
std::vector<int> tones_per_window(const std::string& pcm) {
    // 4000 samples at 16 kHz are 0.25 s. Each candidate tone makes a whole number of cycles in
    // that time (400 Hz makes 100, 500 Hz makes 125), so a pure candidate tone gives next to no
    // power at the other candidates' frequencies.
    const std::size_t window = 4000;
    std::vector<int> found;
    // at counts samples and pcm.size() counts bytes, two a sample. A tail shorter than a window is
    // dropped: 2.1 s gives 8 windows.
    for (std::size_t at = 0; (at + window) * 2 <= pcm.size(); at += window) {
        int best = 0;
        // Starting below zero lets the first tone win even without any power, so a silent window
        // reads as 400.
        double best_power = -1;
        for (int tone = 400; tone <= 1300; tone += 100) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < window; ++i) {
                std::int16_t v;
                // The string's bytes need not be aligned for a 16-bit read, so each sample is
                // copied out, in the machine's byte order.
                std::memcpy(&v, pcm.data() + 2 * (at + i), 2);
                const double phase = 2 * std::numbers::pi * tone * static_cast<double>(i) / 16000;
                // Summing against both cosine and sine makes the power independent of the phase at
                // which the window cuts the tone.
                re += v * std::cos(phase);
                im += v * std::sin(phase);
            }
            if (re * re + im * im > best_power) best_power = re * re + im * im, best = tone;
        }
        found.push_back(best);
    }
    return found;
}

// 10 s, 25 fps, a key frame every 2 s; its tone steps up 100 Hz each second (400 Hz at first).
class SteppedTone : public ::testing::Test {
  protected:
    static inline TempDir* media = nullptr;
    static fs::path video() { return *media / "stepped.mp4"; }
    static void SetUpTestSuite() {
        media = new TempDir;
        // Second n sounds at 400 + 100 n Hz, up to 1300 in the last, which is the range
        // tones_per_window searches. A whole frequency completes a cycle at each whole second, so
        // the steps make no click. -g and -keyint_min of 50 with scene detection off put the key
        // frames at 0, 2, 4, 6 and 8 s.
        ffmpeg({"-f",
                "lavfi",
                "-i",
                "testsrc2=s=320x240:r=25:d=10",
                "-f",
                "lavfi",
                "-i",
                "aevalsrc='sin(2*PI*(400+100*floor(t))*t)':s=48000:d=10",
                "-map",
                "0:v",
                "-map",
                "1:a",
                "-c:v",
                "libx264",
                "-g",
                "50",
                "-keyint_min",
                "50",
                "-sc_threshold",
                "0",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-shortest",
                video().string()});
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    TempDir out;
};

// A stream copy holds the kept stretches and nothing else: its picture within a frame a
// stretch, its sound exactly, and none of the removed seconds' tones.
TEST_F(SteppedTone, StreamCopyHoldsTheKeptStretchesAndNothingElse) {
    struct Case {
        std::string name, stretches;
        std::vector<std::pair<double, double>> kept;
    };
    // The kept seconds are 8.0, 8.4 and 1.8, so 200, 210 and 45 frames. The starts 0, 2 and 6 lie
    // on key frames; 0.5, 4.1, 2.5 and 7 do not, so there decoding needs pictures from before the
    // cut that must not count as kept.
    const std::vector<Case> cases = {
        {"cuts on key frames", "[[0,1],[2,5],[6,10]]", {{0, 1}, {2, 5}, {6, 10}}},
        {"cuts between key frames", "[[0.5,3.3],[4.1,9.7]]", {{0.5, 3.3}, {4.1, 9.7}}},
        {"a stretch inside one group of pictures", "[[2.5,3.5],[7,7.8]]", {{2.5, 3.5}, {7, 7.8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = out / "cut.mp4";
        answer_of(run_script("video_editor.py", {"export_stream_copy", video().string(),
                                                 target.string(), c.stretches}));
        double total = 0;
        for (auto [a, b] : c.kept) total += b - a;
        const double stretches = static_cast<double>(c.kept.size());
        EXPECT_NEAR(duration_of(target), total, stretches * kFrame + 0.05);
        EXPECT_NEAR(video_frames(target), total * 25, stretches);
        EXPECT_NEAR(audio_seconds(target), total, 0.03);
        // The tone heard at each quarter second is the source's at the matching moment; whole
        // quarters only, away from the joins.
        auto heard = tones_per_window(decoded_audio(target));
        // Output time at which the current stretch starts: the sum of the kept lengths before it.
        double begin = 0;
        for (auto [a, b] : c.kept) {
            // t walks the source in quarter seconds from the first one at or after a: 4.1 gives
            // 4.25. The 1e-9 keeps a last quarter that ends exactly at b.
            for (double t = std::ceil(a * 4) / 4; t + 0.25 <= b + 1e-9; t += 0.25) {
                // For source 2.25 in the first case, the stretch [2,5] starts at output 1.0, so
                // the moment is 1.25 and the window 5; its tone must be 400 + 100 * 2 = 600.
                const auto window = static_cast<std::size_t>(std::lround((begin + t - a) * 4));
                // An output window matches a source quarter only if both start on a quarter
                // second. In the second case source 4.25 falls at 2.8 + 0.15 = 2.95, inside a
                // window, so the tones of that stretch are passed over.
                if (std::fmod(begin + t - a, 0.25) > 1e-6 || window >= heard.size()) continue;
                if (std::floor(t) != std::floor(t + 0.2499)) continue;  // a step inside
                EXPECT_EQ(heard[window], 400 + 100 * static_cast<int>(t)) << "source " << t << " s";
            }
            begin += b - a;
        }
        fs::remove(target);
    }
}

TEST_F(SteppedTone, StreamCopyNeverHoldsTheRemovedTones) {
    fs::path target = out / "cut.mp4";
    answer_of(run_script("video_editor.py", {"export_stream_copy", video().string(),
                                             target.string(), "[[0,1],[2,5],[6,10]]"}));
    // The stretches start and end on whole seconds, so each kept tone fills whole windows. Unlike
    // the test above, this one looks at all windows, so a removed second that slipped in is found
    // by its tone wherever it lands.
    for (int tone : tones_per_window(decoded_audio(target))) {
        EXPECT_NE(tone, 500);  // the second [1, 2]
        EXPECT_NE(tone, 900);  // the second [5, 6]
    }
}

TEST_F(VideoEditor, ExportsManyStretchesAndNamesWithLineBreaks) {
    // 1000 stretches make a filter graph far longer than one argument may be; they are shorter
    // than a frame, so the sound alone is exported.
    std::string many = "[";
    // The last stretch is [3.996,3.998], still inside the 4 s source, and 1000 stretches of 2 ms
    // make the 2.0 s expected below.
    for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + fmt_pair(i * 0.004, i * 0.004 + 0.002);
    many += "]";
    // The middle line of this name has the form of an entry in an ffmpeg concat list, so a name
    // written there as it stands would be read as further entries.
    fs::path odd = out / "line\nfile 'x'\nbreak.mp4";
    fs::copy_file(video(), odd);
    struct Case {
        std::string sub_command, stretches, file;
        double total;
    };
    for (const Case& c :
         std::vector<Case>{{"export_reencode", many, "joined\nname.wav", 2.0},
                           {"export_stream_copy", "[[1,2],[2.5,3]]", "joined\nname.mp4", 1.5}}) {
        SCOPED_TRACE(c.sub_command);
        fs::path target = out / c.file;
        std::vector<std::string> args = {c.sub_command, odd.string(), target.string(), c.stretches};
        if (c.sub_command == "export_reencode") args.insert(args.end(), {"original", "wav"});
        EXPECT_EQ(answer_of(run_script("video_editor.py", args))["output_path"], target.string());
        EXPECT_NEAR(audio_seconds(target), c.total, 0.05);
        fs::remove(target);
    }
}

TEST_F(VideoEditor, BurnsInCaptionMarkupAsWritten) {
    // Rendered as markup, {\an8} would lift the words to the top and <i>, </i> would vanish.
    fs::path subtitles = out / "marked.srt";
    // The second timing line has no blank line before it, so it belongs to the text of the first
    // cue. The frame looked at, 1.5 s, lies inside both time ranges, so a caption is due whichever
    // way the file is read.
    write_file(subtitles,
               "1\n00:00:00,000 --> 00:00:04,000\n{\\an8}<i>WWWW</i>\n00:00:01,000 --> "
               "00:00:02,000\n");
    fs::path plain = out / "plain.srt";
    write_file(plain, "1\n00:00:00,000 --> 00:00:04,000\nWWWW\n");
    auto burn = [&](const fs::path& srt, const fs::path& target) {
        answer_of(run_script("video_editor.py",
                             {"export_reencode_with_subs", video().string(), target.string(),
                              "[[0,4]]", srt.string(), "original", "mp4"}));
        return frame_at(target, 1.5);
    };
    const std::string marked = burn(subtitles, out / "marked.mp4");
    const std::string bare = burn(plain, out / "plain.mp4");
    // 120 rows of 320 px at 3 bytes are the upper half of the frame, where a caption lifted to the
    // top would land.
    EXPECT_EQ(bright_pixels(marked.substr(0, 320 * 3 * 120), 320, 0), 0) << "text at the top";
    // The tags and the timing line show as text: far more lit pixels than the bare word.
    EXPECT_GT(bright_pixels(marked, 320, 120), 2 * bright_pixels(bare, 320, 120));
}

TEST_F(VideoEditor, CleanAudioEncodesThePictureAnewForAContainerThatCannotHoldIt) {
    fs::path target = out / "clean.webm";
    EXPECT_EQ(answer_of(run_script("audio_cleaner.py", {"clean_audio", video().string(),
                                                        target.string()}))["output_path"],
              target.string());
    auto info = answer_of(run_script("video_editor.py", {"get_video_info", target.string()}));
    // WebM holds VP8, VP9 or AV1 pictures but not the H.264 of the source, so copying the picture
    // stream is no option here.
    EXPECT_EQ(info["codec"], "vp9");
    EXPECT_NEAR(audio_seconds(target), 4.0, 0.1);
}

// On a full disk the message says what failed, in ffmpeg's last words, without its progress.
TEST_F(VideoEditor, AFullDiskGivesFfmpegsLastWordsWithoutProgress) {
    for (const std::string sub : {"export_reencode", "export_stream_copy"}) {
        SCOPED_TRACE(sub);
        fs::path target = out / "full.mp4";
        std::vector<std::string> args = {sub, video().string(), target.string(), "[[0,4]]"};
        if (sub == "export_reencode") args.insert(args.end(), {"original", "mp4"});
        // 20000 bytes are meant to be too few for this export, so that writing fails part way. The
        // lambda returns the script's error output as the unexpected value; had the script
        // succeeded, the test would stop at ASSERT_FALSE.
        auto failed = with_file_size_limit(20000, [&]() -> std::expected<void, std::string> {
            auto ran = run_script("video_editor.py", args);
            if (ran.status.success()) return {};
            return std::unexpected(ran.err);
        });
        ASSERT_FALSE(failed);
        const std::string& text = failed.error();
        EXPECT_TRUE(text.starts_with("Export failed: ")) << text;
        // frame= and size= belong to the status line that ffmpeg rewrites while it works. The
        // length limit below catches other long output, such as its whole log.
        EXPECT_EQ(text.find("frame="), std::string::npos) << text;
        EXPECT_EQ(text.find("size="), std::string::npos) << text;
        EXPECT_LT(text.size(), 1000u) << text;
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 0);
    }
}

// The processes of a group that still run (zombies, ended but not yet reaped, do not count).
int running_in_group(pid_t group) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; stat is then empty, no ')' is found
        // and the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The command name stands in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last one: "812 (a b) S 1 800" gives state S, parent 1 and group 800.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') ++count;
    }
    return count;
}

// A killed export leaves nothing behind: no ffmpeg, no hidden part file, no temporary directory.
TEST(KilledExport, LeavesNothingBehind) {
    TempDir media;
    const fs::path source = media / "long.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=60", "-f", "lavfi", "-i",
            "sine=f=440:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
            "-shortest", source.string()});
    // ScriptTerminated sends the script SIGTERM, which a process can catch to tidy up.
    // ScriptKilled sends it SIGKILL, which no handler sees, so the tidying has to come from
    // elsewhere. ProgramKilled kills the script's parent, and the test sends the script itself no
    // signal.
    enum class How { ScriptTerminated, ScriptKilled, ProgramKilled };
    for (How how : {How::ScriptTerminated, How::ScriptKilled, How::ProgramKilled}) {
        SCOPED_TRACE(how == How::ScriptTerminated ? "script terminated"
                     : how == How::ScriptKilled   ? "script killed outright"
                                                  : "program killed");
        TempDir out, tmp;
        process::Command command;
        command.program = MURMELIX_SYSTEM_PYTHON;
        command.args = {backend_script("video_editor.py").string(),
                        "export_reencode",
                        source.string(),
                        (out / "cut.mp4").string(),
                        "[[0,60]]",
                        "original",
                        "mp4"};
        // Python's tempfile honours TMPDIR, so temporary files made through it land in a directory
        // that the test can check at the end.
        command.env_set = {{"TMPDIR", tmp.path().string()}};
        command.env_remove = {"MURMELIX_ARGS_DIR", "PYTHONPATH", "PYTHONHOME"};
        command.in.kind = command.out.kind = command.err.kind = process::Stdio::Null;
        // The group then has the script's pid as its number, which kill(-script, 0) and
        // running_in_group(script) below depend on.
        command.own_group = true;  // as the program starts its scripts

        // The program stands in as a process of its own, so that it can be killed.
        int pid_pipe[2];
        ASSERT_EQ(::pipe(pid_pipe), 0);
        const pid_t program = ::fork();
        if (program == 0) {
            auto child = process::spawn(command);
            const int pid = child ? child->pid() : -1;
            (void)!::write(pid_pipe[1], &pid, sizeof pid);
            if (child) (void)child->wait();
            ::_exit(0);
        }
        int script = -1;
        ASSERT_EQ(::read(pid_pipe[0], &script, sizeof script), static_cast<ssize_t>(sizeof script));
        ::close(pid_pipe[0]);
        ::close(pid_pipe[1]);
        // A failed spawn sends -1, and kill takes 0 or -1 for whole sets of processes, the test's
        // own among them, so such a value must stop here.
        ASSERT_GT(script, 0);

        // Killed in the middle of the work: ffmpeg writes its part file.
        const auto writing = [&] {
            // A part file with bytes in it shows that the export is under way, not merely that the
            // script has started.
            for (const auto& entry : fs::directory_iterator(out.path()))
                if (entry.path().filename().string().find(".part") != std::string::npos &&
                    fs::file_size(entry) > 0)
                    return true;
            return false;
        };
        const auto started = std::chrono::steady_clock::now();
        while (!writing() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(writing());
        ::kill(how == How::ProgramKilled ? program : script,
               how == How::ScriptTerminated ? SIGTERM : SIGKILL);
        ::waitpid(program, nullptr, 0);

        const auto killed = std::chrono::steady_clock::now();
        // Tidying up may go on after the kill, so this is polled for up to 5 s. Signal 0 delivers
        // nothing and just asks whether the group still has a process; both directories must be
        // empty as well.
        const auto left = [&] {
            return ::kill(-script, 0) == 0 || !fs::is_empty(out.path()) ||
                   !fs::is_empty(tmp.path());
        };
        while (left() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // kill(-script, 0) also succeeds for zombies that nobody has reaped yet, so the wait above
        // may run its full 5 s with nothing at work; this count leaves them out.
        EXPECT_EQ(running_in_group(script), 0) << "a process of the export still runs";
        EXPECT_TRUE(fs::is_empty(out.path()));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

}  // namespace
