// Caption generation and saving through caption_generator.py: the words, the deleted-word set,
// the words per line and (for ASS) the style go to the script, which lays out the captions.
// Stateless; runs on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "jobs/records.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {

enum class CaptionFormat { Srt, Vtt, Ass };

// Indices of deleted words; a number given twice counts once.
using DeletedIndices = std::set<std::uint64_t>;

// A list of non-negative integers without a fraction.
std::expected<DeletedIndices, std::string> deleted_indices_from_value(
    const support::json::Value& value);
// A compact JSON array; the script must not rely on its order.
std::string write_deleted_indices(const DeletedIndices& indices);

inline constexpr std::uint64_t kDefaultWordsPerLine = 8;

struct CaptionRequest {
    std::vector<Word> words;
    std::optional<DeletedIndices> deleted;  // absent: the script gets "null"
    std::uint64_t words_per_line = kDefaultWordsPerLine;
    std::optional<CaptionStyle> style;  // ASS only; absent: "null"
};

// The "content" member of the script's answer as a JSON string.
shell::Answer generate_captions(CaptionFormat format, const CaptionRequest& request);
// The "output_path" member of the script's answer as a JSON string.
shell::Answer save_captions(const std::string& content, const std::string& output_path);

}  // namespace murmelix::jobs
