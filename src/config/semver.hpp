// Semantic versions: parse "MAJOR.MINOR.PATCH[-pre][+build]" and compare by precedence.
// Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::config {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata (ignored by comparison)

    std::string to_string() const;
};

// A leading "v" is accepted (release manifests often carry "v1.2.3").
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence order; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace murmelix::config
