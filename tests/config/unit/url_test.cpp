// URL parsing, URL patterns, window globs and version precedence.
#include "permissions/url.hpp"

#include <gtest/gtest.h>

#include "config/semver.hpp"

namespace murmelix::config {
namespace {

// A table of pattern and URL pairs drives one loop: each pattern is compiled, matched against its
// URL and checked to give back its source text unchanged. A second loop covers patterns that must
// not compile at all.
TEST(ConfigUrl, PatternMatches) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8001", "http://127.0.0.1:8001/", true},
        {"http://127.0.0.1:8001", "http://127.0.0.1:8001", true},
        {"http://127.0.0.1:8001", "http://127.0.0.1:8001/editor?tab=2#x", true},
        {"http://127.0.0.1:8001", "HTTP://127.0.0.1:8001/Editor", true},
        {"http://127.0.0.1:8001", "http://127.0.0.1:8002/", false},
        {"http://127.0.0.1:8001", "http://127.0.0.1/", false},
        {"http://127.0.0.1:8001", "https://127.0.0.1:8001/", false},
        {"http://127.0.0.1:8001", "http://localhost:8001/", false},
        {"http://127.0.0.1:8001", "http://127.0.0.1:80011/", false},
        {"http://127.0.0.1:8001", "http://127.0.0.1.evil.com:8001/", false},
        {"http://127.0.0.1:8001", "http://user@127.0.0.1:8001/", true},
        {"http://127.0.0.1:8001/", "http://127.0.0.1:8001/deep/path", true},
        {"http://localhost:8001/editor", "http://localhost:8001/editor", true},
        {"http://localhost:8001/editor", "http://localhost:8001/editor/2", false},
        {"http://localhost:8001/editor/*", "http://localhost:8001/editor/2", true},
        {"http://localhost:80", "http://localhost/", true},
        {"http://*:8001", "http://anything:8001/", true},
    };
    for (const auto& c : cases) {
        auto pattern = UrlPattern::compile(c.pattern);
        // Ends the test here, since the next lines dereference the pattern.
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches)
            << c.pattern << " ~ " << c.url;
        EXPECT_EQ(pattern->text(), c.pattern);
    }
    // In turn: no scheme, a port above 65535, a regular expression group as the port, and a bare
    // word.
    for (const char* bad :
         {"127.0.0.1:8001", "http://127.0.0.1:99999", "http://x:(\\d+)", "nothing"})
        EXPECT_FALSE(UrlPattern::compile(bad).has_value()) << bad;
}

TEST(ConfigUrl, ParseAndOrigin) {
    auto url = parse_url("http://LocalHost:5175/a/b?c=1#d");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "c=1");
    EXPECT_EQ(url->fragment, "d");
    EXPECT_EQ(url->origin(), "http://localhost:5175");
    // The scheme's default port is dropped from the origin, so both spellings compare equal; 5175
    // above is kept.
    EXPECT_EQ(parse_url("https://example.com:443")->origin(), "https://example.com");
    // The brackets keep the colons of an IPv6 host apart from the one before the port.
    EXPECT_EQ(parse_url("http://[::1]:8001/")->port, "8001");
    for (const char* bad : {"", "null", "http://:8001/", "http://host:port/", "://x"})
        EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

TEST(ConfigUrl, WindowGlob) {
    auto main = GlobPattern::compile("main");
    // Without a wildcard the glob must equal the whole label, case included.
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->matches("main"));
    for (const char* other : {"main2", "mainwindow", "Main", "", "settings"})
        EXPECT_FALSE(main->matches(other));
    auto any = GlobPattern::compile("main-*");
    EXPECT_TRUE(any->matches("main-2"));
    // The hyphen is a literal part of the glob, so the bare label lacks it.
    EXPECT_FALSE(any->matches("main"));
}

TEST(ConfigUrl, VersionPrecedence) {
    const auto v = [](const char* text) {
        auto parsed = parse_semver(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        return *parsed;
    };
    const auto p = v("0.2.63");
    EXPECT_EQ(p.major, 0u);
    EXPECT_EQ(p.minor, 2u);
    EXPECT_EQ(p.patch, 63u);
    EXPECT_EQ(p.to_string(), "0.2.63");
    // Each is lower than the next.
    const std::vector<const char*> ordered = {
        "0.2.9",         "0.2.63-alpha",   "0.2.63-alpha.1", "0.2.63-alpha.beta",
        "0.2.63-beta.2", "0.2.63-beta.11", "0.2.63-rc.1",    "0.2.63",
        "v0.2.64",       "0.10.0",         "1.0.0"};
    // Checking neighbours is enough to pin the whole chain. Numeric parts compare as numbers (9
    // before 63, beta.2 before beta.11), a number ranks below a word (alpha.1 before alpha.beta),
    // and a pre-release ranks below its release.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_TRUE(compare(v(ordered[i]), v(ordered[i + 1])) < 0)
            << ordered[i] << " < " << ordered[i + 1];
    // Build metadata does not count towards precedence.
    EXPECT_TRUE(compare(v("1.0.0+build.5"), v("1.0.0")) == 0);
    // Exactly three numeric parts are required, with no leading zeros, not even in a numeric
    // pre-release part such as "01".
    for (const char* bad :
         {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "-1.2.3"})
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

}  // namespace
}  // namespace murmelix::config
