/*
 * Reads and writes the transcript, video and caption-style records as JSON. The transcript readers
 * are templates over their source, so JSON text and an already parsed value share the same field
 * handling. A reader hands its field table to the source, which calls back with a member's index,
 * and a switch stores that member. The public functions wrap these readers and turn a failure into
 * its error text. Tables, switch cases and writers describe the same members, so a change to one
 * calls for the others.
 */
#include "jobs/records.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "support/json/reader.hpp"

namespace murmelix::jobs {

namespace json = support::json;
using json::Field;
using json::Read;

namespace {

// ---- reading, from either source ----

constexpr Field kWordFields[] = {{"word"}, {"start"}, {"end"}, {"confidence"}, {"speaker", false}};
// A field's position is the index that the reader's switch handles, so the order here and the case
// numbers must change together. The false marks a member that may be absent.
constexpr Field kSegmentFields[] = {{"id"},   {"start"}, {"end"},
                                    {"text"}, {"words"}, {"speaker", false}};
constexpr Field kResultFields[] = {{"words"}, {"segments"}, {"language"}};

constexpr json::Schema kWord{"Word", kWordFields};

// Tries the quick path first when the source is text, and falls back to the general record reader
// when that path declines. The branch is compiled only for json::Reader, so another source needs
// no plain_record.
template <class Source>
Read<void> read_word(Source& s, Word& w) {
    if constexpr (std::is_same_v<Source, json::Reader>) {
        // Most words of a long transcript are compact text in declared order.
        const bool plain = s.plain_record(kWord, [&](std::size_t i) {
            switch (i) {
                case 0:
                    return s.plain_string(w.word);
                case 1:
                    return s.plain_f64(w.start);
                case 2:
                    return s.plain_f64(w.end);
                case 3:
                    return s.plain_f64(w.confidence);
                default:
                    // emplace() puts an empty string in the optional and returns a reference to
                    // it, so the text is read in place.
                    return s.plain_string(w.speaker.emplace());
            }
        });
        if (plain) return {};
    }
    return s.record(kWord, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                return s.string(w.word);
            case 1:
                return s.f64(w.start);
            case 2:
                return s.f64(w.end);
            case 3:
                return s.f64(w.confidence);
            default:
                return s.optional_string(w.speaker);
        }
    });
}

// Shared by words and segments: appends one element per item and lets read_one fill it where it
// stands. The reference passed on holds only until the next append, which may move the elements.
template <class Source, class T, class ReadOne>
Read<void> read_list(Source& s, std::vector<T>& out, ReadOne read_one) {
    out.clear();
    // Read in place (a failure drops the whole record anyway); from T{}, which sets each
    // member, where emplace_back() would first zero the whole element.
    return s.sequence([&]() -> Read<void> { return read_one(s, out.emplace_back(T{})); });
}

template <class Source>
Read<void> read_words(Source& s, std::vector<Word>& out) {
    return read_list(s, out, [](Source& src, Word& w) { return read_word(src, w); });
}

// `words_hint`: the word count of the segment before, which the next one likely has too.
template <class Source>
Read<void> read_segment(Source& s, Segment& seg, std::size_t& words_hint) {
    return s.record({"Segment", kSegmentFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                return s.u64(seg.id);
            case 1:
                return s.f64(seg.start);
            case 2:
                return s.f64(seg.end);
            case 3:
                return s.string(seg.text);
            case 4: {
                // The hint only saves regrowing, and a longer list still grows. Segments of 12 and
                // then 15 words make the second reserve 12 and the third 15; after one of 5000 the
                // next reserves 1024, so one huge segment does not make its successor take as
                // much.
                seg.words.reserve(std::min<std::size_t>(words_hint, 1024));
                auto read = read_words(s, seg.words);
                words_hint = seg.words.size();
                return read;
            }
            default:
                return s.optional_string(seg.speaker);
        }
    });
}

template <class Source>
Read<void> read_result(Source& s, TranscriptionResult& result) {
    return s.record({"TranscriptionResult", kResultFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                return read_words(s, result.words);
            case 1: {
                // Lives outside the lambda so that the count carries from one segment to the next;
                // the first segment reserves nothing.
                std::size_t words_hint = 0;
                return read_list(s, result.segments, [&](Source& src, Segment& seg) {
                    return read_segment(src, seg, words_hint);
                });
            }
            default:
                return s.string(result.language);
        }
    });
}

constexpr Field kVideoInfoFields[] = {{"duration"}, {"size"},  {"format"}, {"width"},
                                      {"height"},   {"codec"}, {"fps"}};

