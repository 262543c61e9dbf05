/*
 * Sends transcription results and word lists through the readers and the writers and compares
 * whole texts and whole error messages, so a change of one character in either shows up. There are
 * two ways in: from text, where a refusal ends with the line and column reached, and from an
 * already parsed JSON value, where the same faults are reported without a position. Accepted input
 * is judged by writing the record out again, which pins member order, number form and the leaving
 * out of absent speakers. The tests share constant data and small row types but no changing state,
 * so they can run in any order.
 */
#include "jobs/records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace murmelix::jobs;
namespace json = murmelix::support::json;

// This text has to stay exactly as the writer would give it, because it is compared with its own
// rewriting: 0.0 may not be shortened to 0, nor the é escaped. It carries the awkward values
// together: the largest 64-bit id, a real of 1e300, an escaped quote and control character, and a
// speaker that is present, absent or empty.
const std::string kFull =
    R"({"words":[{"word":"Hi","start":0.0,"end":0.5,"confidence":0.9,"speaker":"A"},)"
    R"({"word":"th\"ere\u0001","start":0.5,"end":1.25,"confidence":1.0}],)"
    R"("segments":[{"id":18446744073709551615,"start":0.0,"end":1e300,"text":"Hi café",)"
    R"("words":[{"word":"Hi","start":0.0,"end":0.5,"confidence":0.9,"speaker":""}],"speaker":"SPEAKER_00"}],)"
    R"("language":"en"})";

TEST(Records, CompactTextInDeclaredOrderReadsAndWritesBackUnchanged) {
    for (const std::string& text :
         {std::string(R"({"words":[],"segments":[],"language":""})"), kFull}) {
        auto read = read_transcription_result(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(write_transcription_result(*read), text);
    }
    auto full = read_transcription_result(kFull);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->segments.at(0).id, 18446744073709551615u);
    EXPECT_EQ(full->words.at(1).word, "th\"ere\x01");
    EXPECT_EQ(full->words.at(0).speaker, "A");
    EXPECT_FALSE(full->words.at(1).speaker);
    EXPECT_EQ(full->segments.at(0).words.at(0).speaker, "");  // empty is present
}

// In the test of whole results, written is the complete output; in the test of single words it is
// one word, to which the check adds the list brackets.
struct Rewrite {
    std::string text;
    std::string written;
};

TEST(Records, ReadingNormalisesToTheWrittenForm) {
    const Rewrite cases[] = {
        // null speaker reads as absent and is left out
        {R"({"words":[{"word":"a","start":0,"end":1,"confidence":1,"speaker":null}],"segments":[{"id":0,"start":0,"end":1,"text":"a","words":[],"speaker":null}],"language":"en"})",
         R"({"words":[{"word":"a","start":0.0,"end":1.0,"confidence":1.0}],"segments":[{"id":0,"start":0.0,"end":1.0,"text":"a","words":[]}],"language":"en"})"},
        // unknown members of any type at any level are dropped; integers read as reals
        {R"({"x":{"deep":[1,{"a":null}],"s":"\ud83d\ude00"},"words":[{"word":"a","start":3,"end":2,"confidence":0.5,"extra":[true,-1.5e3]}],"segments":[{"id":1,"start":0,"end":2,"text":"a","words":[],"foo":"bar"}],"language":"en","more":false})",
         R"({"words":[{"word":"a","start":3.0,"end":2.0,"confidence":0.5}],"segments":[{"id":1,"start":0.0,"end":2.0,"text":"a","words":[]}],"language":"en"})"},
        // members in any order; names after escapes; white space around and inside
        {" {\"language\" : \"de\",\n\"segm\\u0065nts\":[ ], \"words\":[]}\n\n\t ",
         R"({"words":[],"segments":[],"language":"de"})"},
        // names are case-sensitive: "Words" is unknown
        {R"({"Words":5,"words":[],"segments":[],"language":"en"})",
         R"({"words":[],"segments":[],"language":"en"})"},
        // the array forms, speaker included
        {R"([[],[],"de"])", R"({"words":[],"segments":[],"language":"de"})"},
        {R"([[["w",1,2,0.5,null]],[[7,0,1,"t",[["v",0,1,1,"S"]],"S"]],"en"])",
         R"({"words":[{"word":"w","start":1.0,"end":2.0,"confidence":0.5}],"segments":[{"id":7,"start":0.0,"end":1.0,"text":"t","words":[{"word":"v","start":0.0,"end":1.0,"confidence":1.0,"speaker":"S"}],"speaker":"S"}],"language":"en"})"},
    };
    for (const auto& c : cases) {
        auto read = read_transcription_result(c.text);
        // A failed read holds no record, so the test has to stop here before the next line takes
        // the result apart.
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(write_transcription_result(*read), c.written);
    }
}

