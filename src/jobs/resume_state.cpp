/*
 * Reads the saved transcription state, condenses it to the summary, and removes it together with
 * what lies beside it. Loading goes from path to bytes, to a UTF-8 check, to the parser and then
 * to the summary; a failure at one of these steps gives nothing rather than an error text.
 * Dismissing works on paths alone and parses nothing, so a state file that cannot be read can
 * still be removed.
 */
#include "jobs/resume_state.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/json/json.hpp"
#include "support/json/reader.hpp"
#include "support/text.hpp"

namespace murmelix::jobs {

namespace json = support::json;
namespace fs = std::filesystem;

namespace {

// An entry's position is the number the switch in parse_state_file receives, so reordering this
// table means reordering the cases.
constexpr json::Field kFields[] = {{"file_path"},    {"model_name"},       {"language", false},
                                   {"chunks_total"}, {"chunks_completed"}, {"cache_dir", false}};

}  // namespace

std::expected<StateFile, std::string> parse_state_file(std::string_view text) {
    json::Reader reader(text);
    StateFile state;
    auto read = reader.record({"StateFile", kFields}, [&](std::size_t field) -> json::Read<void> {
        switch (field) {
            case 0:
                return reader.string(state.file_path);
            case 1:
                return reader.string(state.model_name);
            case 2:
                return reader.optional_string(state.language);
            case 3:
                return reader.u64(state.chunks_total);
            case 4:
                // Chunk numbers are appended in file order, repeats included: [0,1,1] gives three
                // entries, which resume_info_of counts as 3.
                return reader.sequence([&]() -> json::Read<void> {
                    std::uint64_t chunk = 0;
                    auto got = reader.u64(chunk);
                    if (got) state.chunks_completed.push_back(chunk);
                    return got;
                });
            default:
                return reader.optional_string(state.cache_dir);
        }
    });
    // Asked for after a good record alone, so the first failure is the one reported; text left
    // behind the value fails here.
    if (read) read = reader.end();
    if (!read) return std::unexpected(read.error().text());
    return state;
}

ResumeInfo resume_info_of(const StateFile& state) {
    return {state.file_path, state.model_name, state.chunks_total, state.chunks_completed.size()};
}

std::string write_resume_info(const ResumeInfo& info) {
    std::string out = "{\"file_path\":";
    json::append_string(out, info.file_path);
    out += ",\"model_name\":";
    json::append_string(out, info.model_name);
    // The last two braces are the format's escape for one: totals 10 and 4 end the text with
    // "chunks_total":10,"chunks_completed":4}.
    out += fmt::format(",\"chunks_total\":{},\"chunks_completed\":{}}}", info.chunks_total,
                       info.chunks_completed);
    return out;
}

std::optional<ResumeInfo> load_resume_info() {
    fs::path path = paths::transcription_state_path();
    if (!paths::exists(path)) return std::nullopt;
    auto text = support::files::read_file(path);
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    auto state = parse_state_file(*text);
    if (!state) return std::nullopt;
    return resume_info_of(*state);
}

void dismiss_resume_state() {
    fs::path path = paths::transcription_state_path();
    std::error_code ignored;
    // Audio a killed run was decoding; it may lie there before any state was saved.
    fs::path staged = path;
    // += extends the file name itself, where /= would name an entry below it: "state" becomes
    // "state.chunks.part".
    staged += ".chunks.part";
    ::unlink(staged.c_str());
    if (!paths::exists(path)) return;
    ::unlink(path.c_str());  // as a file only; a directory there stays
    fs::path chunks = path;
    chunks += ".chunks";
    // The overload with an error code reports a failed removal there instead of throwing, so what
    // cannot be deleted stays and the caller goes on.
    if (paths::exists(chunks)) fs::remove_all(chunks, ignored);
}

}  // namespace murmelix::jobs
