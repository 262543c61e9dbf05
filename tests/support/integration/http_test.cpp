/*
 * Runs the HTTP client against a local fixture server and checks what its callers get back: a
 * response, a byte count or an error text. Most tests take a ready request from a helper, adjust
 * it and pass it to send, while download is given the address, target file and time limit
 * directly. One server instance is shared by the whole run. The proxy test changes the process
 * environment and clears its variables again at the end.
 */
#include "support/io/http.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/loopback_server.hpp"
#include "fixtures/temp_files.hpp"
#include "support/io/process.hpp"

namespace {

using murmelix::testing::TempDir;

namespace fs = std::filesystem;
namespace http = murmelix::support::http;
namespace process = murmelix::support::process;
using namespace std::chrono_literals;

// The fixture server on an ephemeral 127.0.0.1 port, for the whole suite.
using Server = murmelix::testing::LoopbackServer;

// The function-local static is built on the first call and destroyed at program exit, so callers
// need no start or stop step.
Server& server() {
    static Server s(std::string(MURMELIX_FIXTURES_DIR) + "/support/http_server.py");
    return s;
}

// Returned by value, so a test can change the method, headers or time limit without affecting
// other tests. The ten seconds bound a hanging exchange.
http::Request get(const std::string& path) {
    http::Request r;
    r.url = server().url(path);
    r.timeout = 10s;
    return r;
}

TEST(Http, GetAnswersWithStatusAndBody) {
    auto r = http::send(get("/ok"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
}

TEST(Http, ErrorStatusesFailWhenAskedAndNameStatusAndAddress) {
    auto missing = http::send(get("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "HTTP status client error (404 Not Found) for url (" +
                                   server().url("/missing") + ")");
    auto broken = http::send(get("/broken"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                                  server().url("/broken") + ")");

    // With the flag off, the same 404 counts as an answer, and its body becomes readable.
    auto lenient = get("/missing");
    lenient.fail_on_error_status = false;
    auto answered = http::send(lenient);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 404);
    EXPECT_EQ(answered->body, "nope");
}

TEST(Http, RedirectsAreFollowedButNotForever) {
    auto r = http::send(get("/redirect"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    auto loop = http::send(get("/loop"));
    ASSERT_FALSE(loop);
    // Only the address is required in the text, not the wording around it.
    EXPECT_NE(loop.error().find(server().url("/loop")), std::string::npos) << loop.error();
}

TEST(Http, PostCarriesHeadersAndBody) {
    auto r = get("/echo");
    r.method = "POST";
    r.headers = {{"X-Test", "yes"}, {"Content-Type", "application/json"}};
    r.body = R"({"a":1})";
    auto answered = http::send(r);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 201);
    // The answer repeats the method, the X-Test value and the body, so one comparison covers all
    // three.
    EXPECT_EQ(answered->body, R"(POST yes {"a":1})");
}

TEST(Http, TimeOutAndRefusedConnectionAreFailuresThatSayWhat) {
    auto slow = get("/slow?s=5");
    slow.timeout = 300ms;
    auto timed_out = http::send(slow);
    ASSERT_FALSE(timed_out);
    EXPECT_NE(
        timed_out.error().find("error sending request for url (" + server().url("/slow?s=5") + ")"),
        std::string::npos)
        << timed_out.error();
    EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();

    // Built by hand because the helper would point it at the fixture server.
    http::Request refused;
    refused.url = "http://127.0.0.1:1/";
    refused.timeout = 5s;
    auto failed = http::send(refused);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("http://127.0.0.1:1/"), std::string::npos) << failed.error();
}

TEST(Http, DownloadStreamsIntoTheFileInPieces) {
    TempDir dir;
    const fs::path file = dir.path() / "big.bin";
    std::ofstream(file) << "stale content that must go";
    // This is 3145745 bytes, or 384 pieces of 8192 plus 17, so the last piece is a short one.
    // Appending to the 26 stale bytes would give 3145771 and fail the size check.
    const std::uint64_t size = 3 * 1024 * 1024 + 17;
    std::vector<std::uint64_t> progress;
    auto got = http::download(server().url("/big?n=" + std::to_string(size)), file, 30s,
                              [&](std::uint64_t total) { progress.push_back(total); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, size);
    EXPECT_EQ(fs::file_size(file), size);
    ASSERT_GT(progress.size(), 100u);  // pieces of at most 8192 bytes
    EXPECT_EQ(progress.back(), size);
    // The callback receives running totals, so the difference between neighbours is the size of
    // one piece. Requiring growth rules out reports for empty pieces.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i] - progress[i - 1], 8192u);
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> head(512);
    in.read(head.data(), 512);
    // Plain char may be signed: byte 200 would then compare as -56 without the cast.
    for (int i = 0; i < 512; ++i) EXPECT_EQ(static_cast<unsigned char>(head[i]), i % 256);
}

TEST(Http, FailedDownloadWritesNothing) {
    TempDir dir;
    const fs::path file = dir.path() / "absent.bin";
    auto got = http::download(server().url("/missing"), file, 10s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "HTTP status client error (404 Not Found) for url (" +
                               server().url("/missing") + ")");
    EXPECT_FALSE(fs::exists(file));

    // The address answers properly here, so the error must come from the target, whose parent
    // directories do not exist and are not created.
    auto unwritable = http::download(server().url("/ok"), dir.path() / "no" / "dir" / "f", 10s);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), "No such file or directory (os error 2)");

    // An empty body is a success of zero bytes and still creates the file.
    auto empty = http::download(server().url("/empty"), dir.path() / "empty.bin", 10s);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, 0u);
    EXPECT_TRUE(fs::exists(dir.path() / "empty.bin"));
}

// A proxy that does not exempt loopback (here one on a dead port) must not keep the program from
// its own backend; other hosts still go through the user's proxy (here the fixture server stands
// in for one, since the internet is not reachable from the tests).
TEST(Http, LoopbackNeverGoesThroughTheProxy) {
    const std::string ok = server().url("/ok");
    const std::string dead = "http://127.0.0.1:1";  // a privileged port nothing here listens on
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        ::setenv(name, dead.c_str(), 1);
    for (const std::string& url : {ok, "http://localhost:" + ok.substr(ok.rfind(':') + 1)}) {
        http::Request request = get("/ok");
        request.url = url;
        auto answered = http::send(request);
        ASSERT_TRUE(answered) << url << ": " << answered.error();
        EXPECT_EQ(answered->status, 200) << url;
    }

    ::setenv("http_proxy", server().url("").c_str(), 1);
    http::Request elsewhere = get("/ok");
    // Names under .invalid are reserved and never resolve, so a 200 can only have come through the
    // proxy.
    elsewhere.url = "http://updates.murmelix.invalid/ok";
    auto proxied = http::send(elsewhere);
    ASSERT_TRUE(proxied) << proxied.error();
    EXPECT_EQ(proxied->status, 200);
    ::setenv("no_proxy", "murmelix.invalid", 1);  // the user's own exemptions still hold
    // The exemption covers subdomains, so this request goes out directly and fails.
    EXPECT_FALSE(http::send(elsewhere));
    // The environment belongs to the whole process, so later tests would otherwise inherit these
    // settings.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
}

}  // namespace
