// Script runs of the editing jobs: `<python> <backend>/<script> <values>...` with the builder's
// interpreter and environment, output collected whole, and the shared failure texts; plus how a
// member of the script's JSON answer is taken. Values that cannot be one argument go through a
// private file (hand_over.hpp). Stateless; any thread (normally the blocking pool).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/app_handle.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {

inline constexpr std::string_view kRunFailed = "Failed to run Python script: {}";
inline constexpr std::string_view kScriptFailed = "Python script failed: {}";
inline constexpr std::string_view kParseFailed = "Failed to parse JSON: {}";

struct ScriptRequest {
    ScriptRequest(std::string script_name, std::vector<std::string> script_values,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  std::vector<std::size_t> bulky_values = {})
        : script(std::move(script_name)),
          values(std::move(script_values)),
          extra_env(std::move(env)),
          bulky(std::move(bulky_values)) {}

    std::string script;               // file name in the backend directory
    std::vector<std::string> values;  // sub-command first; each one argument
    std::vector<std::pair<std::string, std::string>> extra_env;  // for this child only
    // Indices into `values` of those that may be too long for one argument (JSON texts, caption
    // text): handed over through a file when they are.
    std::vector<std::size_t> bulky;
};

// The child's standard output as text, invalid UTF-8 replaced and trimmed; or the run's error.
std::expected<std::string, std::string> run_python_script(const ScriptRequest& request);

// "Failed to parse JSON: {}" with the reader's message, for a reader's error.
std::string parse_failure(std::string_view reader_message);

// The answer text read as one JSON document of any shape.
std::expected<support::json::Value, std::string> parse_answer(std::string_view text);

// Members of an answer; a missing member or one of another type gives the empty value.
std::string text_member(const support::json::Value& answer, std::string_view name);
bool flag_member(const support::json::Value& answer, std::string_view name);
std::vector<std::string> list_member(const support::json::Value& answer, std::string_view name);

// An export refuses an output that is its own input, judged by the file (device and inode),
// not by the path text: writing it would destroy the recording while it is read.
std::expected<void, std::string> output_is_not_input(const std::string& input_path,
                                                     const std::string& output_path);

// Whole command bodies: run, take the member, answer with its JSON text.
shell::Answer answer_text_member(const ScriptRequest& request, std::string_view name);
shell::Answer answer_flag_member(const ScriptRequest& request, std::string_view name);
shell::Answer answer_list_member(const ScriptRequest& request, std::string_view name);

// Run, read the answer text as a record with `read`, answer with `write` of it.
template <class R>
shell::Answer answer_record(
    const ScriptRequest& request,
    const std::function<std::expected<R, std::string>(std::string_view)>& read,
    const std::function<std::string(const R&)>& write) {
    auto text = run_python_script(request);
    if (!text) return std::unexpected(text.error());
    auto record = read(*text);
    if (!record) return std::unexpected(parse_failure(record.error()));
    return write(*record);
}

}  // namespace murmelix::jobs
