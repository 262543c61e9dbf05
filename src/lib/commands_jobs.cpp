// Handlers of the editing-job commands. Asynchronous ones read their arguments here and capture
// them by value in the job, which the dispatcher runs on the blocking pool.
#include <cstdint>

#include "jobs/records.hpp"
#include "jobs/resume_state.hpp"
#include "jobs/transcribe.hpp"
#include "jobs/transcription_slot.hpp"
#include "lib/command_handlers.hpp"
#include "lib/partial_merge.hpp"

namespace murmelix::lib::handlers {

namespace {

// Wraps one of the slot's actions in a job. Only the function pointer is captured, and the action
// is not called before the job runs.
Job control(std::expected<void, std::string> (*action)()) {
    return [action]() -> Answer { return done_answer(action()); };
}

// Shared by the handlers that answer a transcript: an error text passes through unchanged, a
// result is written out as a record.
Answer transcript_answer(const std::expected<jobs::TranscriptionResult, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return jobs::write_transcription_result(*result);
}

}  // namespace

// The three controls take no job id and act on whichever child the slot holds. With an empty slot
// the action succeeds, so pausing when nothing runs is no error. The jobs:: prefix is needed, as
// the bare name would find the handler itself.
Prepared pause_transcription(const Args&, const shell::AppPtr&) { return control(jobs::pause_transcription); }
Prepared resume_transcription(const Args&, const shell::AppPtr&) { return control(jobs::resume_transcription); }
Prepared cancel_transcription(const Args&, const shell::AppPtr&) { return control(jobs::cancel_transcription); }

Prepared load_partial_transcription(const Args&, const shell::AppPtr&) {
    // lib:: names the function of the outer namespace; without it the lookup would stop at this
    // handler, which has the same name.
    return Job([]() -> Answer { return transcript_answer(lib::load_partial_transcription()); });
}

// The arguments are read in the order filePath, modelName, language, resume. The first that fails
// ends the call with its error, and no job is made.
Prepared transcribe_audio(const Args& args, const shell::AppPtr& app) {
    auto file = args.text("filePath");
    if (!file) return std::unexpected(file.error());
    auto model = args.text("modelName");
    if (!model) return std::unexpected(model.error());
    // Two layers: the expected tells whether the read succeeded, and the optional inside tells
    // whether there is a language. `*language` below removes only the outer layer, so an absent
    // language reaches the job as nullopt.
    auto language = args.optional_text("language");
    if (!language) return std::unexpected(language.error());
    auto resume = args.flag("resume");
    if (!resume) return std::unexpected(resume.error());
    // The job runs after this function has returned, so a reference to args or to one of the
    // locals would dangle.
    return Job([app, file = *file, model = *model, language = *language, resume = *resume]() -> Answer {
        return transcript_answer(jobs::transcribe_blocking(*app, file, model, language, resume));
    });
}

Prepared has_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        auto info = jobs::load_resume_info();
        // Nothing to resume is a normal outcome and answers null, not an error.
        return info ? jobs::write_resume_info(*info) : null_answer();
    });
}

Prepared dismiss_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        jobs::dismiss_resume_state();
        // The answer is null whatever the dismissal found, so the caller cannot tell whether there
        // was a state.
        return null_answer();
    });
}

// The editing commands below have no body in this build yet; their arguments are read all the
// same, so a malformed call is answered as it will be once they have one.
namespace {

using support::json::Value;

// Parser for a list of word positions, in the form Args::optional_value takes. One bad item fails
// the whole list. An empty array gives an empty list, and order and duplicates are kept: [3, 3, 0]
// stays 3, 3, 0. The positions are not compared with the number of words.
std::expected<std::vector<std::uint64_t>, std::string> word_indices(const Value& v) {
    if (!v.is_array()) return std::unexpected(support::json::invalid_type(v, "a sequence"));
    std::vector<std::uint64_t> indices;
    for (const auto& item : v) {
        auto index = support::json::to_unsigned(item, "u64", UINT64_MAX);
        if (!index) return std::unexpected(index.error());
        indices.push_back(*index);
    }
    return indices;
}

// words, deletedIndices?, wordsPerLine? of the caption commands.
std::expected<void, std::string> caption_words(const Args& args) {
    // The parsed values are dropped at the end of each `if`; only the errors matter here. The
    // checks run in turn, so a call with both bad words and a bad wordsPerLine gets the error
    // about the words.
    if (auto words = args.value<std::vector<jobs::Word>>("words", jobs::words_from_value); !words)
        return std::unexpected(words.error());
    if (auto deleted = args.optional_value<std::vector<std::uint64_t>>("deletedIndices", word_indices); !deleted)
        return std::unexpected(deleted.error());
    if (auto per_line = args.optional_count("wordsPerLine", "u64", UINT64_MAX); !per_line)
        return std::unexpected(per_line.error());
    return {};
}

}  // namespace

