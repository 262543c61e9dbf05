// A document read from text: accepted and refused exactly as Reader::document reads the same
// text (failure, position and value), with the members of an object found by key, the last of
// a key given twice, and each member's value text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/document.hpp"

namespace murmelix::support::json {
namespace {

// Wraps `inside` in `depth` pairs of brackets. As the value in {"a":...}, a depth of 126 makes 127
// levels and 127 makes 128, counting the object, so the two texts built with it below stand on
// either side of the limit json::parse keeps: 127 levels read, 128 refused.
std::string nested(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(JsonDocument, ReadsAndRefusesAsTheWholeReaderDoes) {
    const std::vector<std::string> texts = {
        R"({"words":[{"word":"a","start":0.5,"end":1,"confidence":0.75}],"language":"en"})",
        R"( { "a" : [ 1 , -2.5 , true , false , null , "x" , { } , [ ] ] , "b" : { "c" : "d" } } )",
        R"({"a":[{"k":1,"j":2},{"k":3,"j":4},{"j":5,"k":6},{"k":"x","jj":7}]})",
        R"({"a":[{"key":"caf\u00e9 \"q\""},{"key":"café"}]})",
        R"({"a":[1e2,1E-2,0.5e+1,-0,0,12345678901234567890123]})",
        R"({"a":[)" + std::string(301, '9') + "]}",
        R"({"a":{"a":1,"a":2},"a":[3]})",
        R"({"a":)" + nested(126) + "}",
        R"({"a":)" + nested(127) + "}",
        R"({"a":[1e400]})",
        R"({"a":[-1e400]})",
        R"({"a":[01]})",
        R"({"a":[1.]})",
        R"({"a":[-]})",
        R"({"a":[.5]})",
        R"({"a":[1,]})",
        R"({"a":{"b":1,}})",
        R"({"a":{"b" 1}})",
        R"({"a":{"b":1 "c":2}})",
        R"({"a":[tru]})",
        R"({"a":[nul)",
        "{\"a\":[\"\xff\"]}",
        "{\"a\":[{\"\xc3\":1}]}",
        "{\"a\":[\"tab\there\"]}",
        R"({"a":["\ud800"]})",
        R"({"a":["\udc00x"]})",
        R"({"a":["\x"]})",
        R"({"a":["open)",
        R"({"a":[1,2)",
        R"({"a":{)",
        R"({"a":[1]} x)",
        R"({"a":[1]}   )",
        R"({"a":"x","b":)",
        R"({"a")",
        R"({,})",
        R"({"a":1,})",
        R"([1,{"a":2}])",
        R"("text")",
        "  ",
        "",
    };
    for (const auto& text : texts) {
        const auto whole = Reader::document(text);
        // The text is handed over with std::move, so a copy goes in: `text` must stay whole for
        // the comparison below and for the messages.
        std::string taken = text;
        const auto document = Document::read(std::move(taken));
        // Stops the test on a mismatch, because the lines below choose between error() and the
        // value by looking at `whole` alone.
        ASSERT_EQ(document.has_value(), whole.has_value()) << text;
        if (!whole) {
            EXPECT_EQ(document.error().text(), whole.error().text()) << text;
            // std::move by itself changes nothing, so `taken` can still be compared here: it
            // differs only if the text was taken over before it was refused.
            EXPECT_EQ(taken, text) << "a refused text is left as it was";
            continue;
        }
        EXPECT_EQ(document->value(), *whole) << text;
        // Asking a list or a string for a member finds nothing, even in [1,{"a":2}], where an "a"
        // sits one level down.
        if (!whole->is_object()) {
            EXPECT_FALSE(document->is_object()) << text;
            EXPECT_FALSE(document->find("a")) << text;
            continue;
        }
        // `whole` holds a key once, so for {"a":{"a":1,"a":2},"a":[3]} the loop asks for a single
        // "a" and expects [3].
        for (const auto& [key, member] : whole->items()) {
            const auto found = document->find(key);
            ASSERT_TRUE(found) << text << " " << key;
            EXPECT_EQ(found->value(), member) << text << " " << key;
            EXPECT_EQ(found->is_null(), member.is_null()) << text << " " << key;
            ASSERT_TRUE(found->text()) << text;
            // The member's text must be a complete document of its own. It is compared by value,
            // so spaces inside it do not matter.
            EXPECT_EQ(*Reader::document(*found->text()), member) << text << " " << key;
        }
        EXPECT_FALSE(document->find("missing")) << text;
    }
}

TEST(JsonDocument, AMemberGivenTwiceIsItsLastValue) {
    auto document = Document::read(R"({"a":[1],"b":null,"a":{"x":2}})");
    ASSERT_TRUE(document);
    EXPECT_EQ(*document->find("a")->text(), R"({"x":2})");
    EXPECT_EQ(document->find("a")->value(), Value::parse(R"({"x":2})"));
    EXPECT_TRUE(document->find("b")->is_null());
    EXPECT_EQ(*document->find("b")->text(), "null");
}

TEST(JsonDocument, AValueGivenAsItIsHasMembersWithoutText) {
    const Document document(Value::parse(R"({"a":[1],"n":null})"));
    EXPECT_TRUE(document.is_object());
    EXPECT_EQ(document.find("a")->value(), Value::parse("[1]"));
    // No text was read, so there is none to hand out, though the value is there.
    EXPECT_FALSE(document.find("a")->text());
    EXPECT_TRUE(document.find("n")->is_null());
    EXPECT_EQ(Document(), Document(Value()));
    EXPECT_FALSE(Document().find("a"));
    // Having text or not must not count in a comparison: the left side has it, the right side does
    // not.
    EXPECT_EQ(*Document::read(R"({"a":[1],"n":null})"), document);
}

}  // namespace
}  // namespace murmelix::support::json
