/*
 * Checks JSON text in both directions: values are written and compared with exact text or with
 * nlohmann's own output, and texts are parsed and compared with expected values or with nlohmann's
 * reading of them. Much of it aims at the places where block-wise string handling could go wrong,
 * so the same content is shifted byte by byte or mixed at random from fixed seeds. Failures are
 * compared as whole messages, including line and column. The last test turns parsed values into
 * typed ones and checks how a mismatch is worded.
 */
#include "support/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

namespace json = murmelix::support::json;
using json::Value;

// append_f64 adds to a buffer, so each call starts with an empty one to see the number alone.
std::string f64(double value) {
    std::string out;
    json::append_f64(out, value);
    return out;
}

TEST(JsonWriter, NumbersInShortestFormKeepingWholeValuesReal) {
    // The changes of notation lie between 1e15 (plain) and 1e16, and between 0.00001 (plain) and
    // 0.000001. A whole value keeps ".0" in plain notation, or it would read back as an integer;
    // with an exponent it needs none. NaN and infinity have no JSON number and become null.
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},
        {3.0, "3.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e300, "1e300"},
        {1.5e300, "1.5e300"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {123456.789, "123456.789"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.2345e-7, "1.2345e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(f64(value), expected);
}

TEST(JsonWriter, DoublesReadBackBitForBit) {
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random numbers reach every magnitude, very small subnormal
        // values included.
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity are written as null and could not be read back as a double.
        if (!std::isfinite(value)) continue;
        const std::string text = f64(value);
        auto back = json::parse(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        const double read = back->get<double>();
        // Comparing bytes tells -0.0 from 0.0, which == does not.
        EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0) << text;
    }
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string out;
    // The zero byte is added as a char, because a string built from a literal ends at the first
    // one. DEL (0x7f) and the UTF-8 bytes must come out as they are.
    json::append_string(out, std::string("a\"b\\c\n\t\x01\x1f\x7f/\xC3\xA9\xE2\x82\xAC") + '\0');
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f/\xC3\xA9\xE2\x82\xAC\\u0000\"");
}

// Text is escaped eight bytes at a time: every special byte, at every place in and across those
// words, must come out as nlohmann writes it, appended after what the buffer already holds.
TEST(JsonWriter, EscapesAtEveryPlaceInTheWordAgreeWithNlohmann) {
    // Besides the bytes that need escaping, the list has their neighbours: space, ! and # lie
    // around the quote (0x22), [ and ] around the backslash (0x5c), and 0x1f is the last control
    // character. A comparison that is off by one would show on these.
    const std::string specials[] = {
        "\"",   "\\",   "\n", "\r", "\t", "\b", "\f", std::string(1, '\0'), "\x01",
        "\x1f", "\x7f", " ",  "!",  "#",  "[",  "]",  "\xC3\xA9",           "\xE2\x82\xAC"};
    for (const auto& special : specials) {
        // Up to 19 letters cover two full words of eight and a rest, with the special before, in
        // and after each of them.
        for (std::size_t length = 0; length <= 19; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                // Every third place gets a second special at the end, so that some texts need more
                // than one escape and finish on one.
                if (at % 3 == 0) text.append(special);
                // The buffer starts with six bytes, so a writer that overwrote it or counted
                // places from its start would be caught.
                std::string out = "prefix";
                json::append_string(out, text);
                EXPECT_EQ(out, "prefix" + Value(text).dump())
                    << special.size() << " at " << at << " of " << length;
            }
        }
    }
}

TEST(JsonWriter, CompactWithObjectKeysInByteOrder) {
    // Given out of order on purpose: the bytes 0x42 (B), 0x61 (a), 0x62 (b) and 0xC3 set the order
    // of the output. The largest 64-bit number must not pass through a signed type or a double,
    // and 2.0 stays apart from the integer -5.
    Value v = {{"b", 1},
               {"a", Value::array({true, nullptr, 2.0, -5, "x"})},
               {"\xC3\xA9", Value::object()},
               {"B", std::uint64_t{18446744073709551615u}}};
    EXPECT_EQ(
        json::write(v),
        "{\"B\":18446744073709551615,\"a\":[true,null,2.0,-5,\"x\"],\"b\":1,\"\xC3\xA9\":{}}");
}

