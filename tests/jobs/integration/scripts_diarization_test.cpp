// diarization.py on speech made here with two espeak-ng voices: A, then B, then A again. pyannote
// is not installed on this machine, so these runs go through the offline clustering.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix::testing;
using nlohmann::json;

// transcript_of() and the lists of expected voices both count on this number; they line up word by
// word only while they share it.
constexpr int kWordsPerTurn = 8;

// The speech and its transcript are made once for the suite and shared by its tests. The members
// are static because GoogleTest builds a new fixture object for each test. Tests that need another
// transcript change a copy, since a change to the shared one would reach the tests after it.
class Diarization : public ::testing::Test {
  protected:
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, null outside
    // that span. The path helpers below dereference it and may be called only in between.
    static inline TempDir* media = nullptr;
    static inline json transcript;
    // Runs parallel to transcript["words"]: entry i is the voice that speaks word i.
    static inline std::vector<int> voice;  // 0 or 1 for each word

    static fs::path audio() { return *media / "talk.wav"; }
    static fs::path single() { return *media / "single.wav"; }

    // Words spread evenly over each turn; segments one per turn, with their own word copies.
    static json transcript_of(const std::vector<double>& turns) {
        // Takes the lengths of the turns in seconds and lays them end to end. Each word fills the
        // first 80% of its slot: in a turn of 4 s the slots are 0.5 s long, so word 0 runs from 0
        // to 0.4 and word 1 from 0.5 to 0.9. The next turn starts at 4.
        json words = json::array(), segments = json::array();
        double at = 0;
        for (size_t t = 0; t < turns.size(); ++t) {
            json own = json::array();
            for (int k = 0; k < kWordsPerTurn; ++k) {
                double start = at + turns[t] * k / kWordsPerTurn,
                       end = at + turns[t] * (k + 0.8) / kWordsPerTurn;
                // The text is the turn and then the place in it, "w10" being the first word of the
                // second turn, so a mismatch shows which word it was. Times are rounded to
                // milliseconds.
                own.push_back({{"word", "w" + std::to_string(t) + std::to_string(k)},
                               {"start", std::round(start * 1000) / 1000},
                               {"end", std::round(end * 1000) / 1000},
                               {"confidence", 0.9}});
            }
            // Each word is stored twice, in the flat list and inside its segment, and the script
            // has to label both copies. The "extra" key of the segment is there to see that
            // unknown keys survive.
            for (const auto& w : own) words.push_back(w);
            segments.push_back({{"id", t},
                                {"start", at},
                                {"end", at + turns[t]},
                                {"text", "turn"},
                                {"words", own},
                                {"extra", true}});
            at += turns[t];
        }
        return {{"words", words}, {"segments", segments}, {"language", "en"}};
    }

