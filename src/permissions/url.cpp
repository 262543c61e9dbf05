#include "permissions/url.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace murmelix::config {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return {};
}

// The parts of a URL or URL pattern text, before any normalisation of wildcards.
struct Parts {
    std::string scheme, host, port, path;
    std::optional<std::string> query, fragment;
    bool has_authority = false;
};

std::expected<Parts, std::string> split(std::string_view text, bool pattern) {
    const auto bad = [&] { return std::unexpected(fmt::format("invalid URL: {}", text)); };
    Parts parts;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    const auto scheme = text.substr(0, colon);
    const bool scheme_ok = std::ranges::all_of(scheme, [&](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.' || (pattern && c == '*');
    });
    if (!scheme_ok || !(std::isalpha(static_cast<unsigned char>(scheme[0])) || scheme[0] == '*'))
        return bad();
    parts.scheme = lower(scheme);
    std::string_view rest = text.substr(colon + 1);

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        parts.has_authority = true;
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::string_view port;
        const auto bracket = authority.rfind(']');
        const auto port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos &&
            (bracket == std::string_view::npos || port_colon > bracket)) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
        }
        const bool port_ok = std::ranges::all_of(
            port, [&](unsigned char c) { return std::isdigit(c) || (pattern && c == '*'); });
        if (!port_ok) return bad();
        if (!port.empty() && port != "*") {
            unsigned value = 0;
            auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc{} || ptr != port.data() + port.size() || value > 65535)
                return bad();
            parts.port = std::to_string(value);
        } else {
            parts.port = std::string(port);
        }
        if (parts.port == default_port(parts.scheme)) parts.port.clear();
        if (host.empty() && special_scheme(parts.scheme) && parts.scheme != "file") return bad();
        parts.host = lower(host);
    }
    parts.path = std::string(rest);
    return parts;
}

// "*" matches any run of characters; everything else is literal.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (!port.empty()) out += ":" + port;
    return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    auto parts = split(text, false);
    if (!parts) return std::unexpected(parts.error());
    Url url{std::move(parts->scheme), std::move(parts->host),  std::move(parts->port),
            std::move(parts->path),   std::move(parts->query), std::move(parts->fragment)};
    if (url.path.empty() && special_scheme(url.scheme)) url.path = "/";
    return url;
}

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
    // Named groups and regular expressions of the URL Pattern syntax are not needed by any
    // grant; refuse them rather than match them literally.
    if (text.find_first_of("(){}\\") != std::string_view::npos)
        return std::unexpected(fmt::format("unsupported URL pattern: {}", text));
    auto parts = split(text, true);
    if (!parts || !parts->has_authority)
        return std::unexpected(fmt::format("invalid URL pattern: {}", text));
    UrlPattern pattern;
    pattern.text_ = std::string(text);
    pattern.scheme_ = parts->scheme;
    pattern.host_ = parts->host;
    pattern.port_ = parts->port;
    pattern.path_ = parts->path.empty() || parts->path == "/" ? "*" : parts->path;
    pattern.query_ = parts->query.value_or("").empty() ? "*" : *parts->query;
    pattern.fragment_ = parts->fragment.value_or("").empty() ? "*" : *parts->fragment;
    return pattern;
}

bool UrlPattern::matches(const Url& url) const {
    return wildcard_match(scheme_, url.scheme) && wildcard_match(host_, url.host) &&
           wildcard_match(port_, url.port) && wildcard_match(path_, url.path) &&
           wildcard_match(query_, url.query.value_or("")) &&
           wildcard_match(fragment_, url.fragment.value_or(""));
}

bool UrlPattern::matches(std::string_view url_text) const {
    auto url = parse_url(url_text);
    return url && matches(*url);
}

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected("invalid window pattern");
    GlobPattern glob;
    glob.text_ = std::string(text);
    return glob;
}

bool GlobPattern::matches(std::string_view label) const {
    return ::fnmatch(text_.c_str(), std::string(label).c_str(), 0) == 0;
}

}  // namespace murmelix::config
