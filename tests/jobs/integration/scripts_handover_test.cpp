// The hand-over of long values: a script reads a value given as "@file:<absolute path>" from that
// file, and only when the file lies directly inside the directory named by MURMELIX_ARGS_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix::testing;
using nlohmann::json;

const std::string kWords = R"([{"word":"Hi","start":0.5,"end":1.25,"confidence":0.75}])";
// What generate_srt makes of kWords: 0.5 s becomes 00:00:00,500 and 1.25 s becomes 00:00:01,250.
// The two constants change together.
const std::string kSrt = "1\n00:00:00,500 --> 00:00:01,250\nHi\n";

// Each test gets its own root with two neighbours: "args", the directory scripts may read values
// from, and "elsewhere", which stands for everything outside it.
class Handover : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(args_dir());
        fs::create_directories(root / "elsewhere");
    }
    fs::path args_dir() const { return root / "args"; }
    // The environment that permits reading from args_dir(). Tests of the setting itself pass
    // another one.
    Env in_args_dir() const { return {{"MURMELIX_ARGS_DIR", args_dir().string()}}; }
    TempDir root;
};

TEST_F(Handover, ReadsAValueFromAFileInsideTheDirectory) {
    // A word list far longer than one command-line argument may be.
    std::string long_words = "[";
    // Word i starts at second i and lasts half a second, so the expected time of any cue can be
    // worked out from its number.
    for (int i = 0; i < 4000; ++i) {
        if (i) long_words += ",";
        long_words += R"({"word":"word)" + std::to_string(i) + R"(","start":)" + std::to_string(i) +
                      R"(,"end":)" + std::to_string(i) + R"(.5,"confidence":0.9,"speaker":")" +
                      std::string(20, 'x') + "\"}";
    }
    long_words += "]";
    // Linux takes at most 128 KiB in a single argument. If the list were shorter, it could have
    // been passed directly and the test would prove nothing about long values.
    ASSERT_GT(long_words.size(), 128u * 1024);
    write_file(args_dir() / "value-1", long_words);
    auto answer = answer_of(
        run_script("caption_generator.py",
                   {"generate_srt", "@file:" + (args_dir() / "value-1").string(), "null", "1"},
                   in_args_dir()));
    const std::string srt = answer["content"];
    EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> 00:00:00,500\nword0\n\n2\n"))
        << srt.substr(0, 100);
    // With one word to a cue, cue 4000 holds word 3999, which starts at 3999 s = 3600 + 6 * 60 +
    // 39, hence 01:06:39. Finding it shows that the file was read to its end.
    EXPECT_NE(srt.find("\n4000\n01:06:39,000 --> 01:06:39,500\nword3999\n"), std::string::npos);

    // A caption text that itself begins with "@file:" travels as a hand-over too, unchanged.
    const std::string content = "@file:/etc/passwd\nis just text here\n";
    write_file(args_dir() / "value-2", content);
    fs::path target = root / "out.srt";
    answer_of(
        run_script("caption_generator.py",
                   {"save_captions", "@file:" + (args_dir() / "value-2").string(), target.string()},
                   in_args_dir()));
    EXPECT_EQ(read_file(target), content);

    // The directory may be named through a symbolic link; real paths are compared.
    fs::create_directory_symlink(args_dir(), root / "link");
    write_file(args_dir() / "value-3", kWords);
    answer = answer_of(
        run_script("caption_generator.py",
                   {"generate_srt", "@file:" + (root / "link" / "value-3").string(), "null", "8"},
                   {{"MURMELIX_ARGS_DIR", (root / "link").string()}}));
    EXPECT_EQ(answer["content"], kSrt);
}

TEST_F(Handover, RefusesAFileOutsideTheDirectory) {
    write_file(root / "elsewhere" / "value", kWords);
    write_file(args_dir() / "sub" / "value", kWords);
    // By its name the link lies inside the directory; only its resolved path shows that the file
    // is elsewhere.
    fs::create_symlink(root / "elsewhere" / "value", args_dir() / "sneaky");
    struct Case {
        std::string what, path;
        Env env;
        std::string message;
    };
    // The first two cases name a file that was never written, yet the message is about the
    // setting, which is therefore checked first; an empty setting counts as none. The dot-dot path
    // begins with the permitted directory, so comparing prefixes of the raw text would accept it.
    // The missing file does lie in the right place and so gets as far as the attempt to read it.
    const std::vector<Case> cases = {
        {"no directory set", (args_dir() / "value").string(), {}, "MURMELIX_ARGS_DIR is not set"},
        {"empty directory setting",
         (args_dir() / "value").string(),
         {{"MURMELIX_ARGS_DIR", ""}},
         "MURMELIX_ARGS_DIR is not set"},
        {"another directory", (root / "elsewhere" / "value").string(), in_args_dir(),
         "it does not lie in"},
        {"a subdirectory", (args_dir() / "sub" / "value").string(), in_args_dir(),
         "it does not lie in"},
        {"a link out of it", (args_dir() / "sneaky").string(), in_args_dir(), "it does not lie in"},
        {"dot-dot out of it", (args_dir() / ".." / "elsewhere" / "value").string(), in_args_dir(),
         "it does not lie in"},
        {"a relative path", "args/value", in_args_dir(), "not an absolute path"},
        {"a missing file", (args_dir() / "none").string(), in_args_dir(),
         "Cannot read the argument file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = run_script("caption_generator.py",
                              {"generate_srt", "@file:" + c.path, "null", "8"}, c.env);
        EXPECT_EQ(ran.status.code, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_TRUE(ran.out.empty());
    }
}

// Every script reads its values through the one reader, whatever value it is.
TEST_F(Handover, EveryScriptReadsItsValuesThroughTheSameRule) {
    const std::string outside = "@file:" + (root / "elsewhere" / "value").string();
    write_file(root / "elsewhere" / "value", "anything");
    // Each entry is a script, its command and the values, with the outside file at a different
    // position from script to script.
    const std::vector<std::vector<std::string>> runs = {
        {"diarization.py", "diarize_and_label", "{}", "a.wav", "null", "null", outside},
        {"video_editor.py", "get_video_info", outside},
        {"audio_cleaner.py", "clean_audio", "in.wav", outside},
        {"background_removal.py", "remove_background_on_export", outside, "out.mp4", "color",
         "green"},
        {"caption_generator.py", "generate_ass", "[]", "null", "8", outside},
        {"ai_provider.py", "complete", "prompt", "openai", "null", "null", "null", outside},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run[0]);
        // Everything after the script's name, so the command comes first in args.
        std::vector<std::string> args(run.begin() + 1, run.end());
        auto ran = run_script(run[0], args, in_args_dir());
        EXPECT_EQ(ran.status.code, 1) << ran.err;
        // The message names the refused path and the reason. Had the file been read, "anything"
        // would have gone on as the value and this text would not appear.
        EXPECT_NE(ran.err.find("Refusing to read the argument file " +
                               (root / "elsewhere" / "value").string() +
                               ": it does not lie in MURMELIX_ARGS_DIR"),
                  std::string::npos)
            << ran.err;
        // Help works without MURMELIX_ARGS_DIR being passed, and it must mention both the command
        // tested above and the "@file:" form.
        auto help = run_script(run[0], {"--help"});
        EXPECT_TRUE(help.status.success());
        EXPECT_NE(help.out.find(run[1]), std::string::npos);
        EXPECT_NE(help.out.find("@file:"), std::string::npos);
    }
}

}  // namespace
