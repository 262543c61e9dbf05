/*
 * Turns each audio or background command into one script request: the script's name and a value
 * list that starts with the sub-command. The two functions that write a file first check that the
 * output is not the input and return that error before a request is built. The answer helpers then
 * pick one named member from the script's reply.
 */
#include "jobs/treatments.hpp"

#include "jobs/script_run.hpp"

namespace murmelix::jobs {

namespace {

constexpr const char* kCleaner = "audio_cleaner.py";
constexpr const char* kBackground = "background_removal.py";

}  // namespace

shell::Answer clean_audio(const std::string& input_path, const std::string& output_path) {
    if (auto guard = output_is_not_input(input_path, output_path); !guard)
        return std::unexpected(guard.error());
    return answer_text_member({kCleaner, {"clean_audio", input_path, output_path}, {}},
                              "output_path");
}

// The two replacement values are passed on as they come, without a check here. The script gets
// them by position after the paths, so their order must stay as it is.
shell::Answer remove_background_on_export(const std::string& input_path,
                                          const std::string& output_path,
                                          const std::string& replacement,
                                          const std::string& replacement_value) {
    if (auto guard = output_is_not_input(input_path, output_path); !guard)
        return std::unexpected(guard.error());
    return answer_text_member(
        {kBackground,
         {"remove_background_on_export", input_path, output_path, replacement, replacement_value},
         {}},
        "output_path");
}

// No file is written, so the path guard of the other two functions is not needed.
shell::Answer is_deepfilter_available() {
    return answer_flag_member({kCleaner, {"is_deepfilter_available"}, {}}, "available");
}

shell::Answer is_background_removal_available() {
    return answer_flag_member({kBackground, {"is_available"}, {}}, "available");
}

}  // namespace murmelix::jobs
