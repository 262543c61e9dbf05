// Caption generation and saving, AI completion and the Ollama model list through the command
// table, against recording stand-ins of their scripts: the arguments and environment each
// script gets, the argument errors that start no script, and how the answer becomes the reply.
#include <algorithm>

#include "fixtures/jobs/editing_calls.hpp"

namespace murmelix::testing {
namespace {

// Adds nothing to EditingCalls; the derived class only gives these tests a suite name of their
// own. The tests here mostly fill a table of cases and hand it to expect_args for what goes to the
// script, or to expect_answers for what comes back from it.
class TextJobs : public EditingCalls {};

// The times and the confidence are sums of powers of two (0.5, 1.25, 0.75), so they have an exact
// binary form and print with the same few digits they were read from.
const json kWords = json::parse(R"([{"word":"Hi","start":0.5,"end":1.25,"confidence":0.75}])");
// The expected argument is written out instead of dumped from kWords, because the comparison is on
// text: the members must come in the order word, start, end, confidence, without spaces, however
// the json type orders them itself.
const std::string kWordsText = R"([{"word":"Hi","start":0.5,"end":1.25,"confidence":0.75}])";

// The argument cases shared by the three generation commands; `tail` follows words per line.
std::vector<ArgCase> caption_cases(const std::string& cmd, const json& base,
                                   const std::vector<std::string>& tail) {
    // Builds the expected argument list. With cmd "generate_ass" and tail {"null"}, argv("[]",
    // "null", "8") gives generate_ass, [], null, 8, null. It holds cmd and tail by reference,
    // which is enough since it is used only while this function runs.
    const auto argv = [&](std::string words, std::string deleted, std::string per_line) {
        std::vector<std::string> v{cmd, std::move(words), std::move(deleted), std::move(per_line)};
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // A row holds a name, the payload and the expected arguments; a rejected payload has an empty
    // list and an error instead. An absent value and null mean the same: "null" for
    // deletedIndices, 8 for wordsPerLine. An empty set stays "[]" and a zero stays 0, so neither
    // falls back to the default. Integers are read strictly: 3.0 is refused although it is whole.
    // The row for missing words starts from an empty object, since base already holds them.
    return {
        {"defaults", base, argv(kWordsText, "null", "8")},
        {"nulls", with(base, {{"deletedIndices", nullptr}, {"wordsPerLine", nullptr}}),
         argv(kWordsText, "null", "8")},
        {"no words", with(base, {{"words", json::array()}}), argv("[]", "null", "8")},
        {"empty set", with(base, {{"deletedIndices", json::array()}}), argv(kWordsText, "[]", "8")},
        {"one deleted", with(base, {{"deletedIndices", {0}}}), argv(kWordsText, "[0]", "8")},
        {"zero per line", with(base, {{"wordsPerLine", 0}}), argv(kWordsText, "null", "0")},
        {"twelve per line", with(base, {{"wordsPerLine", 12}}), argv(kWordsText, "null", "12")},
        {"fraction per line",
         with(base, {{"wordsPerLine", 2.5}}),
         {},
         arg_error(cmd, "wordsPerLine", "invalid type: floating point `2.5`, expected u64")},
        {"whole float per line",
         with(base, {{"wordsPerLine", 3.0}}),
         {},
         arg_error(cmd, "wordsPerLine", "invalid type: floating point `3.0`, expected u64")},
        {"negative per line",
         with(base, {{"wordsPerLine", -1}}),
         {},
         arg_error(cmd, "wordsPerLine", "invalid value: integer `-1`, expected u64")},
        {"negative index",
         with(base, {{"deletedIndices", {-1}}}),
         {},
         arg_error(cmd, "deletedIndices", "invalid value: integer `-1`, expected u64")},
        {"float index",
         with(base, {{"deletedIndices", {3.0}}}),
         {},
         arg_error(cmd, "deletedIndices", "invalid type: floating point `3.0`, expected u64")},
        {"index not a number",
         with(base, {{"deletedIndices", {"1"}}}),
         {},
         arg_error(cmd, "deletedIndices", "invalid type: string \"1\", expected u64")},
        {"set not a list",
         with(base, {{"deletedIndices", 3}}),
         {},
         arg_error(cmd, "deletedIndices", "invalid type: integer `3`, expected a sequence")},
        {"words null",
         with(base, {{"words", nullptr}}),
         {},
         arg_error(cmd, "words", "invalid type: null, expected a sequence")},
        {"words missing", json::object(), {}, missing(cmd, "words")},
        {"word without times",
         with(base, {{"words", json::parse(R"([{"word":"a"}])")}}),
         {},
         arg_error(cmd, "words", "missing field `start`")},
    };
}

// Both commands run the same script and differ only in the first argument, so a single table,
// built anew for either name, covers them.
TEST_F(TextJobs, GenerateSrtAndVttArguments) {
    const json base = {{"words", kWords}};
    for (const std::string cmd : {"generate_srt", "generate_vtt"}) {
        auto cases = caption_cases(cmd, base, {});
        // A style sent to these two formats is dropped without an error: the list ends after words
        // per line, while generate_ass has a fifth argument there.
        cases.push_back({"a style is not passed",
                         with(base, {{"style", {{"bold", true}}}}),
                         {cmd, kWordsText, "null", "8"}});
        // In the raw string, \n is a JSON escape, not a line break. The content is decoded from
        // the script's output and encoded again for the reply, which is why the expected text has
        // its own quotes and escape.
        expect_args(cmd, "caption_generator.py", cases, R"({"content":"1\n"})", "\"1\\n\"");
    }
}

TEST_F(TextJobs, GenerateAssArgumentsWithStyle) {
    const std::string cmd = "generate_ass";
    const json base = {{"words", kWords}};
    // The tail "null" is the style argument when the payload has no style. It is still passed, so
    // this command has five arguments in the shared cases too.
    auto cases = caption_cases(cmd, base, {"null"});
    // Expected arguments when only the style differs. The style is compared as text, so the order
    // and the spacing of its members count.
    const auto styled = [&](const char* style) {
        return std::vector<std::string>{cmd, kWordsText, "null", "8", style};
    };
    // The style is rebuilt, not copied: its members come out as font_name, font_size, font_color,
    // bold whatever order they came in, null members are left out and unknown ones dropped. An
    // array is read by position, so ["Sans",24,null,false] becomes name, size and bold, with false
    // kept because only null counts as absent. The array needs all four places, so three are
    // refused even though the fourth could have been null. The size is limited to 32 bits:
    // 4294967295 passes, one more does not.
    const std::vector<ArgCase> styles = {
        {"empty style", with(base, {{"style", json::object()}}), styled("{}")},
        {"null member absent", with(base, json::parse(R"({"style":{"bold":null,"font_size":20}})")),
         styled(R"({"font_size":20})")},
        {"unknown member ignored",
         with(base, json::parse(R"({"style":{"font_size":20,"italic":true}})")),
         styled(R"({"font_size":20})")},
        {"all members in order",
         with(
             base,
             json::parse(
                 R"({"style":{"bold":true,"font_color":"&H00FFFFFF","font_size":24,"font_name":"Sans \"x\""}})")),
         styled(
             R"({"font_name":"Sans \"x\"","font_size":24,"font_color":"&H00FFFFFF","bold":true})")},
        {"style as array", with(base, json::parse(R"({"style":["Sans",24,null,false]})")),
         styled(R"({"font_name":"Sans","font_size":24,"bold":false})")},
        {"largest size", with(base, json::parse(R"({"style":{"font_size":4294967295}})")),
         styled(R"({"font_size":4294967295})")},
        {"size too large",
         with(base, json::parse(R"({"style":{"font_size":4294967296}})")),
         {},
         arg_error(cmd, "style", "invalid value: integer `4294967296`, expected u32")},
        {"size with fraction",
         with(base, json::parse(R"({"style":{"font_size":24.0}})")),
         {},
         arg_error(cmd, "style", "invalid type: floating point `24.0`, expected u32")},
        {"negative size",
         with(base, json::parse(R"({"style":{"font_size":-1}})")),
         {},
         arg_error(cmd, "style", "invalid value: integer `-1`, expected u32")},
        {"bold not a flag",
         with(base, json::parse(R"({"style":{"bold":"yes"}})")),
         {},
         arg_error(cmd, "style", "invalid type: string \"yes\", expected a boolean")},
        {"name not text",
         with(base, json::parse(R"({"style":{"font_name":1}})")),
         {},
         arg_error(cmd, "style", "invalid type: integer `1`, expected a string")},
        {"short array",
         with(base, json::parse(R"({"style":["Sans",24,null]})")),
         {},
         arg_error(cmd, "style", "invalid length 3, expected struct CaptionStyle with 4 elements")},
        {"style a string",
         with(base, {{"style", "bold"}}),
         {},
         arg_error(cmd, "style", "invalid type: string \"bold\", expected struct CaptionStyle")},
    };
    // The style rows join the shared ones, so all of them run against the same script answer and
    // expected reply.
    cases.insert(cases.end(), styles.begin(), styles.end());
    expect_args(cmd, "caption_generator.py", cases, R"({"content":"[Script Info]"})",
                "\"[Script Info]\"");
}

TEST_F(TextJobs, DeletedIndexGivenTwiceCountsOnce) {
    // Index 3 lies beyond the single word in kWords and still reaches the script: repeated indices
    // are merged, but their range is not checked against the words.
    auto got = run("generate_srt", {{"words", kWords}, {"deletedIndices", {3, 1, 3}}});
    // An ASSERT, because the next line dereferences got.call; going on without a recorded call
    // would be undefined.
    ASSERT_TRUE(got.call);
    // Position 2 follows the command and the words. The argument is itself JSON text inside the
    // recorded JSON, so it is parsed a second time.
    auto deleted = json::parse((*got.call)["argv"][2].get<std::string>());
    ASSERT_TRUE(deleted.is_array());
    std::vector<std::uint64_t> members = deleted;
    std::ranges::sort(members);  // the order is not defined
    // The payload 3, 1, 3 must leave two members. The comparison is of sorted lists, so a
    // surviving second 3 would show up as an extra element.
    EXPECT_EQ(members, (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(TextJobs, CaptionAnswersTheContentMember) {
    // Strict about syntax, lenient about shape. A content that is missing, null or not a string,
    // or an answer that is no object, gives an empty string rather than an error. Output that is
    // not one JSON value fails: in "{} {}" the second brace pair starts at column 4, the position
    // named in the message.
    expect_answers(
        "generate_vtt", {{"words", kWords}},
        {
            {R"({"content":"WEBVTT\n\n00:00.500 --> 00:01.250\nHi\n"})",
             R"("WEBVTT\n\n00:00.500 --> 00:01.250\nHi\n")"},
            {R"({"content":5})", "\"\""},
            {R"({"content":null})", "\"\""},
            {R"({"text":"x"})", "\"\""},
            {R"("WEBVTT")", "\"\""},
            {"{} {}", failed("Failed to parse JSON: trailing characters at line 1 column 4")},
        });
}

TEST_F(TextJobs, SaveCaptionsArgumentsAndAnswer) {
    const std::string cmd = "save_captions";
    // Line breaks, double quotes and an apostrophe must arrive as they are. The text is one entry
    // of an argument list, so no quoting or escaping may be added to it.
    const std::string content = "1\n00:00:00,500 --> 00:00:01,250\n\"Hi\" it's me\n";
    // Empty strings are valid and passed on as empty arguments, so the list keeps its three
    // places. Only a missing or null value is refused before the script starts.
    const std::vector<ArgCase> cases = {
        {"content unchanged",
         {{"content", content}, {"outputPath", "/c/out.srt"}},
         {cmd, content, "/c/out.srt"}},
        {"empty texts", {{"content", ""}, {"outputPath", ""}}, {cmd, "", ""}},
        {"no path", {{"content", content}}, {}, missing(cmd, "outputPath")},
        {"null content",
         {{"content", nullptr}, {"outputPath", "/o"}},
         {},
         arg_error(cmd, "content", "invalid type: null, expected a string")},
    };
    expect_args(cmd, "caption_generator.py", cases, R"({"output_path":"/c/out.srt"})",
                "\"/c/out.srt\"");
    // The reply is taken from output_path, not from content as for the generation commands, so an
    // answer with only content gives an empty string. So does an array.
    expect_answers(cmd, {{"content", "x"}, {"outputPath", "/o"}},
                   {{R"({"content":"/o"})", "\"\""}, {"[]", "\"\""}});
}

TEST_F(TextJobs, AiCompleteArguments) {
    const std::string cmd = "ai_complete";
    const json base = {{"prompt", "Summarise \"this\"\nplease"}, {"provider", "openai"}};
    // Covers the four optional values; prompt and provider stay those of base. The prompt's quotes
    // and line break are expected unchanged.
    const auto argv = [&](std::string model, std::string url, std::string system,
                          std::string temperature) {
        // The first argument is "complete", not the name of the command as in the caption calls.
        // Renaming the command would therefore not change what the script is asked to do.
        return std::vector<std::string>{
            "complete", "Summarise \"this\"\nplease", "openai", model, url, system, temperature};
    };
    // Absent and null values are passed as the text "null", so a model really named "null" looks
    // the same to the script; an empty string stays distinct. The temperature defaults to 0.3 and
    // is printed in plain decimals without an exponent: 1e-7 becomes 0.0000001, 1e21 a one with 21
    // zeros, and 1.0 just 1. The apiKey does not show up among the arguments, yet its type is
    // checked like the others, so a number there stops the call.
    const std::vector<ArgCase> cases = {
        {"only prompt and provider", base, argv("null", "null", "null", "0.3")},
        {"nulls",
         with(base, {{"model", nullptr},
                     {"baseUrl", nullptr},
                     {"systemPrompt", nullptr},
                     {"temperature", nullptr}}),
         argv("null", "null", "null", "0.3")},
        {"all given",
         with(base, {{"model", "gpt-x"},
                     {"baseUrl", "http://127.0.0.1:9/v1"},
                     {"systemPrompt", "Be brief."},
                     {"temperature", 0.7}}),
         argv("gpt-x", "http://127.0.0.1:9/v1", "Be brief.", "0.7")},
        {"empty texts", with(base, {{"model", ""}, {"baseUrl", ""}, {"systemPrompt", ""}}),
         argv("", "", "", "0.3")},
        {"model spelled null", with(base, {{"model", "null"}}),
         argv("null", "null", "null", "0.3")},
        {"whole temperature", with(base, json::parse(R"({"temperature":1})")),
         argv("null", "null", "null", "1")},
        {"whole float temperature", with(base, json::parse(R"({"temperature":1.0})")),
         argv("null", "null", "null", "1")},
        {"negative temperature", with(base, json::parse(R"({"temperature":-0.5})")),
         argv("null", "null", "null", "-0.5")},
        {"tiny temperature", with(base, json::parse(R"({"temperature":1e-7})")),
         argv("null", "null", "null", "0.0000001")},
        {"large temperature", with(base, json::parse(R"({"temperature":1e21})")),
         argv("null", "null", "null", "1000000000000000000000")},
        {"key is no argument", with(base, {{"apiKey", "sk-secret"}}),
         argv("null", "null", "null", "0.3")},
        {"temperature text",
         with(base, {{"temperature", "warm"}}),
         {},
         arg_error(cmd, "temperature", "invalid type: string \"warm\", expected f64")},
        {"prompt a number",
         {{"prompt", 5}, {"provider", "openai"}},
         {},
         arg_error(cmd, "prompt", "invalid type: integer `5`, expected a string")},
        {"no provider", {{"prompt", "p"}}, {}, missing(cmd, "provider")},
        {"key a number",
         with(base, {{"apiKey", 5}}),
         {},
         arg_error(cmd, "apiKey", "invalid type: integer `5`, expected a string")},
    };
    expect_args(cmd, "ai_provider.py", cases, R"({"response":"Done."})", "\"Done.\"");
    // An answer without a text under response, even one that reports an error, becomes an empty
    // string as long as the script succeeds. In the last row the 1 and the text after it describe
    // a failed run: its error text becomes the reply, although the output "{}" would have parsed.
    expect_answers(cmd, base,
                   {
                       {R"({"error":"quota"})", "\"\""},
                       {R"({"response":["a"]})", "\"\""},
                       {"{}", failed("Python script failed: HTTP Error 401: Unauthorized\n"), 1,
                        "HTTP Error 401: Unauthorized\n"},
                   });
}

TEST_F(TextJobs, ApiKeyReachesOnlyTheChildsEnvironment) {
    const json base = {{"prompt", "p"}, {"provider", "anthropic"}};
    // Both sides of a case can be unset: program_key as a null pointer, child_key as a JSON null.
    // An empty string means set but empty in either.
    struct Case {
        const char* name;
        json payload;
        const char* program_key;  // AI_API_KEY of the program itself; nullptr: unset
        json child_key;           // what the child sees
    };
    // Without a key in the payload the child sees the program's own variable. A given key takes
    // precedence, and an empty given key still counts as given: the child sees an empty variable,
    // not an unset one.
    const Case cases[] = {
        {"no key anywhere", base, nullptr, nullptr},
        {"given key", with(base, {{"apiKey", "sk-given"}}), nullptr, "sk-given"},
        {"empty key", with(base, {{"apiKey", ""}}), nullptr, ""},
        {"program's key inherited", base, "sk-program", "sk-program"},
        {"given key wins", with(base, {{"apiKey", "sk-given"}}), "sk-program", "sk-given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set or removed in every round. Otherwise the value of an earlier round,
        // or one from the shell that started the tests, would reach the child and break the first
        // three cases.
        if (c.program_key)
            ::setenv("AI_API_KEY", c.program_key, 1);
        else
            ::unsetenv("AI_API_KEY");
        auto got = run("ai_complete", c.payload, R"({"response":"ok"})");
        ASSERT_TRUE(got.call);
        // A missing variable compares as JSON null, so the case with no key and the case with an
        // empty key cannot be mistaken for each other.
        EXPECT_EQ((*got.call)["env"]["AI_API_KEY"], c.child_key);
        // Arguments of a running process can be listed by other users on many systems, so the key
        // must not be part of any of them, not even inside a longer text.
        for (const auto& arg : (*got.call)["argv"])
            EXPECT_EQ(arg.get<std::string>().find("sk-given"), std::string::npos);
        const char* own = std::getenv("AI_API_KEY");  // the program's own environment is untouched
        // The placeholder stands for an unset variable on both sides, since a std::string must not
        // be built from a null pointer.
        EXPECT_EQ(own ? std::string(own) : "<unset>", c.program_key ? c.program_key : "<unset>");
    }
}

TEST_F(TextJobs, ListOllamaModelsArgumentsAndAnswer) {
    const std::string cmd = "list_ollama_models";
    // Only an absent or null address gets the default. An empty one is passed on empty, and a
    // trailing slash is neither cut nor added.
    const std::vector<ArgCase> cases = {
        {"default address", json::object(), {cmd, "http://localhost:11434"}},
        {"null address", {{"baseUrl", nullptr}}, {cmd, "http://localhost:11434"}},
        {"empty address", {{"baseUrl", ""}}, {cmd, ""}},
        {"own address", {{"baseUrl", "http://127.0.0.1:5/"}}, {cmd, "http://127.0.0.1:5/"}},
        {"address a number",
         {{"baseUrl", 5}},
         {},
         arg_error(cmd, "baseUrl", "invalid type: integer `5`, expected a string")},
    };
    expect_args(cmd, "ai_provider.py", cases, R"({"models":["llama3:8b"]})", R"(["llama3:8b"])");
    // Entries that are not strings are skipped and the rest keep their order, so
    // ["a",1,null,"b",{"name":"c"}] gives a and b. A missing or misshapen list gives an empty one.
    // The output "{}" appears twice on purpose: it means no models when the script succeeds, but
    // an error when it exits with 1.
    expect_answers(
        cmd, json::object(),
        {
            {R"({"models":["a",1,null,"b",{"name":"c"}]})", R"(["a","b"])"},
            {R"({"models":[]})", "[]"},
            {R"({"models":"a"})", "[]"},
            {"{}", "[]"},
            {R"(["a"])", "[]"},
            {"{}", failed("Python script failed: connection refused\n"), 1, "connection refused\n"},
        });
}

}  // namespace
}  // namespace murmelix::testing
