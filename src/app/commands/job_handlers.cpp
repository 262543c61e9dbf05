// Handlers of the editing-job commands. Asynchronous ones read their arguments here and capture
// them by value in the job, which the dispatcher runs on the blocking pool.
#include <cstdint>

#include "app/commands/handlers.hpp"
#include "app/commands/partial_merge.hpp"
#include "jobs/ai.hpp"
#include "jobs/captions.hpp"
#include "jobs/diarization.hpp"
#include "jobs/records.hpp"
#include "jobs/resume_state.hpp"
#include "jobs/transcribe.hpp"
#include "jobs/transcription_slot.hpp"
#include "jobs/treatments.hpp"
#include "jobs/video.hpp"

namespace murmelix::app::handlers {

using support::json::Value;

namespace {

// Makes the job of a command that has no arguments and no result. The action is kept as a plain
// function pointer and called when the job runs: success answers null, failure its error text.
Job control(std::expected<void, std::string> (*action)()) {
    return [action]() -> Answer { return done_answer(action()); };
}

// Shared by a fresh transcription and a loaded partial one, so both reach the caller in the same
// JSON form.
Answer transcript_answer(const std::expected<jobs::TranscriptionResult, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return jobs::write_transcription_result(*result);
}

}  // namespace

Prepared pause_transcription(const Args&, const shell::AppPtr&) {
    return control(jobs::pause_transcription);
}
Prepared resume_transcription(const Args&, const shell::AppPtr&) {
    return control(jobs::resume_transcription);
}
Prepared cancel_transcription(const Args&, const shell::AppPtr&) {
    return control(jobs::cancel_transcription);
}

Prepared load_partial_transcription(const Args&, const shell::AppPtr&) {
    // The qualified name reaches the function in the enclosing namespace; unqualified, it would
    // find this handler first.
    return Job([]() -> Answer { return transcript_answer(app::load_partial_transcription()); });
}

// Reads one argument at a time and stops at the first failure, so a payload with both `filePath`
// and `resume` wrong reports `filePath`. `language` may be absent, whereas `resume` must be given.
Prepared transcribe_audio(const Args& args, const shell::AppPtr& app) {
    auto file = args.text("filePath");
    if (!file) return std::unexpected(file.error());
    auto model = args.text("modelName");
    if (!model) return std::unexpected(model.error());
    auto language = args.optional_text("language");
    if (!language) return std::unexpected(language.error());
    auto resume = args.flag("resume");
    if (!resume) return std::unexpected(resume.error());
    // The job owns copies of the arguments and of the handle, because it runs on another thread
    // after `args` has ended.
    return Job([app, file = *file, model = *model, language = *language,
                resume = *resume]() -> Answer {
        return transcript_answer(jobs::transcribe_blocking(*app, file, model, language, resume));
    });
}

Prepared has_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        auto info = jobs::load_resume_info();
        // No stored state is a normal outcome and is answered with null, not with an error.
        return info ? jobs::write_resume_info(*info) : null_answer();
    });
}

Prepared dismiss_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        jobs::dismiss_resume_state();
        return null_answer();
    });
}

namespace {

using Text = std::string;
using OptionalText = std::optional<std::string>;

// words, deletedIndices?, wordsPerLine? of the caption commands, then the style when one is read.
template <class... Style>
Prepared captions(const Args& args, jobs::CaptionFormat format, Style&&... style) {
    // The `style` pack is empty for SRT and VTT and holds one result, already read, for ASS. It is
    // passed last to match the trailing `style_value` parameter, so a bad `words` is reported
    // ahead of a bad style.
    return job_after(
        [format](const std::vector<jobs::Word>& words,
                 const std::optional<jobs::DeletedIndices>& deleted,
                 const std::optional<std::uint64_t>& per_line, const auto&... style_value) {
            // value_or replaces just an absent count; a given 0 is passed on as 0. The request
            // starts with an empty style, and the fold below assigns the one that was read, or
            // does nothing when the pack is empty.
            jobs::CaptionRequest request{
                words, deleted, per_line.value_or(jobs::kDefaultWordsPerLine), {}};
            ((request.style = style_value), ...);
            return jobs::generate_captions(format, request);
        },
        args.value<std::vector<jobs::Word>>("words", jobs::words_from_argument),
        args.optional_value<jobs::DeletedIndices>("deletedIndices",
                                                  jobs::deleted_indices_from_value),
        args.optional_count("wordsPerLine", "u64", UINT64_MAX), std::forward<Style>(style)...);
}

}  // namespace

// C++ leaves open the order in which the reads below are evaluated, but first_failure checks their
// results from left to right, so the reported error follows the listed order. With both
// `audioPath` and `useGpu` wrong, the answer names `audioPath`.
Prepared diarize_and_label(const Args& args, const shell::AppPtr&) {
    // The lambda's parameters match the reads by position. They are const references because
    // job_after keeps the values in a closure that is not mutable.
    return job_after(
        [](const jobs::TranscriptionResult& transcript, const Text& audio,
           const OptionalText& token, const std::optional<std::uint64_t>& speakers,
           const std::optional<bool>& gpu) {
            // An absent `useGpu` counts as true, so a caller must send false to keep the job off
            // the GPU. An absent speaker count is handed on as none, without a default.
            return jobs::diarize_and_label(
                {transcript, audio, token, speakers, gpu.value_or(true)});
        },
        args.value<jobs::TranscriptionResult>("transcriptionResult",
                                              jobs::transcription_result_from_argument),
        args.text("audioPath"), args.optional_text("hfToken"),
        args.optional_count("numSpeakers", "u32", UINT32_MAX), args.optional_flag("useGpu"));
}

