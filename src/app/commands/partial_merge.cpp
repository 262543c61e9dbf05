/*
 * Runs the backend's transcribe script once in merge mode and turns what it prints into a
 * transcription result. The existence check comes before the process is built, so a call with no
 * saved state costs no script start. Each failing stage returns its own message: no state, no
 * process, a failing exit status, or unreadable output.
 */
#include "app/commands/partial_merge.hpp"

#include <fmt/format.h>

#include "backend/python_command.hpp"
#include "jobs/transcribe.hpp"
#include "paths/paths.hpp"
#include "support/io/process.hpp"
#include "support/text.hpp"

namespace murmelix::app {

namespace process = support::process;

std::expected<jobs::TranscriptionResult, std::string> load_partial_transcription() {
    std::string script =
        support::lossy_utf8(backend::backend_script_path(jobs::kTranscribeScript).string());
    auto state = paths::transcription_state_path();
    if (!paths::exists(state))
        return std::unexpected(std::string("No state file — nothing to load"));

    process::Command command = backend::python_command();
    command.args = {script, "--merge-state", support::lossy_utf8(state.string())};
    // The child gets no input of its own. Standard output carries the result and standard error
    // the failure text, so the two pipes must stay apart or messages would end up in the parsed
    // text.
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;

    auto output = process::output(command);
    if (!output) return std::unexpected(fmt::format("Failed to merge partial: {}", output.error()));
    if (!output->status.success()) {
        auto err = support::lossy_utf8(output->err);
        return std::unexpected(
            fmt::format("Merge failed: {}", support::trim_unicode_whitespace(err)));
    }
    auto out = support::lossy_utf8(output->out);
    auto result = jobs::read_transcription_result(support::trim_unicode_whitespace(out));
    if (!result)
        return std::unexpected(fmt::format("Failed to parse merged result: {}", result.error()));
    return result;
}

}  // namespace murmelix::app
