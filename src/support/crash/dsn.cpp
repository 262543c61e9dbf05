// Reading the crash-reporting address. Every part ends up in a URL or a header, so each is
// limited to characters that cannot change what the request means.
#include <algorithm>
#include <charconv>

#include "support/crash/crash.hpp"

namespace murmelix::support::crash {
namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An empty text fails too, so a caller that checks a part with this needs no separate test for a
// missing one.
bool all_of(std::string_view text, bool (*allowed)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

// Also used for the project id. Letters, digits and these three marks leave out spaces, line
// breaks, "/" and "@", so a key cannot end the header it is sent in.
bool key_char(char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.'; }
bool host_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool ipv6_char(char c) { return is_alnum(c) || c == ':' || c == '.'; }
bool path_char(char c) {
    return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
}

// The reasons passed in are fixed texts, and the address itself is never quoted, so the key does
// not end up in an error message.
std::unexpected<std::string> invalid(std::string_view why) {
    return std::unexpected("invalid DSN: " + std::string(why));
}

}  // namespace

// Cuts the text from the outside in: scheme, authority, key, host, port, then path. Each part is
// checked before the result is returned, and the first bad one ends the parse, so a caller never
// gets a half-filled Dsn.
std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return invalid("missing scheme");
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "http" && dsn.scheme != "https") return invalid("unsupported scheme");
    std::string_view rest = text.substr(scheme_end + 3);
    if (rest.find_first_of("?#") != std::string_view::npos)
        return invalid("query or fragment not supported");

    // The path keeps its leading slash, which is why the search for the last slash further down
    // always finds one.
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return invalid("missing project id");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path = rest.substr(path_start);

    // Splitting at the last "@" leaves an earlier one in the user part, where key_char refuses it
    // unless it stands in the dropped text after ":".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return invalid("missing public key");
    std::string_view user = authority.substr(0, at);
    user = user.substr(0, user.find(':'));  // a legacy secret part is not used
    if (user.empty()) return invalid("missing public key");
    if (!all_of(user, key_char)) return invalid("malformed public key");
    dsn.public_key = std::string(user);

    std::string_view host_port = authority.substr(at + 1);
    std::string_view port;
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        // For "[::1]" the closing bracket is at 4, so three characters from position 1 are
        // checked: "::1". "[]" gives an empty text and is refused.
        if (close == std::string_view::npos || !all_of(host_port.substr(1, close - 1), ipv6_char))
            return invalid("malformed host");
        // The brackets stay in the host, so ":" and a port can be put behind it without ambiguity.
        dsn.host = std::string(host_port.substr(0, close + 1));
        std::string_view after = host_port.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid("malformed host");
            port = after.substr(1);
            if (port.empty()) return invalid("malformed port");
        }
    } else {
        const auto colon = host_port.find(':');
        std::string_view host = host_port.substr(0, colon);
        if (!all_of(host, host_char)) return invalid("missing or malformed host");
        dsn.host = std::string(host);
        if (colon != std::string_view::npos) {
            port = host_port.substr(colon + 1);
            if (port.empty()) return invalid("malformed port");
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        // from_chars stops at the first character that is not a digit, so "80a" parses as 80 and
        // only the comparison with the end refuses it.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || port.size() > 5 ||
            value == 0 || value > 65535)
            return invalid("malformed port");
        dsn.port = std::string(port);
    }

    // "/sub/42" gives the prefix "/sub" and the project "42"; "/42" gives an empty prefix, which
    // is valid.
    const auto last_slash = path.rfind('/');
    std::string_view project = path.substr(last_slash + 1);
    std::string_view prefix = path.substr(0, last_slash);
    if (project.empty()) return invalid("missing project id");
    if (!all_of(project, key_char) || project.find('.') != std::string_view::npos)
        return invalid("malformed project id");
    if (path.find("//") != std::string_view::npos ||
        (!prefix.empty() && !all_of(prefix, path_char)))
        return invalid("malformed path");
    dsn.project_id = std::string(project);
    dsn.path_prefix = std::string(prefix);
    return dsn;
}

// An empty port leaves the choice to the scheme's default. With the prefix "/sub" and project "42"
// the path becomes "/sub/api/42/envelope/".
std::string Dsn::envelope_url() const {
    std::string url = scheme + "://" + host;
    if (!port.empty()) url += ":" + port;
    return url + path_prefix + "/api/" + project_id + "/envelope/";
}

// Rebuilt from the checked parts, so a secret given in the original address is not in it.
std::string Dsn::text() const {
    std::string out = scheme + "://" + public_key + "@" + host;
    if (!port.empty()) out += ":" + port;
    return out + path_prefix + "/" + project_id;
}

}  // namespace murmelix::support::crash
