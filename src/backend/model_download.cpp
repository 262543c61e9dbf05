// Having a model downloaded: download_model.py with the model name, its last output line relayed.
#include <fmt/format.h>

#include "backend/models.hpp"
#include "backend/python_command.hpp"
#include "support/io/process.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace process = support::process;

// Waits for the script to end, so the calling thread is held for the whole download.
std::expected<std::string, std::string> ensure_model(const std::string& model_name) {
    auto command = python_command();
    command.args.push_back(support::lossy_utf8(backend_script_path("download_model.py").native()));
    command.args.push_back(model_name);
    // With no input to read, the script cannot stop to wait for an answer.
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    auto result = process::output(command);
    if (!result)
        return std::unexpected(fmt::format("Failed to run model download: {}", result.error()));
    if (!result->status.success()) {
        const auto err = support::lossy_utf8(result->err);
        return std::unexpected(
            fmt::format("Model download failed: {}", support::trim_unicode_whitespace(err)));
    }
    const auto out = support::lossy_utf8(result->out);
    const auto trimmed = support::trim_unicode_whitespace(out);
    // Stands in when the script succeeds without printing anything. The views taken below point
    // into `out`, which must outlive the final formatting.
    std::string_view location = model_name;
    if (!trimmed.empty()) {
        // Output of "fetching\n/m/tiny\n" is trimmed first, so the last feed is the one before
        // "/m/tiny" and not the one ending the text.
        const auto feed = trimmed.rfind('\n');
        location = support::trim_unicode_whitespace(
            feed == std::string_view::npos ? trimmed : trimmed.substr(feed + 1));
    }
    return fmt::format("Model '{}' ready at {}", model_name, location);
}

}  // namespace murmelix::backend
