// The video information and caption style records: reading with the exact messages, writing
// in declared member order.
#include <gtest/gtest.h>

#include "jobs/records.hpp"

namespace murmelix::jobs {
namespace {

using support::json::Value;

// This is the form write_video_info has to give back, 98 characters long. Rows below depend on its
// exact text: with " {}" added, the second object opens at column 100, and the replacements search
// it for 29.97 and 1000.
constexpr const char* kWritten =
    R"({"duration":12.5,"size":1000,"format":"mp4","width":1920,"height":1080,"codec":"h264","fps":29.97})";

// One member replaced in an otherwise complete object, members in table order.
std::string info_with(const std::string& member, const std::string& value) {
    // The text before the replaced value is the same as in kWritten, so columns can be counted
    // from there: the width value starts at column 53, and 1920.0 in its place ends at column 58.
    // A name that matches no member gives the complete object unchanged.
    const std::pair<const char*, const char*> members[] = {
        {"duration", "12.5"}, {"size", "1000"},      {"format", "\"mp4\""}, {"width", "1920"},
        {"height", "1080"},   {"codec", "\"h264\""}, {"fps", "29.97"}};
    std::string out = "{";
    for (const auto& [name, v] : members) {
        // At the first member out holds just the opening brace, so no comma is put in front of it.
        if (out.size() > 1) out += ",";
        out += std::string("\"") + name + "\":" + (member == name ? value : v);
    }
    return out + "}";
}

TEST(VideoInfoRecord, ReadsAndWritesBack) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // the written record
    };
    // The member decides how a number is written, not its spelling in the input: duration and fps
    // are reals, so 1.25e1 comes back as 12.5 and 30 as 30.0, while size is an unsigned 64-bit
    // integer that must keep its digits.
    const Case cases[] = {
        {"table order", kWritten, kWritten},
        {"any order, unknown members of any type",
         R"( {"fps":29.97,"x":null,"codec":"h264","height":1080,"width":1920,"format":"mp4","y":[{}],"size":1000,"duration":12.5} )"
         "\n",
         kWritten},
        {"seven-value array", R"([12.5,1000,"mp4",1920,1080,"h264",29.97])", kWritten},
        {"whole numbers keep a fraction digit", info_with("fps", "30"),
         std::string(kWritten).replace(std::string(kWritten).find("29.97"), 5, "30.0")},
        {"exponent duration", info_with("duration", "1.25e1"), kWritten},
        {"largest size", info_with("size", "18446744073709551615"),
         std::string(kWritten).replace(std::string(kWritten).find("1000"), 4,
                                       "18446744073709551615")},
        {"audio only",
         R"({"duration":3,"size":0,"format":"wav","width":0,"height":0,"codec":"pcm_s16le","fps":0})",
         R"({"duration":3.0,"size":0,"format":"wav","width":0,"height":0,"codec":"pcm_s16le","fps":0.0})"},
    };
    for (const auto& c : cases) {
        auto info = read_video_info(c.text);
        ASSERT_TRUE(info) << c.name << ": " << info.error();
        EXPECT_EQ(write_video_info(*info), c.want) << c.name;
    }
}

TEST(VideoInfoRecord, RefusesWithTheReadersMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The column is where reading stood when the fault showed: the end of a wrong number or
    // string, the closing quote of a repeated name, the closing brace when a member is missing.
    // 4294967296 is one past u32 but still an integer, so its value is refused;
    // 18446744073709551616 is past u64, is read as a real, and so its type is refused. If several
    // members are missing, the first in declared order is named.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {info_with("width", "1920.0"),
         "invalid type: floating point `1920.0`, expected u32 at line 1 column 58"},
        {info_with("width", "4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
        {info_with("height", "-1"),
         "invalid value: integer `-1`, expected u32 at line 1 column 68"},
        {info_with("size", "-1"), "invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {info_with("size", "18446744073709551616"),
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 44"},
        {info_with("size", "1e3"),
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 27"},
        {info_with("format", "null"), "invalid type: null, expected a string at line 1 column 42"},
        {info_with("fps", "\"30\""),
         "invalid type: string \"30\", expected f64 at line 1 column 96"},
        {R"({"duration":1,"duration":2})", "duplicate field `duration` at line 1 column 24"},
        {R"({"duration":1,"size":1,"format":"m","width":1,"height":1,"fps":1})",
         "missing field `codec` at line 1 column 65"},
        {R"({"error":"x"})", "missing field `duration` at line 1 column 13"},
        {R"([1,1,"m",1,1,"c"])",
         "invalid length 6, expected struct VideoInfo with 7 elements at line 1 column 17"},
        {R"([1,1,"m",1,1,"c",1,2])", "trailing characters at line 1 column 20"},
        {"5", "invalid type: integer `5`, expected struct VideoInfo at line 1 column 1"},
        {std::string(kWritten) + " {}", "trailing characters at line 1 column 100"},
    };
    for (const auto& c : cases) {
        auto info = read_video_info(c.text);
        ASSERT_FALSE(info) << c.text;
        EXPECT_EQ(info.error(), c.message) << c.text;
    }
}

TEST(CaptionStyleRecord, WritesOnlyPresentMembersInOrder) {
    EXPECT_EQ(write_caption_style({}), "{}");
    // Presence decides what is written, not the value: a size of 0 and a bold of false are set and
    // so appear, while the absent colour leaves no trace, not even a null.
    EXPECT_EQ(write_caption_style({"Noto \"Sans\"\n", 0, std::nullopt, false}),
              "{\"font_name\":\"Noto \\\"Sans\\\"\\n\",\"font_size\":0,\"bold\":false}");
    EXPECT_EQ(write_caption_style({std::nullopt, std::nullopt, "&H00FFFFFF", true}),
              R"({"font_color":"&H00FFFFFF","bold":true})");
    // A null member reads as absent, just like one left out, and the unknown member x is passed
    // over.
    auto style = caption_style_from_value(
        Value::parse(R"({"bold":true,"font_color":null,"font_size":24,"font_name":"Sans","x":1})"));
    ASSERT_TRUE(style) << style.error();
    EXPECT_EQ(*style, (CaptionStyle{"Sans", 24, std::nullopt, true}));
    style = caption_style_from_value(Value::parse(R"([null,null,null,null])"));
    ASSERT_TRUE(style) << style.error();
    EXPECT_EQ(write_caption_style(*style), "{}");
    // A parsed value carries no text positions, so the message ends without a line and column.
    EXPECT_EQ(caption_style_from_value(Value::parse(R"([null,null,null,null,5])")).error(),
              "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace murmelix::jobs
