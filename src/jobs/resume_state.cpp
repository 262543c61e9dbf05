#include "jobs/resume_state.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace murmelix::jobs {

namespace json = support::json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kMembers[] = {"file_path", "model_name", "language",
                                    "chunks_total", "chunks_completed", "cache_dir"};

// The generic parser keeps the last of two equal keys; the record must refuse a known member
// given twice, so the top-level keys are watched while parsing.
std::expected<json::Value, std::string> parse_watching_duplicates(std::string_view text) {
    int depth = 0;
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start || event == E::array_start) ++depth;
        if (event == E::object_end || event == E::array_end) --depth;
        if (event == E::key && depth == 1 && parsed.is_string()) {
            auto key = parsed.get<std::string>();
            bool known = std::find(std::begin(kMembers), std::end(kMembers), key) != std::end(kMembers);
            if (known && !seen.insert(key).second && !duplicate) duplicate = key;
        }
        return true;
    };
    auto value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    return value;
}

std::expected<std::optional<std::string>, std::string> optional_string(const json::Value* v) {
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto s = json::to_string(*v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<std::vector<std::uint64_t>, std::string> chunk_list(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::uint64_t> list;
    for (const auto& item : v) {
        auto n = json::to_unsigned(item, "u64", kU64Max);
        if (!n) return std::unexpected(n.error());
        list.push_back(*n);
    }
    return list;
}

// Reads the six members, each possibly absent (nullptr), in declared order.
std::expected<StateFile, std::string> from_members(const json::Value* const (&m)[6]) {
    const char* missing = nullptr;
    for (int i : {0, 1, 3, 4}) {
        if (!m[i]) {
            missing = kMembers[i];
            break;
        }
    }
    StateFile state;
    auto file_path = m[0] ? json::to_string(*m[0]) : std::expected<std::string, std::string>("");
    if (!file_path) return std::unexpected(file_path.error());
    auto model_name = m[1] ? json::to_string(*m[1]) : std::expected<std::string, std::string>("");
    if (!model_name) return std::unexpected(model_name.error());
    auto language = optional_string(m[2]);
    if (!language) return std::unexpected(language.error());
    if (m[3]) {
        auto total = json::to_unsigned(*m[3], "u64", kU64Max);
        if (!total) return std::unexpected(total.error());
        state.chunks_total = *total;
    }
    if (m[4]) {
        auto done = chunk_list(*m[4]);
        if (!done) return std::unexpected(done.error());
        state.chunks_completed = std::move(*done);
    }
    auto cache_dir = optional_string(m[5]);
    if (!cache_dir) return std::unexpected(cache_dir.error());
    if (missing) return std::unexpected(fmt::format("missing field `{}`", missing));
    state.file_path = std::move(*file_path);
    state.model_name = std::move(*model_name);
    state.language = std::move(*language);
    state.cache_dir = std::move(*cache_dir);
    return state;
}

// Plain reads: a stream over a directory would throw from its buffer instead of failing.
std::optional<std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return bytes;
        }
    }
}

}  // namespace

std::expected<StateFile, std::string> parse_state_file(std::string_view text) {
    auto value = parse_watching_duplicates(text);
    if (!value) return std::unexpected(value.error());
    const json::Value* members[6] = {};
    if (value->is_object()) {
        for (int i = 0; i < 6; ++i) {
            auto it = value->find(kMembers[i]);
            if (it != value->end()) members[i] = &*it;
        }
    } else if (value->is_array()) {
        if (value->size() != 6) {
            return std::unexpected(fmt::format("invalid length {}, expected struct StateFile with 6 elements",
                                               value->size()));
        }
        for (int i = 0; i < 6; ++i) members[i] = &(*value)[static_cast<std::size_t>(i)];
    } else {
        return std::unexpected(json::invalid_type(*value, "struct StateFile"));
    }
    return from_members(members);
}

ResumeInfo resume_info_of(const StateFile& state) {
    return {state.file_path, state.model_name, state.chunks_total, state.chunks_completed.size()};
}

std::string write_resume_info(const ResumeInfo& info) {
    std::string out = "{\"file_path\":";
    json::append_string(out, info.file_path);
    out += ",\"model_name\":";
    json::append_string(out, info.model_name);
    out += fmt::format(",\"chunks_total\":{},\"chunks_completed\":{}}}", info.chunks_total,
                       info.chunks_completed);
    return out;
}

std::optional<ResumeInfo> load_resume_info() {
    fs::path path = paths::transcription_state_path();
    if (!paths::exists(path)) return std::nullopt;
    auto text = read_whole_file(path);
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    auto state = parse_state_file(*text);
    if (!state) return std::nullopt;
    return resume_info_of(*state);
}

void dismiss_resume_state() {
    fs::path path = paths::transcription_state_path();
    if (!paths::exists(path)) return;
    std::error_code ignored;
    ::unlink(path.c_str());  // as a file only; a directory there stays
    fs::path chunks = path;
    chunks += ".chunks";
    if (paths::exists(chunks)) fs::remove_all(chunks, ignored);
}

}  // namespace murmelix::jobs