    static void SetUpTestSuite() {
        media = new TempDir;
        say(*media / "a1.wav", "en-us",
            "Hello there, this is the first speaker talking about the weather today.");
        say(*media / "b1.wav", "en-us+f4",
            "And this is the second speaker, answering with a different voice.", "80");
        say(*media / "a2.wav", "en-us", "The first speaker comes back to say one more thing.");
        // The inputs are joined in the order of the -i options, which must be the order of the
        // durations passed to transcript_of() below.
        ffmpeg({"-i", (*media / "a1.wav").string(), "-i", (*media / "b1.wav").string(), "-i",
                (*media / "a2.wav").string(), "-filter_complex",
                "[0:a][1:a][2:a]concat=n=3:v=0:a=1", audio().string()});
        // How long a synthesized sentence lasts is known only once it has been spoken, so the
        // turns are measured from the files. Their running sums are the places where the voices
        // change in the joined recording.
        transcript = transcript_of({duration_of(*media / "a1.wav"), duration_of(*media / "b1.wav"),
                                    duration_of(*media / "a2.wav")});
        for (int turn : {0, 1, 0})
            for (int k = 0; k < kWordsPerTurn; ++k) voice.push_back(turn);
        say(single(), "en-us",
            "Only one speaker says all of this text, in a single voice, and then goes on "
            "talking about other things with the very same voice for a while.");
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // Labels a transcript and returns the parsed answer. The count is a string because "null" is a
    // value too: it leaves the number of speakers to the script. The whole transcript travels as
    // one command-line argument, which only works for short ones; the hour-long test below passes
    // a file instead.
    static json diarize(const json& t, const fs::path& wav, const std::string& count) {
        return answer_of(run_script("diarization.py", {"diarize_and_label", t.dump(), wav.string(),
                                                       "null", count, "false"}));
    }
};

TEST_F(Diarization, SeparatesTheTwoVoices) {
    // The same result is expected whether the number of speakers is given or has to be found.
    for (const std::string count : {"2", "null"}) {
        SCOPED_TRACE("numSpeakers " + count);
        json labelled = diarize(transcript, audio(), count);
        ASSERT_EQ(labelled["words"].size(), voice.size());
        for (size_t i = 0; i < voice.size(); ++i) {
            // The labels follow the order in which the voices are first heard, so the voice that
            // opens the talk must be SPEAKER_00 and get that label again when it returns in the
            // third turn.
            EXPECT_EQ(labelled["words"][i]["speaker"], voice[i] == 0 ? "SPEAKER_00" : "SPEAKER_01")
                << i;
            // Everything else of the word is kept.
            json bare = labelled["words"][i];
            // With the label taken off, the word must equal the input as a whole, so a lost,
            // changed or added key fails here.
            bare.erase("speaker");
            EXPECT_EQ(bare, transcript["words"][i]);
        }
        std::vector<std::string> turns;
        for (const auto& s : labelled["segments"]) {
            turns.push_back(s["speaker"]);
            // The copies inside a segment must agree with the segment's own label.
            for (const auto& w : s["words"]) EXPECT_EQ(w["speaker"], s["speaker"]) << w;
            EXPECT_EQ(s["extra"], true);
        }
        EXPECT_EQ(turns, (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_00"}));
        EXPECT_EQ(labelled["language"], "en");
    }
}

TEST_F(Diarization, FindsOneVoiceWhenOnlyOneSpeaks) {
    json t = transcript_of({duration_of(single())});
    json labelled = diarize(t, single(), "null");
    std::set<std::string> speakers;
    for (const auto& w : labelled["words"]) speakers.insert(w["speaker"]);
    EXPECT_EQ(speakers, (std::set<std::string>{"SPEAKER_00"}));
    // Asked for one, it gives one; asked for more speakers than words, at most one per word.
    EXPECT_EQ(diarize(transcript, audio(), "1")["segments"][1]["speaker"], "SPEAKER_00");
    // Two words in about a tenth of a second, with five speakers asked for. Only the flat list is
    // cut; the segment still carries its eight copies.
    json few = transcript_of({0.5});
    few["words"] = json::array({few["words"][0], few["words"][1]});
    std::set<std::string> most;
    // Kept in a variable because a range-for directly over diarize(...)["words"] would walk a
    // reference into a temporary that, before C++23, is already destroyed when the loop starts.
    const json labelled_few = diarize(few, audio(), "5");
    for (const auto& w : labelled_few["words"]) most.insert(w["speaker"]);
    EXPECT_LE(most.size(), 2u);
}

TEST_F(Diarization, LabelsSegmentsOfATranscriptWithoutWords) {
    json t = transcript;
    // Both the flat list and the segments' own copies are emptied, so the labels can come only
    // from the times of the segments.
    t["words"] = json::array();
    for (auto& s : t["segments"]) s["words"] = json::array();
    json labelled = diarize(t, audio(), "2");
    std::vector<std::string> turns;
    for (const auto& s : labelled["segments"]) turns.push_back(s["speaker"]);
    EXPECT_EQ(turns, (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_00"}));
}

TEST_F(Diarization, RefusesWhatItCannotLabel) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::string t = transcript.dump();
    // As with the captions, 2 stands for a value that cannot be read or a wrong number of values,
    // and 1 for input that parses but cannot be used. The last case leaves out useGpu and so has
    // four values after the command.
    const std::vector<Case> cases = {
        {{"diarize_and_label", "{", audio().string(), "null", "null", "true"},
         2,
         "transcriptionResult is not valid JSON"},
        {{"diarize_and_label", R"({"words":[]})", audio().string(), "null", "null", "true"},
         1,
         "'words' and 'segments'"},
        {{"diarize_and_label", R"({"words":[{"word":"a"}],"segments":[]})", audio().string(),
          "null", "null", "true"},
         1,
         "needs numbers 'start' and 'end'"},
        {{"diarize_and_label", t, (media->path() / "none.wav").string(), "null", "null", "true"},
         1,
         "Audio file not found"},
        {{"diarize_and_label", t, audio().string(), "null", "two", "true"},
         2,
         "numSpeakers must be"},
        {{"diarize_and_label", t, audio().string(), "null", "2", "yes"},
         2,
         "useGpu must be true or false"},
        {{"diarize_and_label", t, audio().string(), "null", "2"}, 2, "takes 5 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto ran = run_script("diarization.py", c.args);
        EXPECT_EQ(ran.status.code, c.code) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_TRUE(ran.out.empty());
    }
}

// Eight alternating turns of two voices whose base voices differ as well as their sound: the
// first voice is en-us, each pair's second another accent with another timbre. (On this
// espeak-ng, "en-gb+<variant>" sounds exactly as plain en-gb: its variant is not applied, and
// en-gb, en-gb-x-rp and en-us share one timbre and one pitch, so those differ by accent alone.)
class OtherBaseVoice : public ::testing::TestWithParam<const char*> {
  protected:
    // An ordinary member, unlike in the fixture above: each voice pair gets a fresh directory, so
    // the turn files of one run never meet those of another.
    TempDir media;
};

TEST_P(OtherBaseVoice, TellsTheVoicesApartWordByWord) {
    static const char* kSentences[] = {
        "Hello there, this is a speaker talking about the weather today.",
        "And here comes an answer about the garden and the flowers outside.",
        "We should meet again next week to talk about the project plan.",
        "I think the numbers look fine but the budget is still a little tight.",
        "Let us review the schedule before we send it to the whole team.",
        "The train was late this morning so I missed the first meeting.",
        "Could you please send me the report when you have a moment.",
        "Of course, I will finish it tonight and share it with everyone."};
    // The ffmpeg command grows with the turns: one "-i" per file and one "[t:a]" per input in the
    // filter graph. The eight sentences, the loop bound and the n=8 of the concat filter have to
    // change together.
    std::vector<std::string> inputs;
    std::string graph;
    json words = json::array(), segments = json::array();
    std::vector<int> voice;
    double at = 0;
    for (int t = 0; t < 8; ++t) {
        const fs::path wav = media / ("turn" + std::to_string(t) + ".wav");
        say(wav, t % 2 == 0 ? "en-us" : GetParam(), kSentences[t]);
        inputs.insert(inputs.end(), {"-i", wav.string()});
        graph += "[" + std::to_string(t) + ":a]";
        const double length = duration_of(wav);
        json own = json::array();
        for (int k = 0; k < kWordsPerTurn; ++k) {
            // All words have the same text, because the results are compared by position with the
            // voice list.
            own.push_back({{"word", "w"},
                           {"start", at + length * k / kWordsPerTurn},
                           {"end", at + length * (k + 0.8) / kWordsPerTurn}});
            voice.push_back(t % 2);
        }
        for (const auto& w : own) words.push_back(w);
        segments.push_back({{"start", at}, {"end", at + length}, {"text", "turn"}, {"words", own}});
        at += length;
    }
    const fs::path talk = media / "talk.wav";
    inputs.insert(inputs.end(), {"-filter_complex", graph + "concat=n=8:v=0:a=1", talk.string()});
    ffmpeg(inputs);
    const json transcript = {{"words", words}, {"segments", segments}, {"language", "en"}};
    for (const std::string count : {"null", "2"}) {
        SCOPED_TRACE("numSpeakers " + count);
        const json labelled =
            answer_of(run_script("diarization.py", {"diarize_and_label", transcript.dump(),
                                                    talk.string(), "null", count, "false"}));
        ASSERT_EQ(labelled["words"].size(), voice.size());
        std::set<std::string> speakers;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < voice.size(); ++i) {
            speakers.insert(labelled["words"][i]["speaker"]);
            wrong +=
                labelled["words"][i]["speaker"] != (voice[i] == 0 ? "SPEAKER_00" : "SPEAKER_01");
        }
        EXPECT_EQ(speakers.size(), 2u);
        // At most a tenth of the words may be wrong: of 64 words, 6 pass (60 <= 64) and 7 do not
        // (70 > 64). Multiplying avoids the rounding of an integer division. Swapped labels count
        // as wrong as well, so the first voice must still be SPEAKER_00.
        EXPECT_LE(wrong * 10, voice.size()) << wrong << " of " << voice.size() << " words wrong";
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, OtherBaseVoice,
                         ::testing::Values("en-gb-x-rp+f2", "en-gb-scotland+f4"));

// A long meeting: 40 000 words over an hour of two voices. The voices are compared over windows,
// never word against word, and the audio is read block by block: the script stays far below 1 GB.
TEST(DiarizationOfALongRecording, StaysWithinMemory) {
    TempDir media;
    say(media / "a.wav", "en-us", "The first speaker says a few words about the plan.");
    say(media / "b.wav", "en-us+f4", "And the second speaker answers in a voice of her own.", "80");
    ffmpeg({"-i", (media / "a.wav").string(), "-i", (media / "b.wav").string(), "-filter_complex",
            "[0:a][1:a]concat=n=2:v=0:a=1", (media / "pair.wav").string()});
    const fs::path hour = media / "hour.flac";
    // The pair is repeated without end by -stream_loop -1, and only -t 3600 stops it, at one hour
    // of mono sound at 16 kHz.
    ffmpeg({"-stream_loop", "-1", "-i", (media / "pair.wav").string(), "-t", "3600", "-ac", "1",
            "-ar", "16000", hour.string()});
    // Comparing each word with each other word would mean 1.6 billion pairs, or 6.4 GB at four
    // bytes a pair, far over the limit checked at the end.
    constexpr int kWords = 40000;
    json words = json::array(), segments = json::array();
    for (int i = 0; i < kWords; ++i) {
        // A word starts every 0.09 s and lasts 0.07 s, so words never overlap and the last one
        // ends at 3599.98, still inside the recording. 3600.0 keeps the division in floating
        // point.
        const double start = 3600.0 * i / kWords;
        words.push_back({{"word", "w"}, {"start", start}, {"end", start + 0.07}});
    }
    for (int j = 0; j < 360; ++j)
        segments.push_back({{"start", j * 10.0}, {"end", j * 10.0 + 10}, {"text", "x"}});
    fs::create_directories(media / "args");
    // The transcript is over a megabyte, too long for one command-line argument, so it goes
    // through a file. That file must lie directly in the directory named by MURMELIX_ARGS_DIR.
    write_file(media / "args/transcript",
               json{{"words", words}, {"segments", segments}, {"language", "en"}}.dump());
    const auto ran =
        run_script("diarization.py",
                   {"diarize_and_label", "@file:" + (media / "args/transcript").string(),
                    hour.string(), "null", "null", "false"},
                   {{"MURMELIX_ARGS_DIR", (media / "args").string()}});
    const json labelled = answer_of(ran);
    ASSERT_EQ(labelled["words"].size(), std::size_t(kWords));
    std::set<std::string> speakers;
    for (const auto& w : labelled["words"]) speakers.insert(w["speaker"]);
    EXPECT_EQ(speakers, (std::set<std::string>{"SPEAKER_00", "SPEAKER_01"}));
    // The largest child this test waited for (the script; ffmpeg's are smaller), in KiB.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // On Linux ru_maxrss is in KiB, so the bound is 1 GiB. The figure is the maximum over single
    // processes, not their sum, and it covers all children this test process has waited for, those
    // of earlier tests included.
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << usage.ru_maxrss << " KiB";
}

}  // namespace
