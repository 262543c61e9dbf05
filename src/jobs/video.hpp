// Video information and the three exports, through video_editor.py: the native side passes the
// paths, the kept stretches and the encoding choices and answers what the script reports; the
// script does the probing, cutting and encoding. Stateless; runs on the blocking pool.
#pragma once

#include <string>

#include "host/app_handle.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {

// The script's answer read as a VideoInfo and written anew.
shell::Answer get_video_info(const std::string& input_path);

// The kept stretches as the script gets them: compact JSON written anew from the value, object
// members sorted by name, integers kept, every other number as a 64-bit float.
std::string write_keep_segments(const support::json::Value& keep_segments);

struct ExportRequest {
    std::string input_path;
    std::string output_path;
    support::json::Value keep_segments;
};

// Each answers the "output_path" member of the script's answer as a JSON string.
shell::Answer export_reencode(const ExportRequest& request, const std::string& resolution,
                              const std::string& format_hint);
shell::Answer export_reencode_with_subs(const ExportRequest& request,
                                        const std::string& subtitle_path,
                                        const std::string& resolution,
                                        const std::string& format_hint);
shell::Answer export_stream_copy(const ExportRequest& request);

}  // namespace murmelix::jobs
