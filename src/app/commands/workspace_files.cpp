/*
 * Keeps the interface's small files under the app data directory: the autosave, the front-end
 * error log, the alignment marker and the Projects directory with its demo recording. The
 * directory is looked up afresh in each call, so nothing is cached between commands. Bodies that
 * cannot work without it turn a failed lookup into an error answer, while error logging and
 * reading the alignment setting carry on. The autosave functions share one file name, which must
 * stay the same in all three.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/commands/workspace.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

// Two symbols that bound the embedded recording. They are declared as arrays so that their names
// stand for addresses; the bytes between them are the data, and the end symbol itself is not to be
// read.
extern "C" const char murmelix_demo_audio_begin[];
extern "C" const char murmelix_demo_audio_end[];

namespace murmelix::app::workspace {

namespace fs = std::filesystem;
namespace io = support::files;

namespace {

// Adds the "No app data directory" prefix to the lookup's error. It does not create the directory;
// callers that need it on disk see to that themselves.
std::expected<fs::path, std::string> data_dir() {
    auto dir = paths::app_data_dir();
    if (!dir) return std::unexpected(fmt::format("No app data directory: {}", dir.error()));
    return dir;
}

std::string path_text(const fs::path& path) { return support::lossy_utf8(path.string()); }

// Creates the directory on each call, so even get_projects_directory, which only asks for the
// path, leaves it in place for whoever uses the answer.
std::expected<fs::path, std::string> projects_dir() {
    auto dir = data_dir();
    if (!dir) return dir;
    auto projects = *dir / "Projects";
    if (auto made = io::make_dirs(projects); !made) {
        return std::unexpected(
            fmt::format("Failed to create Projects directory: {}", made.error()));
    }
    return projects;
}

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 counts as 0; converted directly, -1 second would become
    // 18446744073709551615.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

// The length is the distance between the two symbols, so the recording may hold zero bytes. The
// view refers to static data and needs no release.
std::string_view demo_audio() {
    return {murmelix_demo_audio_begin,
            static_cast<std::size_t>(murmelix_demo_audio_end - murmelix_demo_audio_begin)};
}

// Writes to the application log first, then tries the file. With no data directory the file is
// skipped, and the answer is null either way.
Answer log_error(const std::string& message, const std::string& stack,
                 const std::string& component_stack) {
    support::log::error(support::log::kApp, "[Frontend Error] {} — Stack: {} — Component: {}",
                        message, stack, component_stack);
    if (auto dir = paths::app_data_dir()) {
        (void)io::make_dirs(*dir);
        // Each report ends with a "---" line, which separates it from the next one appended to the
        // same file.
        auto entry = fmt::format("[{}] {}\nStack: {}\nComponent: {}\n---\n", unix_seconds(),
                                 message, stack, component_stack);
        // Losing an error report must not fail the interface's call.
        (void)io::write_file(*dir / "frontend-errors.log", entry, O_APPEND);
    }
    return null_answer();
}

Answer read_autosave() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto path = *dir / "autosave.json";
    // Escaped piece by piece as it is read, so a long autosave is never held twice. Escapes are
    // ASCII and leave the other bytes as they are, so the answer is UTF-8 exactly when the file is.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    std::string answer;
    // When the size cannot be read, `size` holds the largest possible number, so reserving must
    // depend on the error code. A 1000-byte file reserves 1252 bytes: 250 for escapes and 2 for
    // the quotes.
    if (!size_error) answer.reserve(size + size / 4 + 2);
    answer.push_back('"');
    auto read = io::read_pieces(
        path, [&](std::string_view piece) { support::json::append_escaped(answer, piece); });
    // No file yet means nothing was saved, which is null and not an error; the opening quote
    // already in `answer` is dropped with it.
    if (!read && read.error() == ENOENT) return null_answer();
    if (!read)
        return std::unexpected(
            fmt::format("Failed to read autosave: {}", io::os_text(read.error())));
    if (!support::is_valid_utf8(answer))
        return std::unexpected(
            fmt::format("Failed to read autosave: {}", support::kInvalidUtf8Stream));
    answer.push_back('"');
    return answer;
}

Answer write_autosave(std::string_view data) {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    // Replaced whole through a temporary file, so a failure never leaves a partial autosave.
    if (auto written = io::replace_file(*dir / "autosave.json", data); !written) {
        return std::unexpected(fmt::format("Failed to write autosave: {}", written.error()));
    }
    return null_answer();
}

Answer delete_autosave() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    auto path = *dir / "autosave.json";
    // A file that is already gone counts as deleted, so the command can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("Failed to delete autosave: {}", io::os_text(errno)));
    }
    return null_answer();
}

Answer get_projects_directory() {
    auto projects = projects_dir();
    if (!projects) return std::unexpected(projects.error());
    return text_answer(path_text(*projects));
}

Answer ensure_demo_file() {
    auto projects = projects_dir();
    if (!projects) return std::unexpected(projects.error());
    auto demo = *projects / "demo-audio.mp3";
    // An existing file is left as it is, whatever it holds; the recording is written only when the
    // name is free.
    if (!paths::exists(demo)) {
        if (auto written = io::write_file(demo, demo_audio(), O_TRUNC); !written) {
            return std::unexpected(fmt::format("Failed to write demo audio: {}", written.error()));
        }
    }
    return text_answer(path_text(demo));
}

// Alignment is on unless the file `no-align` exists, so a fresh installation, or one with no data
// directory, answers true.
Answer get_align_setting() {
    auto dir = paths::app_data_dir();
    bool enabled = !dir || !paths::exists(*dir / "no-align");
    return std::string(enabled ? "true" : "false");
}

// Enabling removes the marker and disabling creates it, the reverse of what the flag suggests.
// Only a failed directory lookup is reported.
Answer set_align_setting(bool enabled) {
    auto dir = paths::app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    auto marker = *dir / "no-align";
    // The marker is a setting, not data: failures to change it are not reported.
    if (enabled) {
        ::unlink(marker.c_str());
    } else {
        (void)io::make_dirs(*dir);
        (void)io::write_file(marker, "", O_TRUNC);
    }
    return null_answer();
}

}  // namespace murmelix::app::workspace
