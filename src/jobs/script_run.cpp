/*
 * Runs a backend script to its end and turns what it printed into a command's answer. The run
 * yields trimmed text or an error text; the answer helpers parse that text, take one member and
 * write it back as JSON. Errors pass upwards unchanged, and the first one ends the chain. A member
 * that is missing or of another type is no error: it becomes an empty value, so the command still
 * succeeds. The check of output against input stands apart and starts no script.
 */
#include "jobs/script_run.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "backend/python_command.hpp"
#include "jobs/hand_over.hpp"
#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/text.hpp"

namespace murmelix::jobs {

namespace json = support::json;
namespace process = support::process;

std::expected<std::string, std::string> run_python_script(const ScriptRequest& request) {
    std::string script = backend::backend_script_path(request.script).string();
    // A path that is not UTF-8 becomes an empty argument. It is still added, so the values behind
    // it keep their positions.
    if (!support::is_valid_utf8(script)) script.clear();

    process::Command command = backend::python_command();
    command.args.push_back(std::move(script));
    HandOver hand_over;  // lives until the child has ended
    for (std::size_t i = 0; i < request.values.size(); ++i) {
        // Matched by index, not by content: with bulky {1}, values[0] is handed over as an
        // ordinary argument and values[1] as one that may need a file.
        const bool bulky = std::ranges::find(request.bulky, i) != request.bulky.end();
        auto argument = hand_over.argument(request.values[i], bulky);
        if (!argument)
            return std::unexpected(fmt::format(fmt::runtime(kRunFailed), argument.error()));
        command.args.push_back(std::move(*argument));
    }
    // Only a run that handed something over names a directory the script may read from.
    if (hand_over.dir()) {
        command.env_set.emplace_back(kArgsDirVariable, hand_over.dir()->string());
    } else {
        // Taken out rather than left alone, since a value set in this program's own environment
        // could otherwise reach the child.
        command.env_remove.emplace_back(kArgsDirVariable);
    }
    for (const auto& entry : request.extra_env) command.env_set.push_back(entry);
    // With no input attached, a script that reads from it meets the end at once instead of
    // waiting.
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    command.own_group = true;  // its ffmpeg ends with it

    auto output = process::output(command);
    // Two failures are kept apart: a child that could not be run or collected gives the run error,
    // one that ended without success gives its whole standard error as the message.
    if (!output) return std::unexpected(fmt::format(fmt::runtime(kRunFailed), output.error()));
    if (!output->status.success()) {
        return std::unexpected(
            fmt::format(fmt::runtime(kScriptFailed), support::lossy_utf8(output->err)));
    }
    // Copied into a string within this expression, because a trimmed view would point into decoded
    // text that ends with the statement.
    return std::string(support::trim_unicode_whitespace(support::lossy_utf8(output->out)));
}

std::string parse_failure(std::string_view reader_message) {
    return fmt::format(fmt::runtime(kParseFailed), reader_message);
}

std::expected<json::Value, std::string> parse_answer(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(parse_failure(value.error()));
    return value;
}

namespace {

// Null stands for a missing name and for an answer that is no object, so callers need one check.
// The pointer leads into `answer` and must not outlive it.
const json::Value* member(const json::Value& answer, std::string_view name) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(name);
    return it == answer.end() ? nullptr : &*it;
}

}  // namespace

std::string text_member(const json::Value& answer, std::string_view name) {
    const json::Value* m = member(answer, name);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// JSON true is the one value that gives true; 1 and "true" both give false.
bool flag_member(const json::Value& answer, std::string_view name) {
    const json::Value* m = member(answer, name);
    return m && m->is_boolean() && m->get<bool>();
}

std::vector<std::string> list_member(const json::Value& answer, std::string_view name) {
    std::vector<std::string> list;
    const json::Value* m = member(answer, name);
    if (!m || !m->is_array()) return list;
    for (const auto& item : *m) {
        // Items of other types are skipped without a gap: ["a",3,"b"] gives a and b, so positions
        // can differ from the script's.
        if (item.is_string()) list.push_back(item.get<std::string>());
    }
    return list;
}

namespace {

// The shared body behind the three commands below; `take` returns a string, a bool or a list, and
// the JSON value is built from that. When the member is missing, the answers are "", false and []
// respectively.
template <class F>
shell::Answer answer_member(const ScriptRequest& request, F take) {
    auto text = run_python_script(request);
    if (!text) return std::unexpected(text.error());
    auto answer = parse_answer(*text);
    if (!answer) return std::unexpected(answer.error());
    return json::write(json::Value(take(*answer)));
}

}  // namespace

shell::Answer answer_text_member(const ScriptRequest& request, std::string_view name) {
    return answer_member(request, [&](const json::Value& a) { return text_member(a, name); });
}

shell::Answer answer_flag_member(const ScriptRequest& request, std::string_view name) {
    return answer_member(request, [&](const json::Value& a) { return flag_member(a, name); });
}

shell::Answer answer_list_member(const ScriptRequest& request, std::string_view name) {
    return answer_member(request, [&](const json::Value& a) { return list_member(a, name); });
}

std::expected<void, std::string> output_is_not_input(const std::string& input_path,
                                                     const std::string& output_path) {
    // An empty path on either side passes without a look at the files; the comparison is made for
    // two given paths.
    if (!input_path.empty() && !output_path.empty() &&
        support::files::same_file(input_path, output_path))
        return std::unexpected(fmt::format(
            "{} is the recording being exported: choose another file to save to.", output_path));
    return {};
}

}  // namespace murmelix::jobs
