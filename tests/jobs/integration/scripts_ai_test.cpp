// ai_provider.py against a loopback stand-in (tests/fixtures/jobs/ai_stand_in.py) for the
// providers on the internet and for Ollama: the only fakes, since those services cannot run here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/jobs/backend_scripts.hpp"
#include "fixtures/loopback_server.hpp"
#include "jobs/ai.hpp"

namespace {

using namespace murmelix::testing;
using nlohmann::json;

// A distinctive text, so that searching for it in outputs and requests cannot match something else
// by chance.
const std::string kKey = "sk-test-7f3a9c1e5b";

// The server's record keeps growing over its whole life. This class remembers how much of it was
// already handed out, so each call gives only what is new.
class StandIn : public LoopbackServer {
  public:
    StandIn() : LoopbackServer(std::string(MURMELIX_FIXTURES_DIR) + "/jobs/ai_stand_in.py") {}
    // The requests recorded since the last call.
    json requests() {
        // The record is fetched by a small Python program whose proxy settings are switched off,
        // so a proxy on the machine cannot get in between.
        auto ran = run_program(
            MURMELIX_SYSTEM_PYTHON,
            {"-c",
             "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1])"
             ".read().decode())",
             url("/_requests")},
            {{"no_proxy", "*"}, {"NO_PROXY", "*"}});
        json all = json::parse(ran.out);
        json fresh(json::value_t::array);
        // With 3 requests already seen and 5 on record, entries 3 and 4 are returned and the next
        // call starts at 5.
        for (size_t i = seen_; i < all.size(); ++i) fresh.push_back(all[i]);
        seen_ = all.size();
        return fresh;
    }

  private:
    size_t seen_ = 0;
};

class AiProvider : public ::testing::Test {
  protected:
    // One server serves the whole suite, and the tests share its record.
    static inline StandIn* server = nullptr;
    static void SetUpTestSuite() { server = new StandIn; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Reading the record and dropping the result skips requests left by earlier tests. The checks
    // for exactly one request depend on this.
    void SetUp() override { server->requests(); }

    // Proxy settings of the machine must not route loopback requests elsewhere.
    static process::Output ai(std::vector<std::string> args, const std::string& key = kKey) {
        Env env = {{"no_proxy", "*"}, {"NO_PROXY", "*"}};
        // An empty key adds no variable at all, which is not the same as passing an empty one.
        if (!key.empty()) env.emplace_back("AI_API_KEY", key);
        return run_script("ai_provider.py", std::move(args), env);
    }
};

// One prompt goes to three kinds of provider, which differ in path, key header and body layout.
// The prompt has quotes and a line break, so broken escaping on the way out or back would change
// the echoed answer.
TEST_F(AiProvider, CompletesWithEachProviderAndSendsTheKeyOnlyInItsHeader) {
    struct Case {
        std::string provider, base_path, model, path, response, key_header, key_value;
    };
    const std::vector<Case> cases = {
        {"openai", "/v1", "gpt-test", "/v1/chat/completions", "openai says: Say \"hi\"\nplease",
         "authorization", "Bearer " + kKey},
        {"anthropic", "", "claude-test", "/v1/messages", "anthropic says: Say \"hi\"\nplease",
         "x-api-key", kKey},
        {"ollama", "", "llama3.2", "/api/chat", "ollama says: Say \"hi\"\nplease", "authorization",
         "Bearer " + kKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // The order is fixed: command, prompt, provider, model, base address, system prompt,
        // temperature.
        auto ran = ai({"complete", "Say \"hi\"\nplease", c.provider, c.model,
                       server->url(c.base_path), "Be brief.", "0.7"});
        EXPECT_EQ(answer_of(ran), json({{"response", c.response}}));
        EXPECT_EQ(ran.out.find(kKey), std::string::npos);
        EXPECT_EQ(ran.err.find(kKey), std::string::npos);
        json seen = server->requests();
        // Exactly one request: no probe before it and no retry after it. It also guards the access
        // to the first element.
        ASSERT_EQ(seen.size(), 1u) << seen;
        const json& r = seen[0];
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["path"], c.path);
        EXPECT_EQ(r["headers"][c.key_header], c.key_value);
        // The key is in that header and nowhere else of the request.
        int carriers = 0;
        for (const auto& [name, value] : r["headers"].items())
            if (value.get<std::string>().find(kKey) != std::string::npos) ++carriers;
        EXPECT_EQ(carriers, 1);
        EXPECT_EQ(r["body"].get<std::string>().find(kKey), std::string::npos);
        EXPECT_EQ(r["path"].get<std::string>().find(kKey), std::string::npos);
        json body = json::parse(r["body"].get<std::string>());
        EXPECT_EQ(body["model"], c.model);
        // For ollama the temperature sits under `options`; the others have it at the top of the
        // body.
        EXPECT_DOUBLE_EQ(
            (c.provider == "ollama" ? body["options"]["temperature"] : body["temperature"])
                .get<double>(),
            0.7);
        // For anthropic the system prompt is a field of its own, while the others send it as the
        // first message.
        const std::string system = c.provider == "anthropic"
                                       ? body["system"].get<std::string>()
                                       : body["messages"][0]["content"].get<std::string>();
        EXPECT_EQ(system, "Be brief.");
        // The user's message is looked up from the end, since a system message may stand before
        // it.
        EXPECT_EQ(body["messages"].back(),
                  json({{"role", "user"}, {"content", "Say \"hi\"\nplease"}}));
    }
}

// The word null as system prompt means none: the body then has the user's message alone, not a
// system message reading "null".
TEST_F(AiProvider, LeavesOutWhatIsNullAndSendsNoKeyHeaderWithoutAKey) {
    auto ran = ai({"complete", "Hello", "openai", "gpt-test", server->url("/v1"), "null", "1"}, "");
    EXPECT_EQ(answer_of(ran), json({{"response", "openai says: Hello"}}));
    json seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]["headers"].contains("authorization")) << seen;
    json body = json::parse(seen[0]["body"].get<std::string>());
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Hello"}])"));
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 1.0);
}

