// Values that cannot be one command-line argument reach the script through a private file:
// long JSON values and caption text, and any value beginning with "@file:". The stand-in script
// reads each "@file:" argument back and reports the file's and directory's modes.
#include <sys/stat.h>

#include "fixtures/jobs/editing_calls.hpp"

namespace murmelix::testing {
namespace {

// Each test sends one command through run() and gets back the command's answer and, if the script
// started, a record of its call: argv as received, the values after any files were read, the
// environment and the file modes. expect_handed_over() compares that record with the argument
// positions a test expects to be files, and the test then compares the values themselves with what
// it sent. Position 0 is the script's sub-command, so a command's first value is at 1. Some tests
// also set TMPDIR or MURMELIX_ARGS_DIR in their own process to see what the run makes of them.
constexpr std::size_t kLimit = 128 * 1024;  // Linux's limit for one argument, NUL included

class HandOver : public EditingCalls {};

json word(std::size_t i) {
    // The index in the text makes a lost or reordered word visible. The numbers are exact in
    // binary, so they compare equal after being written and parsed again.
    return {{"word", "w" + std::to_string(i)}, {"start", 0.5}, {"end", 1.25}, {"confidence", 0.75}};
}

json many_words(std::size_t count) {
    // One word takes at least 54 bytes as compact JSON, so 3000 of them give over 162,000 bytes,
    // well past kLimit.
    json words = json::array();
    for (std::size_t i = 0; i < count; ++i) words.push_back(word(i));
    return words;
}

// The handed-over arguments at `positions` (after the script path) and nothing else.
void expect_handed_over(const json& call, const std::vector<std::size_t>& positions) {
    // The count is checked first because the loop indexes "handed" by position. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(call["handed"].size(), positions.size());
    const std::string dir = call["env"]["MURMELIX_ARGS_DIR"];
    EXPECT_TRUE(std::filesystem::path(dir).filename().string().starts_with("murmelix-args-"))
        << dir;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Entry i of the record belongs to positions[i], so the positions must be given in the
        // order of the arguments.
        const json& handed = call["handed"][i];
        EXPECT_EQ(call["argv"][positions[i]], "@file:" + handed["path"].get<std::string>());
        EXPECT_TRUE(std::filesystem::path(handed["path"].get<std::string>()).is_absolute());
        // The modes are octal, 384 and 448 as the plain numbers in the record: the owner alone may
        // read the file or enter the directory.
        EXPECT_EQ(handed["mode"], 0600);
        EXPECT_EQ(handed["dir_mode"], 0700);
        EXPECT_EQ(handed["in_args_dir"], true);
    }
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the directory outlived the run";
}

TEST_F(HandOver, LongTranscriptReachesDiarizationThroughAFile) {
    const json transcript = {
        {"words", many_words(3000)}, {"segments", json::array()}, {"language", "en"}};
    auto got = run("diarize_and_label",
                   {{"transcriptionResult", transcript}, {"audioPath", "/a.wav"}}, "@value:1");
    ASSERT_TRUE(got.call);
    expect_handed_over(*got.call, {1});
    const std::string sent = (*got.call)["values"][1];
    // Guards the test's own data: a transcript below the limit would fit on the command line and
    // prove nothing here.
    EXPECT_GE(sent.size(), kLimit);
    EXPECT_EQ(json::parse(sent), transcript);
    ASSERT_TRUE(got.answer) << got.answer.error();  // the script answered what it read
    EXPECT_EQ(json::parse(*got.answer), transcript);
    EXPECT_EQ((*got.call)["argv"][2], "/a.wav");  // the short values stay on the command line
}

TEST_F(HandOver, LongWordsAndDeletedSetReachCaptionsThroughFiles) {
    json deleted = json::array();
    // 20,000 numbers of seven digits with their commas and brackets make 160,001 bytes, so this
    // list is too long in its own right, apart from the words.
    for (std::size_t i = 0; i < 20000; ++i) deleted.push_back(1000000 + i);
    auto got =
        run("generate_ass",
            {{"words", many_words(3000)}, {"deletedIndices", deleted}, {"style", {{"bold", true}}}},
            R"({"content":"ok"})");
    EXPECT_EQ(shown(got.answer), shown("\"ok\""));
    ASSERT_TRUE(got.call);
    expect_handed_over(*got.call, {1, 2});
    EXPECT_EQ(json::parse((*got.call)["values"][1].get<std::string>()), many_words(3000));
    EXPECT_EQ(json::parse((*got.call)["values"][2].get<std::string>()).size(), 20000u);
    EXPECT_EQ((*got.call)["argv"][4], R"({"bold":true})");
}

TEST_F(HandOver, LongKeptStretchesReachTheExportThroughAFile) {
    json keep = json::array();
    // The 9,000 pairs from 1000 to 9999 take 14 bytes each with a comma and the 2,000 from 10000
    // on take 16, which is 158,000 bytes before the small ones are counted.
    for (int i = 0; i < 12000; ++i) keep.push_back({i, i + 0.5});
    auto got = run("export_stream_copy",
                   {{"inputPath", "/in.mp4"}, {"outputPath", "/out.mp4"}, {"keepSegments", keep}},
                   R"({"output_path":"/out.mp4"})");
    EXPECT_EQ(shown(got.answer), shown("\"/out.mp4\""));
    ASSERT_TRUE(got.call);
    expect_handed_over(*got.call, {3});
    EXPECT_EQ(json::parse((*got.call)["values"][3].get<std::string>()), keep);
}

TEST_F(HandOver, CaptionTextAtTheLimitGoesThroughAFileJustBelowItOnTheCommandLine) {
    struct Case {
        const char* name;
        std::string content;
        bool handed;
    };
    // The ending NUL decides the edge: 131,071 bytes plus NUL just fill the 131,072 allowed, while
    // 131,072 bytes plus NUL are one too many.
    const Case cases[] = {
        {"one byte below", std::string(kLimit - 1, 'a'), false},
        {"at the limit", std::string(kLimit, 'a'), true},
        {"well over, with lines and quotes", std::string(300000, 'x') + "\n\"q\"\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run("save_captions", {{"content", c.content}, {"outputPath", "/c.srt"}},
                       R"({"output_path":"/c.srt"})");
        EXPECT_EQ(shown(got.answer), shown("\"/c.srt\""));
        ASSERT_TRUE(got.call);
        EXPECT_EQ((*got.call)["values"][1], c.content);
        if (c.handed) {
            expect_handed_over(*got.call, {1});
        } else {
            EXPECT_EQ((*got.call)["argv"][1], c.content);
            EXPECT_TRUE((*got.call)["env"]["MURMELIX_ARGS_DIR"].is_null());
        }
    }
}

TEST_F(HandOver, ShortValueThatLooksLikeAHandOverIsHandedOverItself) {
    auto got = run("save_captions",
                   {{"content", "@file:/etc/passwd"}, {"outputPath", "@file:out.srt"}}, "@value:1");
    ASSERT_TRUE(got.call);
    // Left on the command line, either text would be taken for a hand-over and the script would
    // look for a file of that name.
    expect_handed_over(*got.call, {1, 2});
    EXPECT_EQ((*got.call)["values"][1], "@file:/etc/passwd");  // the text itself, not that file
    EXPECT_EQ((*got.call)["values"][2], "@file:out.srt");
    // Any value, not only the long kinds: a prompt or a path.
    got =
        run("ai_complete", {{"prompt", "@file:x"}, {"provider", "ollama"}}, R"({"response":"r"})");
    ASSERT_TRUE(got.call);
    expect_handed_over(*got.call, {1});
    EXPECT_EQ((*got.call)["values"][1], "@file:x");
}

TEST_F(HandOver, DirectoryIsRemovedAfterAFailedRunToo) {
    auto got =
        run("save_captions", {{"content", std::string(kLimit, 'a')}, {"outputPath", "/c.srt"}},
            "{}", 1, "disk full\n");
    EXPECT_EQ(shown(got.answer), shown(failed("Python script failed: disk full\n")));
    ASSERT_TRUE(got.call);
    expect_handed_over(*got.call, {1});
}

TEST_F(HandOver, DirectoryLiesInTmpdirAndAMissingOneIsAStartFailure) {
    const auto tmp = env.root() / "tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The bare prefix is enough to force a hand-over, so a six-byte value exercises the directory
    // without a long text.
    auto got = run("save_captions", {{"content", "@file:"}, {"outputPath", "/c.srt"}});
    ASSERT_TRUE(got.call);
    const std::string dir = (*got.call)["env"]["MURMELIX_ARGS_DIR"];
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), tmp);
    expect_handed_over(*got.call, {1});
    EXPECT_TRUE(std::filesystem::is_empty(tmp));

    ::setenv("TMPDIR", (env.root() / "no-such-dir").c_str(), 1);
    got = run("save_captions", {{"content", "@file:"}, {"outputPath", "/c.srt"}});
    // Without a directory the value has nowhere to go, so the command must fail before the script
    // starts and not run it with the value missing.
    EXPECT_EQ(shown(got.answer),
              shown(failed("Failed to run Python script: No such file or directory (os error 2)")));
    EXPECT_FALSE(got.call) << "the script ran without its value";
}

TEST_F(HandOver, RunsWithoutAHandOverNameNoDirectoryEvenWhenTheProgramHasOne) {
    ::setenv("MURMELIX_ARGS_DIR", "/tmp", 1);  // would let a script read any file there
    auto got = run("save_captions", {{"content", "plain"}, {"outputPath", "/c.srt"}});
    ASSERT_TRUE(got.call);
    // Null means that the script's environment lacks the variable: the inherited "/tmp" has to be
    // taken out, not passed on.
    EXPECT_TRUE((*got.call)["env"]["MURMELIX_ARGS_DIR"].is_null());
    EXPECT_TRUE((*got.call)["handed"].empty());
}

TEST_F(HandOver, APromptTooLongForOneArgumentGoesThroughAFile) {
    auto got = run("ai_complete", {{"prompt", std::string(200000, 'p')}, {"provider", "ollama"}});
    ASSERT_TRUE(got.call) << shown(got.answer);
    expect_handed_over(*got.call, {1});
}

}  // namespace
}  // namespace murmelix::testing
