// caption_generator.py: SRT, VTT and ASS of a word list, and saving caption files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix::testing;

// Six words of no named speaker; a pause of a second after the third.
const std::string kWords = R"([{"word":"One","start":0.5,"end":0.8,"confidence":0.9},)"
                           R"({"word":"two","start":0.9,"end":1.2,"confidence":0.9},)"
                           R"({"word":"<three>","start":1.3,"end":1.6,"confidence":0.9},)"
                           R"({"word":"four","start":2.6,"end":2.9,"confidence":0.9},)"
                           R"({"word":"five","start":3.0,"end":3.3,"confidence":0.9},)"
                           R"({"word":"six{x}","start":3725.4,"end":3725.9,"confidence":0.9}])";

std::string content(const std::vector<std::string>& args) {
    auto answer = answer_of(run_script("caption_generator.py", args));
    return answer.is_object() ? answer.value("content", "<none>") : "<none>";
}

// Splits a text at its empty lines. Each line gets its newline back, so "1\nA\n\n2\nB\n" gives
// "1\nA\n" and "2\nB\n", and a block ends in a newline even where the text did not. Several empty
// lines in a row make no empty blocks.
std::vector<std::string> blocks(const std::string& text) {
    std::vector<std::string> found;
    std::string block, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!block.empty()) found.push_back(block);
            block.clear();
        } else {
            block += line + "\n";
        }
    }
    // The last block has no empty line after it: getline yields nothing more after the final
    // newline, so the loop ends with the block still unsaved.
    if (!block.empty()) found.push_back(block);
    return found;
}

TEST(Captions, SrtCuesAreNumberedTimedAndSkipDeletedWords) {
    // Without words 1 and 4, "One <three>" and "four six{x}" are left, two to a cue. The long
    // pause before the last word does not part the second cue, because a word count is given. Its
    // end, 3725.9 s, is 3600 + 120 + 5.9, hence 01:02:05,900. Angle brackets and braces stay as
    // they are in SRT.
    const std::string srt = content({"generate_srt", kWords, "[1,4]", "2"});
    EXPECT_EQ(srt,
              "1\n00:00:00,500 --> 00:00:01,600\nOne <three>\n\n"
              "2\n00:00:02,600 --> 01:02:05,900\nfour six{x}\n");
    // One whole cue: number, times with a comma before the milliseconds, and a single line of
    // text. The newline before the end is the one blocks() puts back.
    static const std::regex cue(
        R"(^(\d+)\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\n[^\n]+\n$)");
    int number = 0;
    for (const auto& b : blocks(content({"generate_srt", kWords, "null", "null"}))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(b, m, cue)) << b;
        EXPECT_EQ(std::stoi(m[1]), ++number);
    }
    // The loop alone would also pass on an output without any cue; this count would not.
    EXPECT_EQ(number, 1);  // eight words a cue by default
}

TEST(Captions, VttHasItsHeaderEscapesMarkupAndGroupsByPauses) {
    // A count of 0 groups by pauses. The gaps of 0.1 s keep words together, while the second
    // before "four" and the long gap after "five" each start a new cue.
    const std::string vtt = content({"generate_vtt", kWords, "null", "0"});
    EXPECT_EQ(vtt,
              "WEBVTT\n\n"
              "00:00:00.500 --> 00:00:01.600\nOne two &lt;three&gt;\n\n"
              "00:00:02.600 --> 00:00:03.300\nfour five\n\n"
              "01:02:05.400 --> 01:02:05.900\nsix{x}\n");
    EXPECT_EQ(content({"generate_vtt", "[]", "[]", "8"}), "WEBVTT\n\n");
    // All six words are deleted, and index 99, past the end of the list, is passed over without an
    // error. What remains is the same bare header as for an empty list.
    EXPECT_EQ(content({"generate_vtt", kWords, "[0,1,2,3,4,5,99]", "8"}), "WEBVTT\n\n");
}