// Every failure ends with exit code 1, a message on standard error and nothing on standard output.
// The 401 text is matched only up to "you sent"; the search for the key then makes sure that
// whatever follows does not reveal it.
TEST_F(AiProvider, TurnsHttpErrorsAndRedirectsIntoMessagesWithoutTheKey) {
    struct Case {
        std::string what, provider, base, message;
    };
    const std::vector<Case> cases = {
        {"401", "openai", server->url("/fail/v1"),
         "answered HTTP 401 Unauthorized: bad key; you sent"},
        {"401 anthropic", "anthropic", server->url("/fail"), "answered HTTP 401"},
        {"redirect", "openai", server->url("/moved/v1"), "answered with a redirect (307)"},
        {"not found", "ollama", server->url("/nothing"), "answered HTTP 404"},
        {"nobody listens", "openai", "http://127.0.0.1:9/v1",
         "Cannot reach http://127.0.0.1:9/v1/chat/completions"},
        {"not http", "openai", "file:///etc/passwd",
         "Not an http or https address: 'file:///etc/passwd'"},
        {"provider", "acme", server->url(), "Unknown AI provider 'acme'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ran = ai({"complete", "Hello", c.provider, "m", c.base, "null", "0.3"});
        EXPECT_EQ(ran.status.code, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find(kKey), std::string::npos) << ran.err;
        // Nothing may be printed as an answer, or a reader of standard output could take it for a
        // result.
        EXPECT_TRUE(ran.out.empty());
    }
    // The redirect was not followed.
    for (const auto& r : server->requests()) EXPECT_NE(r["path"], "/v1/chat/completions") << r;
}

// Listing needs no key and is a plain GET. Its errors end in the same way as those of a
// completion, and an empty address is refused, not replaced by a default.
TEST_F(AiProvider, ListsTheModelsOfAnOllamaServer) {
    auto ran = ai({"list_ollama_models", server->url()}, "");
    EXPECT_EQ(answer_of(ran), json({{"models", {"llama3.2:latest", "qwen2.5:0.5b"}}}));
    json seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/api/tags");

    auto failed = ai({"list_ollama_models", server->url("/fail")}, "");
    EXPECT_EQ(failed.status.code, 1);
    EXPECT_NE(failed.err.find("answered HTTP 401"), std::string::npos) << failed.err;
    auto empty = ai({"list_ollama_models", ""}, "");
    EXPECT_EQ(empty.status.code, 1);
    EXPECT_NE(empty.err.find("Not an http or https address: ''"), std::string::npos) << empty.err;
}

}  // namespace