TEST(JsonCli, FixedNotationWithoutExponent) {
    // Unlike append_f64, this notation drops ".0" from whole values, writes out every zero and
    // spells NaN. 1.5e300 has 301 digits: "15" and 299 zeros.
    const std::pair<double, std::string> cases[] = {
        {0.3, "0.3"},
        {1.0, "1"},
        {0.0, "0"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000"},
        {5e-7, "0.0000005"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345680000.0, "123456789012345680000"},
        {1.5e300, "15" + std::string(299, '0')},
        {-1e-7, "-0.0000001"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json::cli_f64(value), expected);
}

TEST(JsonReader, ReadsValuesOfEveryKind) {
    auto v = json::parse(
        " {\"b\":[1,-2,1.5,\"\\u00e9\\ud83d\\ude00\\n\"],\"a\":{\"x\":null,\"y\":true,\"z\":false}}"
        " \r\n");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::write(*v),
              "{\"a\":{\"x\":null,\"y\":true,\"z\":false},\"b\":[1,-2,1.5,"
              "\"\xC3\xA9\xF0\x9F\x98\x80\\n\"]}");

    // The largest unsigned 64-bit integer stays exact; one more no longer fits and is read as a
    // double instead of being refused.
    auto max = json::parse("18446744073709551615");
    ASSERT_TRUE(max);
    EXPECT_TRUE(max->is_number_unsigned());
    EXPECT_EQ(max->get<std::uint64_t>(), 18446744073709551615u);
    auto beyond = json::parse("18446744073709551616");
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->is_number_float());
    auto min = json::parse("-9223372036854775808");
    ASSERT_TRUE(min);
    EXPECT_EQ(min->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // An integer has no negative zero, so "-0" has to become a double to keep its sign.
    auto negative_zero = json::parse("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(negative_zero->is_number_float());
    EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
    auto later_wins = json::parse("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(later_wins);
    EXPECT_EQ(json::write(*later_wins), "{\"a\":2}");
}

// Long strings with escapes are copied a word at a time: whatever comes before, a string reads
// as nlohmann reads it, and a fault in it is reported at its own place.
TEST(JsonReader, EscapedStringsReadTheSameAtEveryPlace) {
    const std::string pieces[] = {"\\\"",    "\\\\",           "\\/",      "\\n", "\\t",
                                  "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "ab",  "\xE2\x82\xAC"};
    for (std::size_t lead = 0; lead <= 20; ++lead) {
        for (const auto& first : pieces) {
            for (const auto& second : pieces) {
                // The second string starts right after the first, so a reader that lost count of
                // the bytes it took would misread it too. The "yz" keeps the two escapes apart.
                const std::string text = "[\"" + std::string(lead, 'x') + first + "yz" + second +
                                         "\",\"" + second + "\"]";
                auto read = json::parse(text);
                ASSERT_TRUE(read) << text << ": " << read.error();
                EXPECT_EQ(*read, Value::parse(text)) << text;
            }
        }
    }
    const std::pair<std::string, std::string> faults[] = {
        {"\\x", "invalid escape"},
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\xFF", "invalid unicode code point"},
        {"\\udc00", "lone leading surrogate in hex escape"},
    };
    for (const auto& [fault, message] : faults) {
        // The text after the fault is sound, so the message can only come from the fault itself.
        const std::string tail = fault + "rest\"";
        // Read without a prefix, the fault gives the column that the later cases are measured
        // against.
        auto alone = json::parse("\"" + tail);
        ASSERT_FALSE(alone);
        ASSERT_TRUE(alone.error().starts_with(message)) << alone.error();
        for (std::size_t lead = 1; lead <= 40; lead += 3) {
            std::string prefix;
            // Every third step adds an escaped quote, two bytes long: a lead of 4 gives \"aa\",
            // which is 6 bytes. That is why the expected column uses prefix.size() and not lead.
            for (std::size_t i = 0; i < lead; ++i) prefix += i % 3 ? "a" : "\\\"";
            auto late = json::parse("\"" + prefix + tail);
            ASSERT_FALSE(late);
            // The same message, its column moved on by the prefix's length.
            const auto column = [](const std::string& e) {
                // A message ends in "column N", so the number starts after the last space.
                return std::stoul(e.substr(e.rfind(' ') + 1));
            };
            EXPECT_EQ(late.error().substr(0, late.error().rfind(' ')),
                      alone.error().substr(0, alone.error().rfind(' ')));
            EXPECT_EQ(column(late.error()), column(alone.error()) + prefix.size()) << late.error();
        }
    }
}

// Long strings are escaped and read sixteen bytes at a time: texts of every kind of byte and
// escape, dense or sparse, at every place around those blocks, write and read as nlohmann's do,
// and a fault after them is reported at its own place.
TEST(JsonStrings, LongMixedTextsAgreeWithNlohmann) {
    const std::string raw[] = {"\"",
                               "\\",
                               "/",
                               "\n",
                               "\t",
                               "\b",
                               "\f",
                               "\r",
                               std::string(1, '\0'),
                               "\x1f",
                               "\xC3\xA9",
                               "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80",
                               "x",
                               "abc",
                               "0123456789abcdef"};
    const std::string escaped[] = {"\\\"",    "\\\\",     "\\/", "\\n",     "\\t",
                                   "\\b",     "\\f",      "\\r", "\\u00e9", "\\ud83d\\ude00",
                                   "\\u001F", "\xC3\xA9", "x",   "abc",     "0123456789abcdef"};
    const std::pair<std::string, std::string> faults[] = {
        {"\\x", "invalid escape"},
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\\udc00", "lone leading surrogate in hex escape"},
    };
    std::mt19937 random(20261229);
    // Gives 0 to n - 1, so n must not be 0.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto column = [](const std::string& e) { return std::stoul(e.substr(e.rfind(' ') + 1)); };
    for (int round = 0; round < 4000; ++round) {
        // Few kinds make dense runs of one escape; all kinds make a mixture.
        const std::size_t count = pick(80), kinds = 1 + pick(std::size(raw));
        // Chooses a window of `kinds` neighbouring entries that stays inside `raw`: with 16
        // entries and 3 kinds, `first` is 0 to 13 and the last index 15.
        const std::size_t first = pick(std::size(raw) - kinds + 1);
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += raw[first + pick(kinds)];
        // The opening bracket puts the string one byte into the buffer, and with a closing one
        // added below the same text is a list that can be parsed.
        std::string written = "[";
        json::append_string(written, text);
        ASSERT_EQ(written, "[" + Value(text).dump()) << round;
        auto back = json::parse(written + "]");
        ASSERT_TRUE(back) << written << ": " << back.error();
        EXPECT_EQ(back->at(0).get<std::string>(), text) << written;

        std::string sent;
        for (std::size_t i = 0; i < count; ++i) sent += escaped[pick(std::size(escaped))];
        auto read = json::parse("\"" + sent + "\"");
        ASSERT_TRUE(read) << sent << ": " << read.error();
        EXPECT_EQ(*read, Value::parse("\"" + sent + "\"")) << sent;

        const auto& [fault, message] = faults[pick(std::size(faults))];
        auto alone = json::parse("\"" + fault + "rest\"");
        auto late = json::parse("\"" + sent + fault + "rest\"");
        ASSERT_FALSE(late) << sent << fault;
        ASSERT_TRUE(late.error().starts_with(message)) << late.error();
        // Columns count bytes, not characters: an unescaped \xC3\xA9 in `sent` moves the fault on
        // by two.
        EXPECT_EQ(column(late.error()), column(alone.error()) + sent.size()) << sent << fault;
    }
}

TEST(JsonReader, FailuresNameWhatAndWhere) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,2] x", "trailing characters at line 1 column 7"},
        {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[\n\n  tru", "EOF while parsing a value at line 3 column 5"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& [text, expected] : cases) {
        auto v = json::parse(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error(), expected) << text;
    }
    // One level fewer than the last case above, which fails at the bracket that opens level 128.
    EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')));
}

TEST(JsonValues, TypedReadingNamesFoundAndExpected) {
    // "invalid type" means the wrong kind of value, "invalid value" an integer outside the range.
    // So 3.0 is refused for u64 as a type, although it is whole, while 300 for u8 and -1 for u32
    // are refused as values.
    EXPECT_EQ(json::to_string(Value(5)).error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(json::to_string(Value::array()).error(), "invalid type: sequence, expected a string");
    EXPECT_EQ(json::to_bool(Value(nullptr)).error(), "invalid type: null, expected a boolean");
    EXPECT_EQ(json::to_bool(Value::object()).error(), "invalid type: map, expected a boolean");
    EXPECT_EQ(json::to_f64(Value("x")).error(), "invalid type: string \"x\", expected f64");
    EXPECT_EQ(json::to_f64(Value(true)).error(), "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(json::to_unsigned(Value(3.0), "u64", UINT64_MAX).error(),
              "invalid type: floating point `3.0`, expected u64");
    EXPECT_EQ(json::to_unsigned(Value(3.5), "u32", UINT32_MAX).error(),
              "invalid type: floating point `3.5`, expected u32");
    EXPECT_EQ(json::to_unsigned(Value(300), "u8", 255).error(),
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(json::to_unsigned(Value(-1), "u32", UINT32_MAX).error(),
              "invalid value: integer `-1`, expected u32");
    // The quoted string is escaped as in JSON, so a line break in it cannot split the message.
    EXPECT_EQ(json::describe(Value("a\"b\n")), "string \"a\\\"b\\n\"");

    // The bound itself is still accepted.
    EXPECT_EQ(*json::to_unsigned(Value(255), "u8", 255), 255u);
    // An integer is accepted where a double is wanted, but not the other way round.
    EXPECT_EQ(*json::to_f64(Value(3)), 3.0);
    EXPECT_EQ(*json::to_string(Value("x")), "x");
    // The star matters: without it this would test whether a result exists, not the false inside
    // it.
    EXPECT_FALSE(*json::to_bool(Value(false)));
}

}  // namespace