TEST(Captions, AssCarriesTheStyleAndOneDialogueLinePerCue) {
    // Word 0 is deleted and three words go to a cue, so the pause between "<three>" and "four"
    // does not split the first one.
    const std::string ass = content(
        {"generate_ass", kWords, "[0]", "3",
         R"({"font_name":"DejaVu, Sans","font_size":20,"font_color":"#FF8000","bold":true})"});
    EXPECT_NE(ass.find("[Script Info]\nScriptType: v4.00+\n"), std::string::npos) << ass;
    // Commas separate the fields of a style line, so the one in the font name has to go or every
    // later field would shift. ASS writes colours as alpha, blue, green, red: #FF8000 has red FF,
    // green 80 and blue 00, which gives &H000080FF.
    EXPECT_NE(ass.find("\nStyle: Default,DejaVu Sans,20,&H000080FF,"), std::string::npos) << ass;
    EXPECT_NE(ass.find(",-1,0,0,0,100,100,"), std::string::npos) << ass;  // bold
    std::vector<std::string> dialogue;
    std::istringstream in(ass);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Dialogue: ")) dialogue.push_back(line);
    // ASS times have one digit for the hour and hundredths of a second. Braces would open an
    // override block in the text, so they come out with a backslash before them, while angle
    // brackets mean nothing here and stay.
    EXPECT_EQ(dialogue, (std::vector<std::string>{
                            "Dialogue: 0,0:00:00.90,0:00:02.90,Default,,0,0,0,,two <three> four",
                            "Dialogue: 0,0:00:03.00,1:02:05.90,Default,,0,0,0,,five six\\{x\\}",
                        }));
    // Without a style the defaults stand.
    EXPECT_NE(content({"generate_ass", kWords, "null", "8", "null"})
                  .find("\nStyle: Default,Arial,48,&H00FFFFFF,"),
              std::string::npos);
    EXPECT_NE(content({"generate_ass", kWords, "null", "8", "{}"})
                  .find("\nStyle: Default,Arial,48,&H00FFFFFF,"),
              std::string::npos);
}

// Words of two speakers with the names the user gave them: a cue never spans a change of speaker
// and carries its speaker's name in the form of its format.
TEST(Captions, EveryFormatStartsACueAtAChangeOfSpeakerAndNamesTheSpeaker) {
    // Five words fit in a cue of eight and the pauses are 0.2 s at most, so only the speaker can
    // end a cue. "Bye" has no speaker, and going from a named speaker to none counts as a change
    // too.
    const std::string words =
        R"([{"word":"Hello","start":0.0,"end":0.4,"confidence":1,"speaker":"Ada Lovelace"},)"
        R"({"word":"there.","start":0.5,"end":0.9,"confidence":1,"speaker":"Ada Lovelace"},)"
        R"({"word":"Hi","start":1.0,"end":1.3,"confidence":1,"speaker":"Bob, <Jr>"},)"
        R"({"word":"Ada.","start":1.4,"end":1.8,"confidence":1,"speaker":"Bob, <Jr>"},)"
        R"({"word":"Bye","start":2.0,"end":2.4,"confidence":1}])";
    EXPECT_EQ(content({"generate_vtt", words, "null", "8"}),
              "WEBVTT\n\n"
              "00:00:00.000 --> 00:00:00.900\n<v Ada Lovelace>Hello there.\n\n"
              "00:00:01.000 --> 00:00:01.800\n<v Bob, &lt;Jr&gt;>Hi Ada.\n\n"
              "00:00:02.000 --> 00:00:02.400\nBye\n");
    // Deleting "Hello" moves the start of the first speaker's cue to 0.50. The comma in "Bob,
    // <Jr>" would end the name field early; it becomes a space, which makes two in a row with the
    // one already there.
    const std::string ass = content({"generate_ass", words, "[0]", "8", "null"});
    EXPECT_NE(ass.find("\nDialogue: 0,0:00:00.50,0:00:00.90,Default,Ada Lovelace,0,0,0,,there.\n"
                       "Dialogue: 0,0:00:01.00,0:00:01.80,Default,Bob  <Jr>,0,0,0,,Hi Ada.\n"
                       "Dialogue: 0,0:00:02.00,0:00:02.40,Default,,0,0,0,,Bye\n"),
              std::string::npos)
        << ass;
    // SRT has no speaker field: the cues part at the change and keep their text as it is.
    EXPECT_EQ(content({"generate_srt", words, "null", "8"}),
              "1\n00:00:00,000 --> 00:00:00,900\nHello there.\n\n"
              "2\n00:00:01,000 --> 00:00:01,800\nHi Ada.\n\n"
              "3\n00:00:02,000 --> 00:00:02,400\nBye\n");
}

// Blanks inside words and names are tidied the same way wherever a word stands in its cue, a
// word of blanks only is no word, names that differ only in blanks are one speaker, and whole
// seconds are times like any other.
TEST(Captions, TidiesTheBlanksOfWordsAndSpeakers) {
    // The doubled backslashes reach the script as JSON escapes. With two words to a cue, "Good
    // day" and "to you" fill the first: the blank word between them neither takes a place nor
    // brings in Bob as a change of speaker. A speaker that is a number or only blanks counts as
    // none, so "Hm" and "ok" share a cue without a voice tag.
    const std::string words =
        "[{\"word\":\" Good\\u00a0 day \",\"start\":0,\"end\":1,\"speaker\":\"Ada  L\"},"
        "{\"word\":\"\\t \",\"start\":1,\"end\":1.5,\"speaker\":\"Bob\"},"
        "{\"word\":\"to\\nyou\",\"start\":1,\"end\":2,\"speaker\":\" Ada L\"},"
        "{\"word\":\"Hm\",\"start\":2,\"end\":3,\"speaker\":5},"
        "{\"word\":\"ok\",\"start\":3,\"end\":4,\"speaker\":\"  \"}]";
    EXPECT_EQ(content({"generate_vtt", words, "null", "2"}),
              "WEBVTT\n\n"
              "00:00:00.000 --> 00:00:02.000\n<v Ada L>Good day to you\n\n"
              "00:00:02.000 --> 00:00:04.000\nHm ok\n");
    // A struck-out word is checked all the same.
    auto ran = run_script(
        "caption_generator.py",
        {"generate_srt", R"([{"word":"a","start":0,"end":1},{"word":"b"}])", "[1]", "8"});
    // Index 1 is both the deleted word and the one without times, so dropping deleted words before
    // checking the list would let this run succeed.
    EXPECT_EQ(ran.status.code, 1);
    EXPECT_NE(ran.err.find("Word 1 must be an object"), std::string::npos) << ran.err;
}

TEST(Captions, SavesTheFileWholeAndReplacesAnEarlierOne) {
    TempDir dir;
    fs::path target = dir / "captions.srt";
    write_file(target, "earlier content that is longer than the new one\n");
    const std::string text = "1\n00:00:00,500 --> 00:00:01,000\n\"Quoted\" ünïcode\n";
    auto answer =
        answer_of(run_script("caption_generator.py", {"save_captions", text, target.string()}));
    EXPECT_EQ(answer, nlohmann::json({{"output_path", target.string()}}));
    EXPECT_EQ(read_file(target), text);
    // Only the target may be left in the directory, so a temporary file used on the way must be
    // gone by the end.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    // A file that starts out as an owner-only temporary keeps that mode when it is renamed into
    // place, and other users could not read the captions.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::others_read);

    // A directory that does not exist is an error; the script does not create it.
    auto missing = run_script("caption_generator.py",
                              {"save_captions", text, (dir / "no" / "c.srt").string()});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_NE(missing.err.find("Output directory does not exist"), std::string::npos)
        << missing.err;
}

TEST(Captions, RefusesValuesOfTheWrongForm) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // In these cases exit code 2 goes with a value that cannot be read as its type or a wrong
    // number of values, and 1 with JSON that parses but has the wrong content. Two of them depend
    // on Python: true is an int there, so a plain number check would take it as a start time, and
    // its JSON reader accepts NaN, so the word check has to refuse it. The last case gives three
    // values, the command's name not counted.
    const std::vector<Case> cases = {
        {{"generate_srt", "not json", "null", "8"}, 2, "words is not valid JSON"},
        {{"generate_srt", R"([{"word":"a"}])", "null", "8"}, 1, "Word 0 must be an object"},
        {{"generate_srt", R"([{"word":"a","start":0,"end":1},{"word":"b","start":true,"end":2}])",
          "null", "8"},
         1,
         "Word 1 must be an object"},
        {{"generate_srt", R"([{"word":"a","start":NaN,"end":1}])", "null", "8"},
         1,
         "Word 0 must be an object"},
        {{"generate_srt", R"([["a",0,1]])", "null", "8"}, 1, "Word 0 must be an object"},
        {{"generate_srt", R"([{"word":7,"start":0,"end":1}])", "null", "8"},
         1,
         "Word 0 must be an object"},
        {{"generate_srt", kWords, "[1.5]", "8"}, 1, "deletedIndices must be a JSON list"},
        {{"generate_srt", kWords, "null", "-1"}, 2, "wordsPerLine must be a non-negative integer"},
        {{"generate_ass", kWords, "null", "8", R"({"font_color":"orange"})"},
         1,
         "font_color must be a colour"},
        {{"generate_ass", kWords, "null", "8", R"({"font_size":2.5})"}, 1, "font_size must be"},
        {{"generate_ass", kWords, "null", "8"}, 2, "generate_ass takes 4 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        auto ran = run_script("caption_generator.py", c.args);
        EXPECT_EQ(ran.status.code, c.code) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        // A refused run prints nothing on standard output, where its message could be taken for an
        // answer.
        EXPECT_TRUE(ran.out.empty());
    }
}

}  // namespace