// All the reads happen before unavailable_after is entered, in an order C++ leaves open, so no
// read may depend on another. numSpeakers is limited to 32 bits, at most 4294967295, while the
// caption counts allow 64.
Prepared diarize_and_label(const Args& args, const shell::AppPtr&) {
    return unavailable_after(
        "diarize_and_label",
        args.value<jobs::TranscriptionResult>("transcriptionResult", jobs::transcription_result_from_value),
        args.text("audioPath"), args.optional_text("hfToken"),
        args.optional_count("numSpeakers", "u32", UINT32_MAX), args.optional_flag("useGpu"));
}
Prepared get_video_info(const Args& args, const shell::AppPtr&) {
    return unavailable_after("get_video_info", args.text("inputPath"));
}
// keepSegments is read with `any` and without a typed parser, unlike the words of a transcript, so
// this handler sets no rule for its shape.
Prepared export_reencode(const Args& args, const shell::AppPtr&) {
    return unavailable_after("export_reencode", args.text("inputPath"), args.text("outputPath"),
                             args.any("keepSegments"), args.text("resolution"), args.text("formatHint"));
}
Prepared export_reencode_with_subs(const Args& args, const shell::AppPtr&) {
    return unavailable_after("export_reencode_with_subs", args.text("inputPath"), args.text("outputPath"),
                             args.any("keepSegments"), args.text("subtitlePath"), args.text("resolution"),
                             args.text("formatHint"));
}
Prepared export_stream_copy(const Args& args, const shell::AppPtr&) {
    return unavailable_after("export_stream_copy", args.text("inputPath"), args.text("outputPath"),
                             args.any("keepSegments"));
}
Prepared clean_audio(const Args& args, const shell::AppPtr&) {
    return unavailable_after("clean_audio", args.text("inputPath"), args.text("outputPath"));
}
// There is no argument to check, so plain `unavailable` is enough.
Prepared is_deepfilter_available(const Args&, const shell::AppPtr&) { return unavailable("is_deepfilter_available"); }
Prepared remove_background_on_export(const Args& args, const shell::AppPtr&) {
    return unavailable_after("remove_background_on_export", args.text("inputPath"), args.text("outputPath"),
                             args.text("replacement"), args.text("replacementValue"));
}
Prepared is_background_removal_available(const Args&, const shell::AppPtr&) {
    return unavailable("is_background_removal_available");
}
// caption_words folds its three reads into one expected, so the caption generators report the same
// first error for the same bad call.
Prepared generate_srt(const Args& args, const shell::AppPtr&) {
    return unavailable_after("generate_srt", caption_words(args));
}
Prepared generate_vtt(const Args& args, const shell::AppPtr&) {
    return unavailable_after("generate_vtt", caption_words(args));
}
// The style is read with the optional reader, apart from the shared caption arguments.
Prepared generate_ass(const Args& args, const shell::AppPtr&) {
    return unavailable_after("generate_ass", caption_words(args), args.optional("style"));
}
Prepared save_captions(const Args& args, const shell::AppPtr&) {
    return unavailable_after("save_captions", args.text("content"), args.text("outputPath"));
}
// prompt and provider go through the required reader, the rest through optional ones. A new
// argument needs its own read here, or a malformed value for it would pass unnoticed.
Prepared ai_complete(const Args& args, const shell::AppPtr&) {
    return unavailable_after("ai_complete", args.text("prompt"), args.text("provider"), args.optional_text("model"),
                             args.optional_text("apiKey"), args.optional_text("baseUrl"),
                             args.optional_text("systemPrompt"), args.optional_f64("temperature"));
}
Prepared list_ollama_models(const Args& args, const shell::AppPtr&) {
    return unavailable_after("list_ollama_models", args.optional_text("baseUrl"));
}

}  // namespace murmelix::lib::handlers
