#include "jobs/records.hpp"

#include <charconv>

#include "support/json_reader.hpp"

namespace murmelix::jobs {

namespace json = support::json;
using json::Field;
using json::Read;

namespace {

// ---- reading, from either source ----

constexpr Field kWordFields[] = {{"word"}, {"start"}, {"end"}, {"confidence"}, {"speaker", false}};
constexpr Field kSegmentFields[] = {{"id"},   {"start"}, {"end"},
                                    {"text"}, {"words"}, {"speaker", false}};
constexpr Field kResultFields[] = {{"words"}, {"segments"}, {"language"}};

template <class Source>
Read<void> read_word(Source& s, Word& w) {
    return s.record({"Word", kWordFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0: return s.string(w.word);
            case 1: return s.f64(w.start);
            case 2: return s.f64(w.end);
            case 3: return s.f64(w.confidence);
            default: return s.optional_string(w.speaker);
        }
    });
}

template <class Source, class T, class ReadOne>
Read<void> read_list(Source& s, std::vector<T>& out, ReadOne read_one) {
    out.clear();
    return s.sequence([&]() -> Read<void> {
        T item;
        if (auto r = read_one(s, item); !r) return r;
        out.push_back(std::move(item));
        return {};
    });
}

template <class Source>
Read<void> read_words(Source& s, std::vector<Word>& out) {
    return read_list(s, out, [](Source& src, Word& w) { return read_word(src, w); });
}

template <class Source>
Read<void> read_segment(Source& s, Segment& seg) {
    return s.record({"Segment", kSegmentFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0: return s.u64(seg.id);
            case 1: return s.f64(seg.start);
            case 2: return s.f64(seg.end);
            case 3: return s.string(seg.text);
            case 4: return read_words(s, seg.words);
            default: return s.optional_string(seg.speaker);
        }
    });
}

template <class Source>
Read<void> read_result(Source& s, TranscriptionResult& result) {
    return s.record({"TranscriptionResult", kResultFields}, [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0: return read_words(s, result.words);
            case 1: return read_list(s, result.segments,
                                     [](Source& src, Segment& seg) { return read_segment(src, seg); });
            default: return s.string(result.language);
        }
    });
}

// ---- writing, members in declared order ----

void append_speaker(std::string& out, const std::optional<std::string>& speaker) {
    if (!speaker) return;
    out += ",\"speaker\":";
    json::append_string(out, *speaker);
}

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
    json::Reader reader(text);
    TranscriptionResult result;
    auto read = read_result(reader, result);
    if (read) read = reader.end();
    if (!read) return std::unexpected(read.error().text());
    return result;
}

// Room for a typical word record, so that a long transcript is written without regrowing.
constexpr std::size_t kWordRecordBytes = 80;

std::string write_transcription_result(const TranscriptionResult& result) {
    std::string out;
    std::size_t estimate = 64 + result.language.size() + result.words.size() * kWordRecordBytes;
    for (const auto& seg : result.segments) estimate += 96 + seg.text.size() + seg.words.size() * kWordRecordBytes;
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
    json::ValueSource source(value);
    TranscriptionResult result;
    if (auto read = read_result(source, result); !read) return std::unexpected(read.error().text());
    return result;
}

std::expected<std::vector<Word>, std::string> words_from_value(const support::json::Value& value) {
    json::ValueSource source(value);
    std::vector<Word> words;
    if (auto read = read_words(source, words); !read) return std::unexpected(read.error().text());
    return words;
}

std::string write_words(const std::vector<Word>& words) {
    std::string out;
    append_list(out, words, append_word);
    return out;
}

}  // namespace murmelix::jobs
