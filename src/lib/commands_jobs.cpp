// Handlers of the editing-job commands. Asynchronous ones read their arguments here and capture
// them by value in the job, which the dispatcher runs on the blocking pool.
#include "jobs/records.hpp"
#include "jobs/resume_state.hpp"
#include "jobs/transcribe.hpp"
#include "jobs/transcription_slot.hpp"
#include "lib/command_handlers.hpp"
#include "lib/partial_merge.hpp"

namespace murmelix::lib::handlers {

namespace {

Answer null_or_error(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return std::string("null");
}

Job control(std::expected<void, std::string> (*action)()) {
    return [action]() -> Answer { return null_or_error(action()); };
}

Answer transcript_answer(const std::expected<jobs::TranscriptionResult, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return jobs::write_transcription_result(*result);
}

}  // namespace

Prepared pause_transcription(const Args&, const shell::AppPtr&) { return control(jobs::pause_transcription); }
Prepared resume_transcription(const Args&, const shell::AppPtr&) { return control(jobs::resume_transcription); }
Prepared cancel_transcription(const Args&, const shell::AppPtr&) { return control(jobs::cancel_transcription); }

Prepared load_partial_transcription(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer { return transcript_answer(lib::load_partial_transcription()); });
}

Prepared transcribe_audio(const Args& args, const shell::AppPtr& app) {
    auto file = args.text("filePath");
    if (!file) return std::unexpected(file.error());
    auto model = args.text("modelName");
    if (!model) return std::unexpected(model.error());
    auto language = args.optional_text("language");
    if (!language) return std::unexpected(language.error());
    auto resume = args.flag("resume");
    if (!resume) return std::unexpected(resume.error());
    return Job([app, file = *file, model = *model, language = *language, resume = *resume]() -> Answer {
        return transcript_answer(jobs::transcribe_blocking(*app, file, model, language, resume));
    });
}

Prepared has_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        auto info = jobs::load_resume_info();
        return info ? jobs::write_resume_info(*info) : std::string("null");
    });
}

Prepared dismiss_resume_state(const Args&, const shell::AppPtr&) {
    return Job([]() -> Answer {
        jobs::dismiss_resume_state();
        return std::string("null");
    });
}

Prepared diarize_and_label(const Args&, const shell::AppPtr&) { return unavailable("diarize_and_label"); }
Prepared get_video_info(const Args&, const shell::AppPtr&) { return unavailable("get_video_info"); }
Prepared export_reencode(const Args&, const shell::AppPtr&) { return unavailable("export_reencode"); }
Prepared export_reencode_with_subs(const Args&, const shell::AppPtr&) { return unavailable("export_reencode_with_subs"); }
Prepared export_stream_copy(const Args&, const shell::AppPtr&) { return unavailable("export_stream_copy"); }
Prepared clean_audio(const Args&, const shell::AppPtr&) { return unavailable("clean_audio"); }
Prepared is_deepfilter_available(const Args&, const shell::AppPtr&) { return unavailable("is_deepfilter_available"); }
Prepared remove_background_on_export(const Args&, const shell::AppPtr&) { return unavailable("remove_background_on_export"); }
Prepared is_background_removal_available(const Args&, const shell::AppPtr&) { return unavailable("is_background_removal_available"); }
Prepared generate_srt(const Args&, const shell::AppPtr&) { return unavailable("generate_srt"); }
Prepared generate_vtt(const Args&, const shell::AppPtr&) { return unavailable("generate_vtt"); }
Prepared generate_ass(const Args&, const shell::AppPtr&) { return unavailable("generate_ass"); }
Prepared save_captions(const Args&, const shell::AppPtr&) { return unavailable("save_captions"); }
Prepared ai_complete(const Args&, const shell::AppPtr&) { return unavailable("ai_complete"); }
Prepared list_ollama_models(const Args&, const shell::AppPtr&) { return unavailable("list_ollama_models"); }

}  // namespace murmelix::lib::handlers
