// The records exchanged with the scripts and the interface: the transcript, the video
// information and the caption style; readers from JSON text (messages with positions), readers
// from generic command-argument values (messages without positions) and compact writers in
// declared member order. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/document.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {

struct Word {
    std::string word;
    double start = 0;
    double end = 0;
    double confidence = 0;
    std::optional<std::string> speaker;  // absent is never written, not even as null
    bool operator==(const Word&) const = default;
};

struct Segment {
    std::uint64_t id = 0;
    double start = 0;
    double end = 0;
    std::string text;
    std::vector<Word> words;
    std::optional<std::string> speaker;
    bool operator==(const Segment&) const = default;
};

struct TranscriptionResult {
    std::vector<Word> words;
    std::vector<Segment> segments;
    std::string language;
    bool operator==(const TranscriptionResult&) const = default;
};

// Exactly one JSON value, as an object or as an array of all members; the error is the first
// failure as "<failure> at line L column C".
std::expected<TranscriptionResult, std::string> read_transcription_result(std::string_view text);
std::string write_transcription_result(const TranscriptionResult& result);

// Command arguments: the same members, types and presence rules, except that an object of the
// payload keeps the last value of a member given twice; messages carry no position.
std::expected<TranscriptionResult, std::string> transcription_result_from_value(
    const support::json::Value& value);
std::expected<std::vector<Word>, std::string> words_from_value(const support::json::Value& value);
// The same, read straight from the argument's text where the payload has one; the outcome is
// the one of the readers above on the argument's value, failures included.
std::expected<TranscriptionResult, std::string> transcription_result_from_argument(
    const support::json::Member& argument);
std::expected<std::vector<Word>, std::string> words_from_argument(
    const support::json::Member& argument);

// A JSON array of Word objects.
std::string write_words(const std::vector<Word>& words);

// The description of a media file that the video script prints; every member required.
struct VideoInfo {
    double duration = 0;
    std::uint64_t size = 0;
    std::string format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string codec;
    double fps = 0;
    bool operator==(const VideoInfo&) const = default;
};

std::expected<VideoInfo, std::string> read_video_info(std::string_view text);
std::string write_video_info(const VideoInfo& info);

// The style of ASS captions; every member optional, absent ones are not written.
struct CaptionStyle {
    std::optional<std::string> font_name;
    std::optional<std::uint32_t> font_size;
    std::optional<std::string> font_color;
    std::optional<bool> bold;
    bool operator==(const CaptionStyle&) const = default;
};

// An object (missing or null members absent, others ignored) or an array of the four values.
std::expected<CaptionStyle, std::string> caption_style_from_value(
    const support::json::Value& value);
std::string write_caption_style(const CaptionStyle& style);

}  // namespace murmelix::jobs
