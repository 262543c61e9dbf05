// The saved transcription state as the program reads it (the script alone writes it), the
// summary the interface receives, and the two commands around it. No state of its own; any
// thread (the commands run on the main thread, the start-up hook calls load_resume_info).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::jobs {

struct StateFile {
    std::string file_path;
    std::string model_name;
    std::optional<std::string> language;
    std::uint64_t chunks_total = 0;
    std::vector<std::uint64_t> chunks_completed;
    std::optional<std::string> cache_dir;
};

struct ResumeInfo {
    std::string file_path;
    std::string model_name;
    std::uint64_t chunks_total = 0;
    std::uint64_t chunks_completed = 0;  // the number of finished chunks
};

// Exactly one StateFile (object or six-value array) surrounded by optional white space.
std::expected<StateFile, std::string> parse_state_file(std::string_view text);

ResumeInfo resume_info_of(const StateFile& state);

// Compact, members in declared order:
// {"file_path":..,"model_name":..,"chunks_total":..,"chunks_completed":..}
std::string write_resume_info(const ResumeInfo& info);

// The summary of a readable state file at the state path, or nothing.
std::optional<ResumeInfo> load_resume_info();

// Removes the state file and, when the file was there, its ".chunks" directory. Never fails.
void dismiss_resume_state();

}  // namespace murmelix::jobs