// The message is the full expected text: with a position when the input was read as text, without
// one when it came from a parsed value.
struct Refusal {
    std::string text;
    std::string message;
};

TEST(Records, RefusalsNameTheFailureAndWhereReadingStopped) {
    const Refusal cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"words":[],"segments":[]})", "missing field `language` at line 1 column 26"},
        {R"({"segments":[]})", "missing field `words` at line 1 column 15"},
        {R"({"words":[],"words":[]})", "duplicate field `words` at line 1 column 19"},
        {R"({"words":[],"segments":[],"language":"en"} {})",
         "trailing characters at line 1 column 44"},
        {R"({"words":[],"segments":[],"language":"en"}{"words":[]})",
         "trailing characters at line 1 column 43"},
        {R"([[],[]])",
         "invalid length 2, expected struct TranscriptionResult with 3 elements at line 1 column "
         "7"},
        {R"([[],[],"x",1])", "trailing characters at line 1 column 12"},
        {R"("x")",
         "invalid type: string \"x\", expected struct TranscriptionResult at line 1 column 3"},
        {R"(5)",
         "invalid type: integer `5`, expected struct TranscriptionResult at line 1 column 1"},
        {R"({"words":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
        {R"({"words":[],"segments":[true]})",
         "invalid type: boolean `true`, expected struct Segment at line 1 column 28"},
        {R"({"words":[{"word":"a","start":"x"}]})",
         "invalid type: string \"x\", expected f64 at line 1 column 33"},
        {R"({"words":[{"word":"a","confidence":1}]})", "missing field `start` at line 1 column 37"},
        {R"({"words":[{"word":"a","start":0,"end":1,"confidence":1,"speaker":5}]})",
         "invalid type: integer `5`, expected a string at line 1 column 66"},
        {R"({"words":[["a",0,1,1]]})",
         "invalid length 4, expected struct Word with 5 elements at line 1 column 21"},
        {R"({"segments":[{"id":3.0}]})",
         "invalid type: floating point `3.0`, expected u64 at line 1 column 22"},
        {R"({"segments":[{"id":-1}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {R"({"segments":[{"id":18446744073709551616}]})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 39"},
        {R"({"segments":[{"id":1e2}]})",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 22"},
        {R"({"language":"en","language":"de"})", "duplicate field `language` at line 1 column 27"},
        {"{\"words\":[],\n\"segments\":[],\n\"language\":nul}",
         "expected ident at line 3 column 15"},
        {R"({"words":[],"segments":[],"language":"en","x":[1,]})",
         "expected value at line 1 column 50"},
        {R"({"words":[],"segments":[],"language":"en",})", "trailing comma at line 1 column 43"},
        {R"({"words":[] "segments":[]})", "expected `,` or `}` at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto read = read_transcription_result(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.message) << c.text;
    }
}

// Words that are compact text in declared order but hold what only the general reading takes
// (escapes, exponents, long numbers) or refuses: read the same, refused at the same place.
TEST(Records, CompactWordsBeyondThePlainFormReadAndFailAsAnyOther) {
    // The plain word in front is always accepted, so the word under test has index 1. It starts at
    // column 57, from which the columns below follow: the value of start begins at 77, so the
    // second digit of 01 is at 78.
    const auto in_words = [](std::string word) {
        return R"({"words":[{"word":"x","start":0,"end":1,"confidence":1},)" + word +
               R"(],"segments":[],"language":"en"})";
    };
    // The values must not depend on how a number is spelled: 1e2 becomes 100.0 and 1.25E-1 becomes
    // 0.125, and minus zero keeps its sign. 123456789012345678 has more digits than a double can
    // hold and comes back as 1.2345678901234568e17.
    const Rewrite read_cases[] = {
        {R"({"word":"a\u00e9\n","start":1e2,"end":-0.0,"confidence":1.25E-1,"speaker":"S"})",
         R"({"word":"aé\n","start":100.0,"end":-0.0,"confidence":0.125,"speaker":"S"})"},
        {R"({"word":"a","start":12345678.5,"end":0.12345678,"confidence":123456789012345678})",
         R"({"word":"a","start":12345678.5,"end":0.12345678,"confidence":1.2345678901234568e17})"},
        {R"({"word":"café","start":1,"end":2,"confidence":1,"speaker":null})",
         R"({"word":"café","start":1.0,"end":2.0,"confidence":1.0})"},
    };
    for (const auto& c : read_cases) {
        auto read = read_transcription_result(in_words(c.text));
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        // The word is taken out of the result and written as a list of one, so the plain word in
        // front does not have to be repeated in each expected text.
        EXPECT_EQ(write_words({read->words.at(1)}), "[" + c.written + "]");
    }
    // A bad digit or a control character is reported at its own column, but the byte \xff, itself
    // at column 67, is reported at 68, the closing quote. A repeated speaker is refused even when
    // the second one is null.
    const Refusal refusals[] = {
        {R"({"word":"a","start":01,"end":2,"confidence":1})", "invalid number at line 1 column 78"},
        {R"({"word":"a","start":1.,"end":2,"confidence":1})", "invalid number at line 1 column 79"},
        {R"({"word":"a","start":-,"end":2,"confidence":1})", "invalid number at line 1 column 78"},
        {"{\"word\":\"a\x01\",\"start\":1,\"end\":2,\"confidence\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 67"},
        {"{\"word\":\"a\xff\",\"start\":1,\"end\":2,\"confidence\":1}",
         "invalid unicode code point at line 1 column 68"},
        {R"({"word":"a","start":1,"end":2,"confidence":1,"word":"b"})",
         "duplicate field `word` at line 1 column 107"},
        {R"({"word":"a","start":1,"end":2,"confidence":1,"speaker":"S","speaker":null})",
         "duplicate field `speaker` at line 1 column 124"},
        {R"({"word":"a","start":1,"end":2})", "missing field `confidence` at line 1 column 86"},
        {R"({"word":"a","start":1,"end":2,"confidence":1,"speaker":5})",
         "invalid type: integer `5`, expected a string at line 1 column 112"},
    };
    for (const auto& c : refusals) {
        auto read = read_transcription_result(in_words(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.message) << c.text;
    }
    // A word cut off at the end of the text, where fewer than eight bytes remain.
    for (const std::string& cut : {std::string(R"({"words":[{"word":"ab)"),
                                   std::string(R"({"words":[{"word":"a","start":1.2)")}) {
        auto read = read_transcription_result(cut);
        ASSERT_FALSE(read);
        // The first text ends inside a string and the second inside an object, and the last
        // character tells them apart. Both are a single line read to its end, so the column equals
        // the length: 21 for the first, 33 for the second.
        EXPECT_EQ(read.error(), (cut.back() == 'b' ? "EOF while parsing a string"
                                                   : "EOF while parsing an object") +
                                    std::string(" at line 1 column ") + std::to_string(cut.size()));
    }
}

TEST(Records, DeepUnknownMembersAreReadOverWithoutLimit) {
    // With 100000 open brackets, a reader that called itself once per level could run out of
    // stack, so the unknown member has to be skipped without recursion that grows with the input.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto read = read_transcription_result(R"({"x":)" + deep +
                                          R"(,"words":[],"segments":[],"language":"en"})");
    ASSERT_TRUE(read) << read.error();
}

TEST(Records, FromCommandArgumentValuesWithoutPositions) {
    // The rows must be well-formed JSON, since they are parsed first and the refusal has to come
    // from the step that turns the value into a record. Broken text would already stop at the
    // check on the parse.
    const Refusal cases[] = {
        {R"({"words":[],"segments":[]})", "missing field `language`"},
        {R"({"words":[{"word":"a","start":"x","end":1,"confidence":1}],"segments":[],"language":"en"})",
         "invalid type: string \"x\", expected f64"},
        {R"({"words":[],"segments":[{"id":-1,"start":0,"end":1,"text":"","words":[]}],"language":"en"})",
         "invalid value: integer `-1`, expected u64"},
        {R"([[],[]])", "invalid length 2, expected struct TranscriptionResult with 3 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct TranscriptionResult"},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        auto read = transcription_result_from_value(*value);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.message);
    }
    auto value = json::parse(kFull);
    ASSERT_TRUE(value);
    auto from_value = transcription_result_from_value(*value);
    ASSERT_TRUE(from_value) << from_value.error();
    // Both ways in must lead to equal records. As the id in kFull is the largest 64-bit integer,
    // this also demands that the parsed value keeps it exactly and does not hold it as a double.
    EXPECT_EQ(*from_value, *read_transcription_result(kFull));
}

TEST(Records, WordListsFromValuesAndWrittenAlone) {
    EXPECT_EQ(words_from_value(json::Value::object()).error(),
              "invalid type: map, expected a sequence");
    // From a value, an array that is too long is refused by its full length, here 6 for a word of
    // five; the text reader stops at the first surplus element and calls it trailing characters.
    EXPECT_EQ(words_from_value(*json::parse(R"([["a",0,1,1,null,5]])")).error(),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(words_from_value(*json::parse(R"([{"word":"a"}])")).error(), "missing field `start`");
    // One list may mix the two forms of a word, an object and an array; the writer gives both back
    // as objects and drops the null speaker.
    auto words = words_from_value(*json::parse(
        R"([{"word":"a","start":0,"end":1,"confidence":0.5,"speaker":null},["b",1,2,1,"S"]])"));
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(
        write_words(*words),
        R"([{"word":"a","start":0.0,"end":1.0,"confidence":0.5},{"word":"b","start":1.0,"end":2.0,"confidence":1.0,"speaker":"S"}])");
    EXPECT_EQ(write_words({}), "[]");
}

}  // namespace