namespace {

// A key that cannot go into a header is refused in words that do not hold it, and no traceback
// of the script can show it.
TEST_F(AiProvider, RefusesAKeyWithALineBreakWithoutShowingIt) {
    // The second key has a tab, not a line break, and is refused with the same message. Both keys
    // have a recognisable piece on either side of the break, so printing just one half would be
    // noticed too.
    for (const std::string key : {"sk-line-a4f1\nbreak-9c2e", "sk-tab-a4f1\tbreak-9c2e"}) {
        SCOPED_TRACE(key);
        auto ran = ai({"complete", "hi", "openai", "null", server->url("/v1"), "null", "0.3"}, key);
        EXPECT_EQ(ran.status.code, 1);
        EXPECT_NE(ran.err.find("The API key holds a line break"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("Traceback"), std::string::npos) << ran.err;
        for (const char* piece : {"a4f1", "9c2e"})
            EXPECT_EQ(ran.err.find(piece), std::string::npos);
        // The refusal comes before anything is sent.
        EXPECT_TRUE(server->requests().empty());
    }
}

// The program's own runs: the real script, started by the jobs, with the user's proxy dead.
class AiThroughTheProgram : public AiProvider {
  protected:
    // The base version runs first to skip old requests. The proxies then point to a port where a
    // connection fails, and the variables that could exempt loopback are removed, so a successful
    // call shows that the program itself goes past the proxy.
    void SetUp() override {
        AiProvider::SetUp();
        const auto resources = std::filesystem::path(MURMELIX_SOURCE_DIR) / "resources";
        ::setenv("MURMELIX_RESOURCE_DIR", resources.c_str(), 1);
        ::setenv("PATH", "/usr/bin:/bin", 1);  // Debian's interpreter
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
            ::setenv(name, "http://127.0.0.1:9", 1);  // nothing listens there
        for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "AI_API_KEY"})
            ::unsetenv(name);
    }
};

TEST_F(AiThroughTheProgram, ReachesALoopbackServerPastTheUsersProxy) {
    // Everything from the last colon on is the port, for example ":5000", so that it can be joined
    // to either host name.
    const std::string port = server->url().substr(server->url().rfind(':'));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const std::string base = "http://" + host + port;
        murmelix::jobs::CompletionRequest request;
        request.prompt = "Say hi";
        request.provider = "openai";
        request.base_url = base + "/v1";
        auto answer = murmelix::jobs::ai_complete(request);
        ASSERT_TRUE(answer) << answer.error();
        // The program hands back the bare text as a JSON string, whereas the script itself prints
        // an object with a `response` member.
        EXPECT_EQ(json::parse(*answer), "openai says: Say hi");
        auto models = murmelix::jobs::list_ollama_models(base);
        ASSERT_TRUE(models) << models.error();
        EXPECT_TRUE(json::parse(*models).is_array());
    }
}

// A long meeting's transcript is longer than one command-line argument may be.
TEST_F(AiThroughTheProgram, SendsAPromptOf300KiB) {
    // Each word carries the length reached so far: "word 0", "word 7", "word 14" and so on. No two
    // lines are alike, so a lost, repeated or moved part shows up in the comparison.
    std::string prompt;
    while (prompt.size() < 300 * 1024) prompt += "word " + std::to_string(prompt.size()) + "\n";
    murmelix::jobs::CompletionRequest request;
    request.prompt = prompt;
    request.provider = "ollama";
    request.model = "llama3.2";
    request.base_url = server->url();
    // The system prompt is also over the usual 128 KiB limit for one argument, so a way around the
    // limit for the prompt alone would not be enough.
    request.system_prompt = std::string(200 * 1024, 's');
    auto answer = murmelix::jobs::ai_complete(request);
    // The error text is cut to 300 characters, so that a message quoting the prompt cannot flood
    // the test output.
    ASSERT_TRUE(answer) << answer.error().substr(0, 300);
    EXPECT_EQ(json::parse(*answer), "ollama says: " + prompt);
    json seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
}

}  // namespace
