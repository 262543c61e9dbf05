// URL texts split into their parts, and URL patterns over them (scheme, host, port, path,
// query, fragment; "*" matches any value of a part). Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace murmelix::config {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; empty for URLs without an authority
    std::string port;    // decimal text; empty when absent or the scheme's default port
    std::string path;    // "/" for an http(s) URL without a path
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // scheme://host[:port], the form of an Origin header.
    std::string origin() const;
};

// Parses an absolute URL ("http://localhost:5175/"); an error names the text.
std::expected<Url, std::string> parse_url(std::string_view text);

// A compiled URL pattern. A part that the text leaves out is completed with "*": the query
// and the fragment when absent or empty, the path when absent, empty or "/".
class UrlPattern {
  public:
    static std::expected<UrlPattern, std::string> compile(std::string_view text);

    const std::string& text() const { return text_; }
    bool matches(const Url& url) const;
    bool matches(std::string_view url_text) const;

  private:
    std::string text_;
    std::string scheme_, host_, port_, path_, query_, fragment_;
};

// A glob over window and webview labels ("*", "?", "[...]"), kept with its text.
class GlobPattern {
  public:
    static std::expected<GlobPattern, std::string> compile(std::string_view text);
    const std::string& text() const { return text_; }
    bool matches(std::string_view label) const;

  private:
    std::string text_;
};

}  // namespace murmelix::config
