/*
 * Parses, prints and orders semantic versions. parse_semver cuts the text into build, pre-release
 * and core parts and checks each, and compare relies on those checks when it orders numeric
 * identifiers by their length.
 */
#include "config/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace murmelix::config {
namespace {

bool numeric(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

bool identifier_ok(std::string_view s) {
    return !s.empty() &&
           std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Empty pieces are kept, so a..b gives three and an empty text gives one. The callers' checks then
// refuse them, as in 1.0.0- with nothing after the hyphen.
std::vector<std::string> split_dots(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        out.emplace_back(s.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Refuses leading zeros, though 0 alone passes, and values beyond 64 bits, for which from_chars
// reports an error.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + fmt::format("{}", fmt::join(pre, "."));
    if (!build.empty()) out += "+" + fmt::format("{}", fmt::join(build, "."));
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    const auto bad = [&] { return std::unexpected(fmt::format("invalid version: {}", text)); };
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    SemVer version;
    // The build part goes first because it may contain hyphens: in 1.2.3+a-b the search for a
    // pre-release would otherwise cut at the hyphen inside a-b.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = split_dots(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (!std::ranges::all_of(version.build, identifier_ok)) return bad();
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = split_dots(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        for (const auto& id : version.pre)
            if (!identifier_ok(id) || (numeric(id) && !number(id))) return bad();
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return bad();
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return bad();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Build identifiers take no part, so 1.0.0+a and 1.0.0+b compare as equal although their texts
// differ.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool xn = numeric(x), yn = numeric(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger: 9 ranks below 10 by length,
            // and equal lengths compare digit by digit. No conversion is needed, so nothing can
            // overflow.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes
            // before 1.0.0-alpha.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
    // alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace murmelix::config
