#include "shell/fs/scope.hpp"

#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/text.hpp"

namespace murmelix::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;

std::vector<std::string> components_of(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == "/") continue;
        out.push_back(text);
    }
    return out;
}

}  // namespace

std::expected<fs::path, std::string> resolve_path(const fs::path& path, LastLink last) {
    // Such a path names nothing: the system would take only the part before the NUL.
    if (support::holds_nul(path.native())) return std::unexpected(support::os_error_text(ENOENT));
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    // Components still to walk, the next one last, so a link's target goes on top cheaply.
    std::vector<std::string> pending = components_of(absolute);
    std::reverse(pending.begin(), pending.end());
    // The result grows and shrinks in place (linear in the length of the path); `starts` holds
    // where each of its components starts.
    std::string result;
    std::vector<std::size_t> starts;
    int links = 0;
    // Below a component that does not exist nothing can be a link, until a ".." climbs back
    // above it: the depth at which the missing part begins (kNone: all exists so far).
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t missing_at = kNone;
    auto push = [&](const std::string& part) {
        starts.push_back(result.size());
        result += '/';
        result += part;
    };
    auto pop = [&] {
        if (starts.empty()) return;
        result.resize(starts.back());
        starts.pop_back();
    };
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            pop();
            if (missing_at != kNone && starts.size() < missing_at) missing_at = kNone;
            continue;
        }
        push(part);
        if (missing_at != kNone || (last == LastLink::Keep && pending.empty())) continue;
        struct stat st {};
        if (::lstat(result.c_str(), &st) != 0) {
            missing_at = starts.size();
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++links > kMaxLinks) return std::unexpected(support::os_error_text(ELOOP));
        const fs::path target = fs::read_symlink(fs::path(result), ec);
        if (ec) return std::unexpected(support::os_error_text(ec.value()));
        pop();
        if (target.is_absolute()) {
            result.clear();
            starts.clear();
        }
        auto parts = components_of(target);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    }
    if (result.empty()) return fs::path("/");
    return fs::path(std::move(result));
}

std::optional<FsScope::Pattern> FsScope::compile(std::string_view text, const BaseDirs& dirs) {
    fs::path root;
    std::string_view rest = text;
    if (rest.starts_with('$')) {
        const auto end = rest.find('/');
        const auto name =
            rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        const auto dir = base_directory_from_variable(name);
        if (!dir) return std::nullopt;
        auto path = dirs.get(*dir);
        if (!path) return std::nullopt;
        root = *path;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (rest.starts_with('/')) {
        root = "/";
    } else {
        return std::nullopt;
    }
    // The directory a variable stands for is matched as it really is, links resolved.
    auto resolved_root = resolve_path(root);
    if (!resolved_root) return std::nullopt;
    Pattern pattern;
    for (auto& c : components_of(*resolved_root))
        pattern.push_back({Segment::Literal, std::move(c)});
    for (const auto& part : fs::path(std::string(rest)).lexically_normal()) {
        const std::string t = part.string();
        if (t.empty() || t == "/" || t == ".") continue;
        if (t == "..") {
            if (!pattern.empty()) pattern.pop_back();
        } else if (t == "**") {
            pattern.push_back({Segment::AnyDepth, t});
        } else if (t.find_first_of("*?[") != std::string::npos) {
            pattern.push_back({Segment::Glob, t});
        } else {
            pattern.push_back({Segment::Literal, t});
        }
    }
    return pattern;
}

bool FsScope::matches(const Pattern& pattern, const std::vector<std::string>& components) {
    // Backtracking over "**", each (segment, component) start that failed remembered: a pattern
    // of many "**" against a deep path then costs segments x components tries, not exponentially
    // many.
    const std::size_t width = components.size() + 1;
    std::vector<bool> failed(pattern.size() * width);
    auto match = [&](auto& self, std::size_t p, std::size_t c) -> bool {
        if (p == pattern.size()) return c == components.size();
        if (failed[p * width + c]) return false;
        const Segment& seg = pattern[p];
        bool matched = false;
        if (seg.kind == Segment::AnyDepth) {
            for (std::size_t skip = c; skip <= components.size() && !matched; ++skip)
                matched = self(self, p + 1, skip);
        } else if (c < components.size()) {
            const bool here = seg.kind == Segment::Literal
                                  ? seg.text == components[c]
                                  : fnmatch(seg.text.c_str(), components[c].c_str(), 0) == 0;
            matched = here && self(self, p + 1, c + 1);
        }
        if (!matched) failed[p * width + c] = true;
        return matched;
    };
    return match(match, 0, 0);
}

void FsScope::allow(std::string_view text, const BaseDirs& dirs) {
    if (auto p = compile(text, dirs)) allow_.push_back(std::move(*p));
}

void FsScope::deny(std::string_view text, const BaseDirs& dirs) {
    if (auto p = compile(text, dirs)) deny_.push_back(std::move(*p));
}

void FsScope::add(const config::ScopeLists& lists, const BaseDirs& dirs) {
    auto text_of = [](const nlohmann::json& value) -> std::optional<std::string> {
        if (value.is_object() && value.contains("path") && value["path"].is_string())
            return value["path"].get<std::string>();
        if (value.is_string()) return value.get<std::string>();
        return std::nullopt;
    };
    for (const auto& value : lists.allow) {
        if (auto text = text_of(value)) allow(*text, dirs);
    }
    for (const auto& value : lists.deny) {
        if (auto text = text_of(value)) deny(*text, dirs);
    }
}

bool FsScope::allows(const fs::path& resolved) const {
    const auto components = components_of(resolved);
    for (const auto& p : deny_) {
        if (matches(p, components)) return false;
    }
    for (const auto& p : allow_) {
        if (matches(p, components)) return true;
    }
    return false;
}

std::string forbidden_path_text(const fs::path& path) {
    return fmt::format("forbidden path: {}", path.string());
}

}  // namespace murmelix::shell
