// Arguments read from a request body as the channel keeps it (checked text, members found by
// key, transcripts read straight from their text): each outcome is the exact answer, and the
// same as when the body is first parsed whole into a generic value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/args.hpp"
#include "jobs/records.hpp"
#include "shell/web/ipc_channel.hpp"
#include "support/json/json.hpp"

namespace murmelix::app {
namespace {

namespace json = support::json;

// Selects which reader a case goes through, so that one table can cover typed records, plain text
// and generic values.
enum class Read { Words, Transcript, Text, Any };

// What the call would be answered with: the payload's error, the argument error, or the value
// read, written back.
std::string outcome(const shell::Payload& payload, std::string_view command, std::string_view key,
                    Read read) {
    const Args args(command, payload);
    // Folds success and failure into one string that a table can compare. The "ok " in front keeps
    // a value apart from an error with the same text, and write runs only on success because a
    // failed result has nothing to dereference.
    const auto answer = [](const auto& result, auto write) -> std::string {
        return result ? "ok " + write(*result) : result.error();
    };
    switch (read) {
        // The converter turns the argument into words and the writer turns them back into text, so
        // the comparison covers every field that is written.
        case Read::Words:
            return answer(args.value<std::vector<jobs::Word>>(key, jobs::words_from_argument),
                          jobs::write_words);
        case Read::Transcript:
            return answer(args.value<jobs::TranscriptionResult>(
                              key, jobs::transcription_result_from_argument),
                          jobs::write_transcription_result);
        case Read::Text:
            return answer(args.text(key), [](const std::string& s) { return s; });
        // Leaves the switch for the return below it, which also gives the function a result on
        // every path.
        case Read::Any:
            break;
    }
    return answer(args.any(key), [](const json::Value& v) { return json::write(v); });
}

std::string from_body(std::string_view type, const std::string& body, std::string_view command,
                      std::string_view key, Read read) {
    // A body that cannot become a payload is answered with the payload's own error. No Args is
    // built then, so the text carries no "invalid args" prefix.
    auto payload = shell::read_payload(type, body);
    if (!payload) return payload.error();
    return outcome(*payload, command, key, read);
}

// The body is an owned string because many are joined from pieces at run time; command and key are
// views and must point at text that outlives the case, such as literals.
struct Case {
    std::string body;
    std::string_view command;
    std::string_view key;
    Read read;
    std::string expected;
};

// The same word before and after a round trip: times and confidence are given as integers and
// written back as doubles, so 0 becomes 0.0. The speaker is left out of the output when it is
// missing or null.
const std::string kWord = R"({"word":"a","start":0,"end":1,"confidence":1})";
const std::string kWordText = R"({"word":"a","start":0.0,"end":1.0,"confidence":1.0})";
// Has no numbers to be rewritten, so the same text serves as the argument and as the expected
// output.
const std::string kEmpty = R"({"words":[],"segments":[],"language":"en"})";

// Puts the fixed prefix before a reason: "missing field `start`" becomes "invalid args `words` for
// command `generate_srt`: missing field `start`".
std::string srt_error(std::string_view reason) {
    return "invalid args `words` for command `generate_srt`: " + std::string(reason);
}
// Takes the key as well, because this command has more than one argument in the table.
std::string diarize_error(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) +
           "` for command `diarize_and_label`: " + std::string(reason);
}

TEST(BodyArgs, EachOutcomeIsTheAnswerAndTheSameAsFromTheGenericValue) {
    // A word may also be a list in the order word, start, end, confidence, speaker: five elements
    // are read, while six and three are refused with their length. With "word":5 and "start":"x"
    // together, the keys are taken as confidence, end, start, word, so start is reported although
    // word stands first in the body. In the last case the object, the list and 200 brackets make
    // 202 levels; the first word is then a list whose first element is again a list where its text
    // should be.
    const std::vector<Case> cases = {
        // Read as given, compact or not, members in any order.
        {R"({"words":[)" + kWord + "]}", "generate_srt", "words", Read::Words,
         "ok [" + kWordText + "]"},
        {R"( { "words" : [ { "confidence" : 1 , "end" : 1, "start": 0, "word": "a", "speaker": null } ] } )",
         "generate_srt", "words", Read::Words, "ok [" + kWordText + "]"},
        {R"({"words":[["a",0,1,1,"S"]]})", "generate_srt", "words", Read::Words,
         R"(ok [{"word":"a","start":0.0,"end":1.0,"confidence":1.0,"speaker":"S"}])"},
        {R"({"transcriptionResult":)" + kEmpty + R"(,"audioPath":"/a.wav"})", "diarize_and_label",
         "transcriptionResult", Read::Transcript, "ok " + kEmpty},
        // A member given twice keeps its last value, a typed one and a generic one alike, at
        // the top and inside a record.
        {R"({"words":5,"words":[)" + kWord + "]}", "generate_srt", "words", Read::Words,
         "ok [" + kWordText + "]"},
        {R"({"words":[)" + kWord + R"(],"words":null})", "generate_srt", "words", Read::Words,
         srt_error("invalid type: null, expected a sequence")},
        {R"({"audioPath":"/first.wav","audioPath":"/last.wav"})", "diarize_and_label", "audioPath",
         Read::Text, "ok /last.wav"},
        {R"({"keepSegments":[[0,1]],"keepSegments":{"a":1,"a":2}})", "export_stream_copy",
         "keepSegments", Read::Any, R"(ok {"a":2})"},
        {R"({"words":[{"word":"a","word":"b","start":0,"end":1,"confidence":1}]})", "generate_srt",
         "words", Read::Words, R"(ok [{"word":"b","start":0.0,"end":1.0,"confidence":1.0}])"},
        {R"({"transcriptionResult":{"words":[1],"segments":[],"language":"en","words":[]}})",
         "diarize_and_label", "transcriptionResult", Read::Transcript, "ok " + kEmpty},
        // A bad word inside the list; of two bad members, the first in key order is named.
        {R"({"words":[)" + kWord + R"(,{"word":"b","start":"x","end":1,"confidence":1}]})",
         "generate_srt", "words", Read::Words,
         srt_error("invalid type: string \"x\", expected f64")},
        {R"({"words":[{"word":5,"start":"x","end":1,"confidence":1}]})", "generate_srt", "words",
         Read::Words, srt_error("invalid type: string \"x\", expected f64")},
        {R"({"words":[{"word":"a","end":1}]})", "generate_srt", "words", Read::Words,
         srt_error("missing field `start`")},
        {R"({"words":[["a",0,1,1,null,5]]})", "generate_srt", "words", Read::Words,
         srt_error("invalid length 6, expected fewer elements in array")},
        {R"({"words":[["a",0,1]]})", "generate_srt", "words", Read::Words,
         srt_error("invalid length 3, expected struct Word with 5 elements")},
        {R"({"words":["a"]})", "generate_srt", "words", Read::Words,
         srt_error("invalid type: string \"a\", expected struct Word")},
        {R"({"transcriptionResult":{"words":[],"segments":[{"id":-1}],"language":"en"}})",
         "diarize_and_label", "transcriptionResult", Read::Transcript,
         diarize_error("transcriptionResult", "invalid value: integer `-1`, expected u64")},
        {R"({"transcriptionResult":{"words":[],"segments":[]}})", "diarize_and_label",
         "transcriptionResult", Read::Transcript,
         diarize_error("transcriptionResult", "missing field `language`")},
        // `words` null, missing, or no list.
        {R"({"words":null})", "generate_srt", "words", Read::Words,
         srt_error("invalid type: null, expected a sequence")},
        {R"({"deletedIndices":[]})", "generate_srt", "words", Read::Words,
         srt_error("command generate_srt missing required key words")},
        {R"([[]])", "generate_srt", "words", Read::Words,
         srt_error("command generate_srt missing required key words")},
        {R"({"words":{}})", "generate_srt", "words", Read::Words,
         srt_error("invalid type: map, expected a sequence")},
        {R"({"words":"[]"})", "generate_srt", "words", Read::Words,
         srt_error("invalid type: string \"[]\", expected a sequence")},
        {R"({"transcriptionResult":[[],[]]})", "diarize_and_label", "transcriptionResult",
         Read::Transcript,
         diarize_error("transcriptionResult",
                       "invalid length 2, expected struct TranscriptionResult with 3 elements")},
        {R"({"audioPath":"/a.wav"})", "diarize_and_label", "transcriptionResult", Read::Transcript,
         diarize_error("transcriptionResult",
                       "command diarize_and_label missing required key transcriptionResult")},
        // Nested deeper than the project's reader goes, within the channel's limit: read from
        // the generic value.
        {R"({"words":[)" + std::string(200, '[') + std::string(200, ']') + "]}", "generate_srt",
         "words", Read::Words, srt_error("invalid type: sequence, expected a string")},
    };
    // Each body runs twice against one expected string: once through the channel's own reading and
    // once from a value parsed whole. A change to only one of the two routes shows up as a failure
    // of that line.
    for (const auto& c : cases) {
        EXPECT_EQ(from_body("application/json", c.body, c.command, c.key, c.read), c.expected)
            << c.body;
        // A failed parse is replaced by the other library's result before the value is
        // dereferenced. That second parse throws on bad JSON, so every body in this table has to
        // be well formed.
        auto value = json::parse(c.body);
        if (!value) value = nlohmann::json::parse(c.body);  // beyond the project's depth
        EXPECT_EQ(outcome(shell::Payload(*value), c.command, c.key, c.read), c.expected) << c.body;
    }
}

TEST(BodyArgs, PayloadFailuresAreAnsweredBeforeAnyArgument) {
    // With the enclosing object this reaches 601 levels, past the limit of 512. The list under
    // "words" comes first and is fine, yet the whole body is refused.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // The columns count characters of the body from 1. In the first case the opening takes 10, the
    // word 45 and the comma 1, which puts the stray bracket at 57. In the second the raw literal
    // keeps the escape as six characters, and the closing quote after it is at 26. The last case
    // gets past the payload stage: its body is kept as bytes, so the error comes from reading the
    // argument and carries the argument prefix.
    const struct {
        std::string_view type;
        std::string body;
        std::string expected;
    } cases[] = {
        {"application/json", R"({"words":[)" + kWord + ",]}",
         "invalid JSON payload: [json.exception.parse_error.101] parse error at line 1, column "
         "57: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
         "literal"},
        {"application/json", R"({"words":[{"word":"\ud800"}]})",
         "invalid JSON payload: [json.exception.parse_error.101] parse error at line 1, column "
         "26: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
         "followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        {"application/json", R"({"words":[],"other":)" + deep + "}",
         "invalid JSON payload: nested deeper than 512 levels"},
        {"application/octet-stream", R"({"words":[]})",
         srt_error("command generate_srt expected a value for key words but the IPC call used a "
                   "bytes payload")},
    };
    // Only the body route is run, since the first two bodies cannot be parsed into a generic value
    // to compare with.
    for (const auto& c : cases)
        EXPECT_EQ(from_body(c.type, c.body, "generate_srt", "words", Read::Words), c.expected)
            << c.body;
}

}  // namespace
}  // namespace murmelix::app