Prepared get_video_info(const Args& args, const shell::AppPtr&) {
    return job_after([](const Text& input) { return jobs::get_video_info(input); },
                     args.text("inputPath"));
}

Prepared export_reencode(const Args& args, const shell::AppPtr&) {
    // `keepSegments` travels as a JSON value, and no shape is required of it here; what the job
    // makes of it becomes the job's answer, not an argument error.
    return job_after(
        [](const Text& input, const Text& output, const Value& keep, const Text& resolution,
           const Text& hint) {
            return jobs::export_reencode({input, output, keep}, resolution, hint);
        },
        args.text("inputPath"), args.text("outputPath"), args.any("keepSegments"),
        args.text("resolution"), args.text("formatHint"));
}

// Five of the six arguments are plain texts, so a swapped pair still compiles. The subtitle path
// stands between the segments and the resolution in the lambda, in the call and in the reads; all
// three must change together.
Prepared export_reencode_with_subs(const Args& args, const shell::AppPtr&) {
    return job_after(
        [](const Text& input, const Text& output, const Value& keep, const Text& subtitles,
           const Text& resolution, const Text& hint) {
            return jobs::export_reencode_with_subs({input, output, keep}, subtitles, resolution,
                                                   hint);
        },
        args.text("inputPath"), args.text("outputPath"), args.any("keepSegments"),
        args.text("subtitlePath"), args.text("resolution"), args.text("formatHint"));
}

Prepared export_stream_copy(const Args& args, const shell::AppPtr&) {
    return job_after(
        [](const Text& input, const Text& output, const Value& keep) {
            // The braces build the same group of input, output and segments that the re-encoding
            // exports pass on.
            return jobs::export_stream_copy({input, output, keep});
        },
        args.text("inputPath"), args.text("outputPath"), args.any("keepSegments"));
}

Prepared clean_audio(const Args& args, const shell::AppPtr&) {
    // The function serves as the body itself, so the order of the reads is the order of its
    // parameters. Both are texts: exchanging them would compile and turn the output path into the
    // input.
    return job_after(jobs::clean_audio, args.text("inputPath"), args.text("outputPath"));
}

// Runs where its table entry says: on the runtime worker itself.
Prepared is_deepfilter_available(const Args&, const shell::AppPtr&) {
    // With no lambda in between, the function's own result must convert to Answer.
    return Job(jobs::is_deepfilter_available);
}

// All four texts are required, so a missing `replacementValue` is an argument error and the job is
// not made.
Prepared remove_background_on_export(const Args& args, const shell::AppPtr&) {
    return job_after(jobs::remove_background_on_export, args.text("inputPath"),
                     args.text("outputPath"), args.text("replacement"),
                     args.text("replacementValue"));
}

Prepared is_background_removal_available(const Args&, const shell::AppPtr&) {
    return Job(jobs::is_background_removal_available);
}

// Passes no style, so a `style` in the payload is neither read nor checked; the same holds for
// VTT.
Prepared generate_srt(const Args& args, const shell::AppPtr&) {
    return captions(args, jobs::CaptionFormat::Srt);
}
Prepared generate_vtt(const Args& args, const shell::AppPtr&) {
    return captions(args, jobs::CaptionFormat::Vtt);
}
Prepared generate_ass(const Args& args, const shell::AppPtr&) {
    // An absent style is accepted and leaves the request without one, while a style that cannot be
    // read stops the command with an argument error.
    return captions(
        args, jobs::CaptionFormat::Ass,
        args.optional_value<jobs::CaptionStyle>("style", jobs::caption_style_from_value));
}

Prepared save_captions(const Args& args, const shell::AppPtr&) {
    // The content comes first and the path second, both as texts, in the order save_captions takes
    // them.
    return job_after(jobs::save_captions, args.text("content"), args.text("outputPath"));
}

Prepared ai_complete(const Args& args, const shell::AppPtr&) {
    // `model`, `apiKey`, `baseUrl` and `systemPrompt` have one type and are told apart by position
    // alone, so a new argument must go to the same place in the parameters, the braces and the
    // reads.
    return job_after(
        [](const Text& prompt, const Text& provider, const OptionalText& model,
           const OptionalText& key, const OptionalText& base_url, const OptionalText& system_prompt,
           const std::optional<double>& temperature) {
            // Absent options are handed on as none, except the temperature, which gets its default
            // here. A given 0 counts as present and stays 0.
            return jobs::ai_complete({prompt, provider, model, key, base_url, system_prompt,
                                      temperature.value_or(jobs::kDefaultTemperature)});
        },
        args.text("prompt"), args.text("provider"), args.optional_text("model"),
        args.optional_text("apiKey"), args.optional_text("baseUrl"),
        args.optional_text("systemPrompt"), args.optional_f64("temperature"));
}

Prepared list_ollama_models(const Args& args, const shell::AppPtr&) {
    return job_after(
        [](const OptionalText& base_url) {
            // The default address is chosen when the job runs and just for an absent `baseUrl`; a
            // given one is passed on unchanged.
            return jobs::list_ollama_models(
                base_url.value_or(std::string(jobs::kDefaultOllamaUrl)));
        },
        args.optional_text("baseUrl"));
}

}  // namespace murmelix::app::handlers