// The bound passed to the reader keeps an accepted number within 32 bits, so the cast loses
// nothing. After a failure out is of no use, and from_text drops the whole record.
Read<void> read_u32(json::Reader& r, std::uint32_t& out) {
    std::uint64_t value = 0;
    auto read = r.unsigned_integer(value, "u32", UINT32_MAX);
    out = static_cast<std::uint32_t>(value);
    return read;
}

Read<void> read_video_info_record(json::Reader& r, VideoInfo& info) {
    return r.record({"VideoInfo", kVideoInfoFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                return r.f64(info.duration);
            case 1:
                return r.u64(info.size);
            case 2:
                return r.string(info.format);
            case 3:
                return read_u32(r, info.width);
            case 4:
                return read_u32(r, info.height);
            case 5:
                return r.string(info.codec);
            default:
                return r.f64(info.fps);
        }
    });
}

constexpr Field kCaptionStyleFields[] = {
    {"font_name", false}, {"font_size", false}, {"font_color", false}, {"bold", false}};

Read<void> read_caption_style(json::ValueSource& s, CaptionStyle& style) {
    return s.record({"CaptionStyle", kCaptionStyleFields}, [&](std::size_t i) -> Read<void> {
        // Tested before the switch because the number and boolean cases below have no null
        // handling of their own.
        if (s.is_null()) return {};  // a null member is absent
        switch (i) {
            case 0:
                return s.optional_string(style.font_name);
            case 1: {
                // Read into a local first, so that the optional is set only when the read
                // succeeded.
                std::uint64_t size = 0;
                auto read = s.unsigned_integer(size, "u32", UINT32_MAX);
                if (read) style.font_size = static_cast<std::uint32_t>(size);
                return read;
            }
            case 2:
                return s.optional_string(style.font_color);
            default: {
                bool bold = false;
                auto read = s.boolean(bold);
                if (read) style.bold = bold;
                return read;
            }
        }
    });
}

// A whole text, or a command argument's value, read as one record.
template <class R, class ReadRecord>
std::expected<R, std::string> from_text(std::string_view text, ReadRecord read_record) {
    json::Reader reader(text);
    R record;
    auto read = read_record(reader, record);
    // Checked only after a good record, so the record's own error is the one reported; without
    // this step, text left after the record would go unnoticed.
    if (read) read = reader.end();
    if (!read) return std::unexpected(read.error().text());
    return record;
}

template <class R, class ReadRecord>
std::expected<R, std::string> from_value(const json::Value& value, ReadRecord read_record) {
    json::ValueSource source(value);
    R record;
    if (auto read = read_record(source, record); !read) return std::unexpected(read.error().text());
    return record;
}

// The text reader refuses a member given twice, where an object of the payload keeps the last
// one, and meets failures in the order of the text, where the generic value is read in key
// order: what the text reader refuses is read again from the generic value, whose outcome is
// the answer. What it reads, it reads as the generic reading does.
template <class R, class ReadRecord>
std::expected<R, std::string> from_argument(const json::Member& argument, ReadRecord read_record) {
    // The record belongs to this block, so a failed attempt leaves nothing behind: the second
    // reading starts from a new one, and the first error is not reported. An argument without text
    // goes straight to the generic reading.
    if (const auto text = argument.text()) {
        json::Reader reader(*text);
        R record;
        if (read_record(reader, record)) return record;
    }
    return from_value<R>(argument.value(), read_record);
}

// ---- writing, members in declared order ----

void append_speaker(std::string& out, const std::optional<std::string>& speaker) {
    // An absent speaker is left out, not written as null. The comma comes with the member, so the
    // caller must have written another member before it.
    if (!speaker) return;
    out += ",\"speaker\":";
    json::append_string(out, *speaker);
}

// Compact and in the order of kWordFields, the form for which read_word has its quick path.
void append_word(std::string& out, const Word& w) {
    out += "{\"word\":";
    json::append_string(out, w.word);
    out += ",\"start\":";
    json::append_f64(out, w.start);
    out += ",\"end\":";
    json::append_f64(out, w.end);
    out += ",\"confidence\":";
    json::append_f64(out, w.confidence);
    append_speaker(out, w.speaker);
    out.push_back('}');
}

template <class T, class AppendOne>
void append_list(std::string& out, const std::vector<T>& items, AppendOne append_one) {
    out.push_back('[');
    // The comma goes before each item but the first, so an empty list gives [].
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        append_one(out, items[i]);
    }
    out.push_back(']');
}

void append_segment(std::string& out, const Segment& seg) {
    out += "{\"id\":";
    char id[24];
    const auto [end, ec] = std::to_chars(id, id + sizeof id, seg.id);
    (void)ec;  // a 64-bit number always fits
    // to_chars adds no terminating NUL, so the length comes from end.
    out.append(id, static_cast<std::size_t>(end - id));
    out += ",\"start\":";
    json::append_f64(out, seg.start);
    out += ",\"end\":";
    json::append_f64(out, seg.end);
    out += ",\"text\":";
    json::append_string(out, seg.text);
    out += ",\"words\":";
    append_list(out, seg.words, append_word);
    append_speaker(out, seg.speaker);
    out.push_back('}');
}

}  // namespace

