// Reading the crash-reporting address: where envelopes go, and which addresses disable the
// client.
#include <gtest/gtest.h>

#include "support/crash/crash.hpp"

namespace crash = murmelix::support::crash;

namespace {

// The text field is what text() must give back. It equals the dsn except where a secret part was
// given, which is left out.
struct Valid {
    const char* dsn;
    const char* key;
    const char* envelope_url;
    const char* text;
};

TEST(CrashDsn, ValidAddressesGiveTheEnvelopeEndpoint) {
    // The last path segment is the project and whatever precedes it stays in front of "/api/", so
    // /some/prefix/7 gives /some/prefix/api/7/envelope/. An IPv6 host keeps its brackets, which
    // separate it from the port.
    const Valid cases[] = {
        {"https://abc123@o1.ingest.example.com/42", "abc123",
         "https://o1.ingest.example.com/api/42/envelope/",
         "https://abc123@o1.ingest.example.com/42"},
        {"http://k1@127.0.0.1:9000/7", "k1", "http://127.0.0.1:9000/api/7/envelope/",
         "http://k1@127.0.0.1:9000/7"},
        {"http://k2@127.0.0.1:9000/some/prefix/7", "k2",
         "http://127.0.0.1:9000/some/prefix/api/7/envelope/",
         "http://k2@127.0.0.1:9000/some/prefix/7"},
        // A legacy secret part is dropped: it is never sent anywhere.
        {"http://pub:secret@[::1]:8080/3", "pub", "http://[::1]:8080/api/3/envelope/",
         "http://pub@[::1]:8080/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsn);
        const auto dsn = crash::parse_dsn(c.dsn);
        ASSERT_TRUE(dsn) << dsn.error();
        EXPECT_EQ(dsn->public_key, c.key);
        EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
        EXPECT_EQ(dsn->text(), c.text);
    }
}

TEST(CrashDsn, MalformedAddressesAreRejectedWithoutRepeatingTheKey) {
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. The line break in one case
    // would start a new header if it reached an HTTP request unchecked.
    const char* cases[] = {
        "",
        "not a dsn",
        "http://127.0.0.1:9000/42",             // no key
        "http://@127.0.0.1:9000/42",            // empty key
        "http://:secret@127.0.0.1:9000/42",     // secret only
        "http://topsecretkey@127.0.0.1:9000",   // no project
        "http://topsecretkey@127.0.0.1:9000/",  // empty project
        "ftp://topsecretkey@host/1",
        "http://topsecretkey@/1",
        "http://topsecretkey@host:0/1",
        "http://topsecretkey@host:65536/1",
        "http://topsecretkey@host:12ab/1",
        "http://topsecretkey@host:/1",
        "http://top secret@host/1",
        "http://topsecretkey@host/1?x=y",
        "http://topsecretkey@host/1#frag",
        "http://topsecretkey@host/1\r\nX-Injected: yes",
        "http://topsecretkey@ho st/1",
        "http://topsecretkey@[::1/1",
        "http://topsecretkey@host//1",
    };
    for (const char* text : cases) {
        // Printing the text as a std::string escapes control characters, so the case with the line
        // break stays readable in the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const auto dsn = crash::parse_dsn(text);
        ASSERT_FALSE(dsn) << dsn->envelope_url();
        EXPECT_TRUE(dsn.error().starts_with("invalid DSN: ")) << dsn.error();
        // The error text must not carry the key, whichever part of the address was wrong. Cases
        // without that key pass this check trivially.
        EXPECT_EQ(dsn.error().find("topsecretkey"), std::string::npos) << dsn.error();
    }
}

}  // namespace
