// A file operation's answer is made on the file worker: the main thread only hands it on, so a
// whole file's text (escaped for JSON) never holds the window. The answer is the result's JSON;
// bytes that are not UTF-8 still answer as JSON, replaced.
#include "shell/core/file_work.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace murmelix::shell {
namespace {

using nlohmann::json;

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Answered {
    Answer answer;
    double main_cpu_ms;  // what the wait for it cost this (the main) thread
};

Answered run(std::function<WorkResult()> work, std::function<WorkResult(WorkResult)> then = {}) {
    std::optional<Answer> answer;
    PluginCall call;
    call.command = "plugin:fs|read_text_file";
    call.reply = [&](Answer a) { answer = std::move(a); };
    const double before = thread_cpu_ms();
    run_file_work(call, std::move(work), std::move(then));
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return {std::move(*answer), thread_cpu_ms() - before};
}

TEST(FileWork, AWholeFilesTextCostsTheMainThreadNothing) {
    // 64 MiB of quotes: escaping them takes the better part of a second in any build.
    const std::size_t size = std::size_t{64} << 20;
    Answered done = run([size] { return WorkResult(json(std::string(size, '"'))); });
    ASSERT_TRUE(done.answer.has_value()) << done.answer.error();
    EXPECT_EQ(done.answer->size(), 2 * size + 2);
    EXPECT_EQ(done.answer->substr(0, 5), R"("\"\")");
    EXPECT_LT(done.main_cpu_ms, 50.0);
}

TEST(FileWork, TheAnswerIsTheResultsJson) {
    const json bad_utf8 = std::string("caf\xc3\xa9 \xff end");
    struct Case {
        const char* name;
        WorkResult result;
        std::optional<json> expected;  // none: the answer is the result's error
    };
    const Case cases[] = {
        {"an object", json{{"name", "a \"b\"\n"}, {"n", 3}, {"x", 0.5}, {"list", {true, nullptr}}},
         json{{"name", "a \"b\"\n"}, {"n", 3}, {"x", 0.5}, {"list", {true, nullptr}}}},
        {"a text", json("caf\xc3\xa9"), json("caf\xc3\xa9")},
        {"null", json(nullptr), json(nullptr)},
        {"bytes that are not UTF-8", bad_utf8, json("caf\xc3\xa9 \xef\xbf\xbd end")},
        {"an error", std::unexpected(std::string("failed to read file at path: /x")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answered done = run([result = c.result] { return result; });
        if (!c.expected) {
            ASSERT_FALSE(done.answer.has_value());
            EXPECT_EQ(done.answer.error(), c.result.error());
            continue;
        }
        ASSERT_TRUE(done.answer.has_value()) << done.answer.error();
        EXPECT_EQ(json::parse(*done.answer), *c.expected) << *done.answer;
    }
}

TEST(FileWork, TheMainThreadStepAnswersWithWhatItMakesOfTheResult) {
    Answered done = run([] { return WorkResult(json(2)); },
                        [](WorkResult r) {
                            return WorkResult(json{{"twice", r->get<int>() * 2}});
                        });
    ASSERT_TRUE(done.answer.has_value()) << done.answer.error();
    EXPECT_EQ(json::parse(*done.answer), json({{"twice", 4}}));

    done = run([] { return WorkResult(json(2)); },
               [](WorkResult) -> WorkResult { throw std::runtime_error("boom"); });
    ASSERT_FALSE(done.answer.has_value());
    EXPECT_NE(done.answer.error().find("boom"), std::string::npos) << done.answer.error();
}

}  // namespace
}  // namespace murmelix::shell
