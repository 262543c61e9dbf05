#include "support/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using murmelix::support::is_valid_utf8;
using murmelix::support::lossy_utf8;
using murmelix::support::os_error_text;
using murmelix::support::trim_unicode_whitespace;

const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
    std::string input;
    std::string expected;
};

TEST(Text, LossyReplacesEachMaximalInvalidSubpart) {
    const LossyCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", kFffd},                              // truncated four-byte sequence
        {"a\xF0\x9F\x98z", "a" + kFffd + "z"},                // truncated, then more text
        {"\xC0\xAF", kFffd + kFffd},                          // overlong: neither byte can start
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xFF", kFffd},
        {"\x80\x80", kFffd + kFffd},       // lone continuation bytes
        {"\xE2\x82", kFffd},               // truncated at the end
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign is fine
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << "input size " << c.input.size();
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    const LossyCase cases[] = {
        {"  x  ", "x"},
        {"\t\n\r\v\fx\r\n", "x"},
        {"\xC2\xA0x\xC2\xA0", "x"},                                  // U+00A0
        {"\xE2\x80\x83x\xE3\x80\x80", "x"},                          // U+2003, U+3000
        {"\xC2\x85x\xC2\x85", "x"},                                  // U+0085
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},                  // invalid bytes stay
        {"x\xE3\x80\x80\xE2\x80\xA8", "x"},  // U+3000 then U+2028 at the end
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << c.input;
}

TEST(Text, OsErrorTextNamesTheNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
