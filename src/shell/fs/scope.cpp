#include "shell/fs/scope.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <deque>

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
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    std::deque<std::string> pending;
    for (auto& c : components_of(absolute)) pending.push_back(std::move(c));
    fs::path result = "/";
    int links = 0;
    bool missing = false;  // below a component that does not exist, nothing can be a link
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            result = result.parent_path();
            continue;
        }
        fs::path candidate = result / part;
        if (missing || (last == LastLink::Keep && pending.empty())) {
            result = std::move(candidate);
            continue;
        }
        const auto status = fs::symlink_status(candidate, ec);
        if (ec || status.type() == fs::file_type::not_found) {
            missing = true;
            result = std::move(candidate);
            continue;
        }
        if (status.type() != fs::file_type::symlink) {
            result = std::move(candidate);
            continue;
        }
        if (++links > kMaxLinks) return std::unexpected(support::os_error_text(ELOOP));
        const fs::path target = fs::read_symlink(candidate, ec);
        if (ec) return std::unexpected(support::os_error_text(ec.value()));
        if (target.is_absolute()) result = "/";
        auto parts = components_of(target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return result;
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
