// Audio cleaning (audio_cleaner.py) and background removal (background_removal.py), each with
// its availability question, which the script answers anew at every call. Stateless; the
// deep-filter check runs on the runtime worker, the others on the blocking pool.
#pragma once

#include <string>

#include "host/app_handle.hpp"

namespace murmelix::jobs {

// The "output_path" member of the script's answer as a JSON string.
shell::Answer clean_audio(const std::string& input_path, const std::string& output_path);
shell::Answer remove_background_on_export(const std::string& input_path,
                                          const std::string& output_path,
                                          const std::string& replacement,
                                          const std::string& replacement_value);

// The "available" member as JSON true or false; a failed script is an error, never false.
shell::Answer is_deepfilter_available();
shell::Answer is_background_removal_available();

}  // namespace murmelix::jobs
