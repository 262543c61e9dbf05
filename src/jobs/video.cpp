/*
 * Builds the requests for video_editor.py and passes back what it answers. The three exports share
 * run_export, which guards the paths, lays out the common values and appends those that differ.
 * get_video_info goes its own way, since it reads a whole record instead of one member.
 */
#include "jobs/video.hpp"

#include <initializer_list>

#include "jobs/cli_values.hpp"
#include "jobs/records.hpp"
#include "jobs/script_run.hpp"

namespace murmelix::jobs {

namespace {

constexpr const char* kScript = "video_editor.py";
// The values are counted from 0: sub-command 0, input 1, output 2, kept stretches 3. A change to
// the common values in run_export must change this number too.
constexpr std::size_t kKeepSegmentsIndex = 3;  // after the sub-command and the two paths

// Sub-command, the two paths, the kept stretches, then what the export adds.
shell::Answer run_export(const char* sub_command, const ExportRequest& request,
                         std::initializer_list<std::string> rest) {
    if (auto guard = output_is_not_input(request.input_path, request.output_path); !guard)
        return std::unexpected(guard.error());
    ScriptRequest run{kScript,
                      {sub_command, request.input_path, request.output_path,
                       write_keep_segments(request.keep_segments)},
                      {},
                      {kKeepSegmentsIndex}};
    // The extra values go at the end, so the kept stretches stay at index 3 for each export.
    // export_reencode gives six values, with the resolution at 4 and the format hint at 5.
    run.values.insert(run.values.end(), rest);
    return answer_text_member(run, "output_path");
}

}  // namespace

shell::Answer get_video_info(const std::string& input_path) {
    return answer_record<VideoInfo>({kScript, {"get_video_info", input_path}, {}}, read_video_info,
                                    write_video_info);
}

std::string write_keep_segments(const support::json::Value& keep_segments) {
    return cli::json(keep_segments);
}

shell::Answer export_reencode(const ExportRequest& request, const std::string& resolution,
                              const std::string& format_hint) {
    return run_export("export_reencode", request, {resolution, format_hint});
}

// The subtitle path comes before the resolution, which moves to index 5, and the format hint to 6.
shell::Answer export_reencode_with_subs(const ExportRequest& request,
                                        const std::string& subtitle_path,
                                        const std::string& resolution,
                                        const std::string& format_hint) {
    return run_export("export_reencode_with_subs", request,
                      {subtitle_path, resolution, format_hint});
}

// Adds nothing, so the script gets just the four common values.
shell::Answer export_stream_copy(const ExportRequest& request) {
    return run_export("export_stream_copy", request, {});
}

}  // namespace murmelix::jobs
