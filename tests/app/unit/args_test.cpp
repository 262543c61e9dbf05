// Reading command arguments: the exact error texts, null and missing optionals, raw bytes.
#include "app/commands/args.hpp"

#include <gtest/gtest.h>

namespace murmelix::app {
namespace {

using nlohmann::json;

// The result converts to the payload alternative that holds a parsed value; raw bytes have to be
// built as shell::RawBytes instead. Text that is not valid JSON makes json::parse throw, so a
// mistyped literal fails the test that uses it.
shell::Payload payload(std::string_view text) { return json::parse(text); }

// Two layers with different meanings: the outer one holds a value or an error text, the inner one
// says whether the argument was given. A successful read of an absent argument is therefore a
// value holding nullopt, not an error.
template <class T>
using Opt = std::expected<std::optional<T>, std::string>;

TEST(Args, RequiredText) {
    struct Case {
        shell::Payload payload;
        std::expected<std::string, std::string> expected;
    };
    // A missing key, an array payload and a null payload all give the same missing-key text. A
    // null under the key is different: the key is found, so the failure comes from reading its
    // type. The raw bytes spell a valid object and are still refused, because bytes are not parsed
    // for arguments.
    const std::vector<Case> cases = {
        {payload(R"({"path":"/w","extra":[1,2]})"), "/w"},
        {payload(R"({"other":"/w"})"),
         std::unexpected(
             "invalid args `path` for command `read_directory`: command read_directory missing "
             "required key path")},
        {payload("[\"/w\"]"),
         std::unexpected(
             "invalid args `path` for command `read_directory`: command read_directory missing "
             "required key path")},
        {payload("null"),
         std::unexpected(
             "invalid args `path` for command `read_directory`: command read_directory missing "
             "required key path")},
        {payload(R"({"path":null})"),
         std::unexpected("invalid args `path` for command `read_directory`: invalid type: null, "
                         "expected a string")},
        {payload(R"({"path":5})"),
         std::unexpected("invalid args `path` for command `read_directory`: invalid type: integer "
                         "`5`, expected a "
                         "string")},
        {shell::RawBytes{"{\"path\":\"/w\"}"},
         std::unexpected("invalid args `path` for command `read_directory`: command read_directory "
                         "expected a value "
                         "for key path but the IPC call used a bytes payload")},
    };
    // The index counts from zero in the failure message, so "case 4" is the member that is null.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Args args("read_directory", cases[i].payload);
        EXPECT_EQ(args.text("path"), cases[i].expected) << "case " << i;
    }
}

// The string "true" is not converted to a boolean, and the error quotes the value it found.
TEST(Args, FlagOfWrongTypeNamesTheReadersMessage) {
    shell::Payload p = payload(R"({"enabled":"true"})");
    Args args("set_align_setting", p);
    EXPECT_EQ(args.flag("enabled"),
              std::unexpected(std::string(
                  "invalid args `enabled` for command `set_align_setting`: invalid type: "
                  "string \"true\", expected a boolean")));
}

TEST(Args, OptionalsAreAbsentWhenMissingNullOrNoObject) {
    // Covers an empty object, a null member and three payloads that are no object. None of them is
    // an error for an optional argument.
    for (auto text : {R"({})", R"({"language":null})", "[1]", "null", "\"x\""}) {
        shell::Payload p = payload(text);
        Args args("transcribe_audio", p);
        EXPECT_EQ(args.optional_text("language"), Opt<std::string>(std::nullopt)) << text;
        EXPECT_EQ(args.optional_flag("useGpu"), Opt<bool>(std::nullopt)) << text;
        // The last argument is the upper bound, 4294967295, the largest 32-bit unsigned value,
        // while the result itself is 64 bits wide.
        EXPECT_EQ(args.optional_count("numSpeakers", "u32", 0xFFFFFFFFull),
                  Opt<std::uint64_t>(std::nullopt))
            << text;
        EXPECT_EQ(args.optional_f64("temperature"), Opt<double>(std::nullopt)) << text;
    }
    // The temperature is written as the integer 1 and must still read as the double 1.0.
    shell::Payload p =
        payload(R"({"language":"de","numSpeakers":3,"temperature":1,"useGpu":false})");
    Args args("x", p);
    EXPECT_EQ(args.optional_text("language"), Opt<std::string>("de"));
    EXPECT_EQ(args.optional_count("numSpeakers", "u32", 0xFFFFFFFFull), Opt<std::uint64_t>(3u));
    EXPECT_EQ(args.optional_f64("temperature"), Opt<double>(1.0));
    // A given false is a present value and must stay distinct from nullopt.
    EXPECT_EQ(args.optional_flag("useGpu"), Opt<bool>(false));
}

TEST(Args, OptionalOfWrongTypeOrRawBytesFails) {
    shell::Payload p = payload(R"({"language":7})");
    EXPECT_EQ(Args("transcribe_audio", p).optional_text("language"),
              std::unexpected(std::string(
                  "invalid args `language` for command `transcribe_audio`: invalid type: "
                  "integer `7`, expected a string")));
    // Raw bytes fail even for an optional argument, unlike an array or null payload, which only
    // makes it absent.
    shell::Payload raw = shell::RawBytes{"abc"};
    auto result = Args("list_ollama_models", raw).optional_text("baseUrl");
    // Has to stop the test here, since calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "invalid args `baseUrl` for command `list_ollama_models`: command list_ollama_models "
              "expected a value "
              "for key baseUrl but the IPC call used a bytes payload");
}

TEST(Args, CountOutOfRangeFails) {
    shell::Payload p = payload(R"({"wordsPerLine":-1})");
    auto result = Args("generate_srt", p).optional_count("wordsPerLine", "u32", 0xFFFFFFFFull);
    ASSERT_FALSE(result);
    // Only the start of the message is compared, so the reader's wording after "invalid " is left
    // open.
    EXPECT_TRUE(result.error().starts_with(
        "invalid args `wordsPerLine` for command `generate_srt`: invalid "))
        << result.error();
}

// Here null counts as given, in contrast to the optional readers; only a key that is not there
// fails.
TEST(Args, AnyTakesEveryPresentValueIncludingNull) {
    shell::Payload p = payload(R"({"keepSegments":null,"other":[[0,1]]})");
    Args args("export_stream_copy", p);
    EXPECT_EQ(args.any("keepSegments"), json(nullptr));
    EXPECT_EQ(args.any("other"), json::parse("[[0,1]]"));
    EXPECT_EQ(args.any("missing"),
              std::unexpected(
                  std::string("invalid args `missing` for command `export_stream_copy`: command "
                              "export_stream_copy missing required key missing")));
}

TEST(Args, ValueWrapsTheReadersReason) {
    shell::Payload p = payload(R"({"words":{}})");
    Args args("generate_srt", p);
    // This reader fails whatever it is handed, so the outcome shows whether it ran. The lambda
    // spells out its return type because otherwise it would be deduced as std::unexpected.
    std::function<std::expected<int, std::string>(const json&)> reader =
        [](const json&) -> std::expected<int, std::string> { return std::unexpected("bad shape"); };
    EXPECT_EQ(
        args.value<int>("words", reader),
        std::unexpected(std::string("invalid args `words` for command `generate_srt`: bad shape")));
    // The key is missing, so the reader must not be called: had it run, the result would be the
    // "bad shape" error instead of nullopt.
    EXPECT_EQ(args.optional_value<int>("style", reader), Opt<int>(std::nullopt));
}

}  // namespace
}  // namespace murmelix::app