std::expected<TranscriptionResult, std::string> read_transcription_result(std::string_view text) {
    // read_result is a template whose bare name could not be deduced as an argument; the lambda
    // picks the instance for the text reader.
    return from_text<TranscriptionResult>(
        text, [](json::Reader& r, TranscriptionResult& t) { return read_result(r, t); });
}

// Room for a typical word record, so that a long transcript is written without regrowing.
constexpr std::size_t kWordRecordBytes = 80;

std::string write_transcription_result(const TranscriptionResult& result) {
    std::string out;
    // Language "en", 10 words and one segment with 50 bytes of text and the same 10 words give 64
    // + 2 + 800 + 96 + 50 + 800 = 1812 bytes. This is only a guess: a longer result makes the
    // string grow.
    std::size_t estimate = 64 + result.language.size() + result.words.size() * kWordRecordBytes;
    for (const auto& seg : result.segments)
        estimate += 96 + seg.text.size() + seg.words.size() * kWordRecordBytes;
    out.reserve(estimate);
    out += "{\"words\":";
    append_list(out, result.words, append_word);
    out += ",\"segments\":";
    append_list(out, result.segments, append_segment);
    out += ",\"language\":";
    json::append_string(out, result.language);
    out.push_back('}');
    return out;
}

std::expected<TranscriptionResult, std::string> transcription_result_from_value(
    const support::json::Value& value) {
    return from_value<TranscriptionResult>(
        value, [](json::ValueSource& s, TranscriptionResult& t) { return read_result(s, t); });
}

std::expected<std::vector<Word>, std::string> words_from_value(const support::json::Value& value) {
    return from_value<std::vector<Word>>(
        value, [](json::ValueSource& s, std::vector<Word>& w) { return read_words(s, w); });
}

std::expected<TranscriptionResult, std::string> transcription_result_from_argument(
    const support::json::Member& argument) {
    // The parameter is auto because from_argument may call this with a text reader and then with a
    // value source.
    return from_argument<TranscriptionResult>(
        argument, [](auto& source, TranscriptionResult& t) { return read_result(source, t); });
}

std::expected<std::vector<Word>, std::string> words_from_argument(
    const support::json::Member& argument) {
    return from_argument<std::vector<Word>>(
        argument, [](auto& source, std::vector<Word>& w) { return read_words(source, w); });
}

// Writes a bare array, the shape that words_from_value reads.
std::string write_words(const std::vector<Word>& words) {
    std::string out;
    append_list(out, words, append_word);
    return out;
}

std::expected<VideoInfo, std::string> read_video_info(std::string_view text) {
    return from_text<VideoInfo>(text, read_video_info_record);
}

// Writes all seven members in the order of kVideoInfoFields, as none of them is optional.
std::string write_video_info(const VideoInfo& info) {
    std::string out = "{\"duration\":";
    json::append_f64(out, info.duration);
    out += ",\"size\":" + std::to_string(info.size);
    out += ",\"format\":";
    json::append_string(out, info.format);
    out += ",\"width\":" + std::to_string(info.width);
    out += ",\"height\":" + std::to_string(info.height);
    out += ",\"codec\":";
    json::append_string(out, info.codec);
    out += ",\"fps\":";
    json::append_f64(out, info.fps);
    out.push_back('}');
    return out;
}

std::expected<CaptionStyle, std::string> caption_style_from_value(
    const support::json::Value& value) {
    return from_value<CaptionStyle>(value, read_caption_style);
}

// Only members that are set are written: a style with just bold set to true gives {"bold":true},
// and one with nothing set gives {}.
std::string write_caption_style(const CaptionStyle& style) {
    std::string out = "{";
    const auto member = [&](std::string_view name) {
        // Any member may turn out to be the first, so the comma depends on whether more than the
        // opening brace is there.
        if (out.size() > 1) out.push_back(',');
        json::append_string(out, name);
        out.push_back(':');
    };
    if (style.font_name) {
        member("font_name");
        json::append_string(out, *style.font_name);
    }
    if (style.font_size) {
        member("font_size");
        out += std::to_string(*style.font_size);
    }
    if (style.font_color) {
        member("font_color");
        json::append_string(out, *style.font_color);
    }
    // Asks whether bold was given, not what it is: an explicit false is still written.
    if (style.bold) {
        member("bold");
        out += *style.bold ? "true" : "false";
    }
    out.push_back('}');
    return out;
}

}  // namespace murmelix::jobs
