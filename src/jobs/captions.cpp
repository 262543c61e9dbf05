/*
 * Passes caption work to the script as positional arguments and returns one text member of its
 * answer. Generating and saving are separate runs: the second takes finished content, and nothing
 * is kept between them.
 */
#include "jobs/captions.hpp"

#include "jobs/cli_values.hpp"
#include "jobs/script_run.hpp"

namespace murmelix::jobs {

namespace json = support::json;

namespace {

constexpr const char* kScript = "caption_generator.py";

const char* sub_command(CaptionFormat format) {
    switch (format) {
        case CaptionFormat::Srt:
            return "generate_srt";
        case CaptionFormat::Vtt:
            return "generate_vtt";
        case CaptionFormat::Ass:
            return "generate_ass";
    }
    // Reached only for a value outside the enumerators; without a default case, a compiler can
    // warn about a format left out above.
    return "generate_srt";
}

}  // namespace

std::expected<DeletedIndices, std::string> deleted_indices_from_value(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    DeletedIndices indices;
    for (const auto& item : value) {
        // The first bad item ends the reading, and the indices gathered so far are dropped.
        auto index = json::to_unsigned(item, "u64", UINT64_MAX);
        if (!index) return std::unexpected(index.error());
        indices.insert(*index);
    }
    return indices;
}

std::string write_deleted_indices(const DeletedIndices& indices) {
    std::string out = "[";
    for (auto index : indices) {
        // Before the first number only the bracket is there, so {2, 5} gives [2,5] and an empty
        // set [].
        if (out.size() > 1) out.push_back(',');
        out += std::to_string(index);
    }
    out.push_back(']');
    return out;
}

shell::Answer generate_captions(CaptionFormat format, const CaptionRequest& request) {
    ScriptRequest run{
        kScript,
        {sub_command(format), write_words(request.words),
         request.deleted ? write_deleted_indices(*request.deleted) : std::string(cli::kNull),
         cli::count(request.words_per_line)},
        {},
        {1, 2}};
    // The style becomes argument 4, after sub-command, words, deleted indices and count; the other
    // formats send only those four.
    if (format == CaptionFormat::Ass) {
        run.values.push_back(request.style ? write_caption_style(*request.style)
                                           : std::string(cli::kNull));
        run.bulky.push_back(4);
    }
    return answer_text_member(run, "content");
}

shell::Answer save_captions(const std::string& content, const std::string& output_path) {
    return answer_text_member({kScript, {"save_captions", content, output_path}, {}, {1}},
                              "output_path");
}

}  // namespace murmelix::jobs
