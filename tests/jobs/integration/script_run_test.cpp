// Script runs against fixture scripts run by Debian's interpreter: the command line, the child's
// environment and streams, the failure order and texts, and how answer members are taken.
#include "jobs/script_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "fixtures/jobs/test_env.hpp"
#include "support/json/json.hpp"

namespace murmelix::jobs {
namespace {

using murmelix::testing::JobsEnv;
using support::json::Value;

// The script gets the text for standard output, the text for standard error and the exit code as
// its arguments. A signal number is added as a fourth argument only when it is not zero, so
// ordinary cases pass three.
ScriptRequest behave(std::string out, std::string err, int code, int signal = 0) {
    ScriptRequest r{"behave.py", {std::move(out), std::move(err), std::to_string(code)}, {}};
    if (signal) r.values.push_back(std::to_string(signal));
    return r;
}

Value args_env(std::vector<std::string> values,
               std::vector<std::pair<std::string, std::string>> env = {}) {
    auto text = run_python_script({"args_env.py", std::move(values), std::move(env)});
    EXPECT_TRUE(text) << text.error();
    // A failed run is reported above but does not end the test. The caller then gets a null value,
    // so nothing is read from a missing answer.
    return text ? Value::parse(*text) : Value();
}

class ScriptRun : public ::testing::Test {
  protected:
    JobsEnv env;
};

// The values hold what a shell or a careless join would change: blanks, an empty argument, both
// kinds of quote, a dollar sign, a star, a line break and a letter outside ASCII. The word null
// must also arrive as plain text.
TEST_F(ScriptRun, PassesEachValueAsOneArgumentUnchanged) {
    std::vector<std::string> values = {"get_video_info", "a b",         "", "null",
                                       "q\"'$HOME*",     "line\nbreak", "é"};
    Value got = args_env(values);
    EXPECT_EQ(got["argv"], Value(values));
    EXPECT_EQ(got["stdin"], "");  // standard input reads end of file at once
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(got["cwd"], cwd);  // no working directory of its own
}

// The system interpreter must not see `PYTHONHOME` or `PYTHONPATH`, whereas other variables pass
// through. A variable given with the request replaces the program's own value for that run.
TEST_F(ScriptRun, DebianInterpreterLosesPythonVariablesAndGetsExtraEnvironment) {
    ::setenv("PYTHONHOME", "/nonexistent-home", 1);  // would break the interpreter if kept
    ::setenv("PYTHONPATH", "/nonexistent-path", 1);
    ::setenv("AI_API_KEY", "from-program", 1);
    Value got = args_env({"complete"}, {{"AI_API_KEY", "from-request"}});
    EXPECT_TRUE(got["env"]["PYTHONHOME"].is_null());
    EXPECT_TRUE(got["env"]["PYTHONPATH"].is_null());
    EXPECT_EQ(got["env"]["AI_API_KEY"], "from-request");
    EXPECT_EQ(got["env"]["PATH"], "/usr/bin:/bin");  // no ffmpeg beside the test program

    // The request's value lasted for one run only: without it the child sees the program's own key
    // again.
    Value plain = args_env({"complete"});
    EXPECT_EQ(plain["env"]["AI_API_KEY"], "from-program");
    ::unsetenv("AI_API_KEY");
}

// An interpreter found under the resource directory or in the managed runtime keeps the Python
// variables that the system interpreter loses in the test above.
TEST_F(ScriptRun, OwnRuntimesKeepPythonVariables) {
    struct Case {
        const char* name;
        std::filesystem::path interpreter;         // made as a link to Debian's interpreter
        std::optional<std::string> xdg_data_home;  // nullopt: unset
    };
    auto res = env.root() / "res";
    // This is the default data directory below the home directory. It applies when `XDG_DATA_HOME`
    // is unset and also when it is relative, like `rel/data` in the last case.
    auto managed = env.home() / ".local/share/com.murmelix.app/python/bin/python3";
    const Case cases[] = {
        {"resource .venv", res / ".venv/bin/python3", std::string(env.data_home())},
        {"managed runtime, data home unset", managed, std::nullopt},
        {"managed runtime, relative data home ignored", managed, std::string("rel/data")},
    };
    // The new resource directory holds only a link to the fixture scripts, so it has no
    // interpreter until a case puts one there.
    std::filesystem::create_directories(res);
    std::filesystem::create_directory_symlink(murmelix::testing::fixture_resources() / "backend",
                                              res / "backend");
    ::setenv("MURMELIX_RESOURCE_DIR", res.c_str(), 1);
    for (const auto& c : cases) {
        std::filesystem::create_directories(c.interpreter.parent_path());
        // Every case links to the same system interpreter, so the different treatment follows from
        // where the interpreter was found and not from which program it is.
        std::filesystem::create_symlink(MURMELIX_SYSTEM_PYTHON, c.interpreter);
        // Set or unset on each turn, because the value from the turn before would otherwise
        // remain.
        if (c.xdg_data_home) {
            ::setenv("XDG_DATA_HOME", c.xdg_data_home->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        ::setenv("PYTHONPATH", "/nonexistent-path", 1);
        ::setenv("PYTHONHOME", "/usr", 1);  // Debian's own prefix, so the interpreter still starts
        Value got = args_env({"x"});
        EXPECT_EQ(got["env"]["PYTHONPATH"], "/nonexistent-path") << c.name;
        EXPECT_EQ(got["env"]["PYTHONHOME"], "/usr") << c.name;
        // Left in place, the first link could be picked up again by the later cases, and creating
        // the third link would fail because it has the same path as the second.
        std::filesystem::remove(c.interpreter);
    }
}

// One run and its expected end: `ok` tells whether `text` is compared with the answer or with the
// error.
struct RunCase {
    const char* name;
    ScriptRequest request;
    bool ok;
    std::string text;  // the answer text, or the error (a prefix when `prefix`)
    bool prefix = false;
};

// Blanks around the output are trimmed, but standard error is kept to the last line break. Each
// invalid byte becomes the replacement character EF BF BD, so \xff\xfe gives two of them. Death by
// a signal is a failure even with a printed answer and an exit code of 0. One argument of 200000
// bytes is over the 128 KiB that Linux usually allows, so the start itself fails with error 7.
TEST_F(ScriptRun, EndsAndOutputBecomeAnswerOrErrorText) {
    const RunCase cases[] = {
        {"json with newline", behave("{\"a\":1}\n", "", 0), true, "{\"a\":1}"},
        {"json in blanks", behave(" \t\r\n {\"a\":1} \n\n", "", 0), true, "{\"a\":1}"},
        {"stderr ignored on success", behave("[]", "log line\n", 0), true, "[]"},
        {"invalid utf-8 on stdout",
         behave("\"a\xff"
                "b\"",
                "", 0),
         true,
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"failure keeps stderr whole", behave("{}", "boom\n", 1), false,
         "Python script failed: boom\n"},
        {"failure without stderr", behave("", "", 2), false, "Python script failed: "},
        {"failure stderr untrimmed", behave("", "  a\n\n", 3), false,
         "Python script failed:   a\n\n"},
        {"invalid utf-8 on stderr",
         behave("",
                "x\xff\xfe"
                "y\n",
                1),
         false, "Python script failed: x\xEF\xBF\xBD\xEF\xBF\xBDy\n"},
        {"killed by a signal", behave("{}", "dying\n", 0, SIGKILL), false,
         "Python script failed: dying\n"},
        {"missing script", {"no_such_script.py", {"x"}, {}}, false, "Python script failed: ", true},
        {"value over the argument limit",
         {"behave.py", {std::string(200000, 'a'), "", "0"}, {}},
         false,
         "Failed to run Python script: Argument list too long (os error 7)"},
    };
    for (const auto& c : cases) {
        auto got = run_python_script(c.request);
        // Fatal, because the lines below read the answer or the error according to this result.
        ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? *got : got.error());
        const std::string& text = got ? *got : got.error();
        if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.text)) << c.name << ": " << text;
            // The prefix alone would also match an empty complaint, so the text must be longer
            // than it.
            EXPECT_GT(text.size(), c.text.size())
                << c.name << ": the interpreter's complaint is missing";
        } else {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

// The only search directory does not exist, so no interpreter can be started. The error begins
// differently from that of a script that ran and failed.
TEST_F(ScriptRun, MissingInterpreterIsAStartFailure) {
    ::setenv("PATH", (env.root() / "empty-path").c_str(), 1);  // no python3 anywhere
    auto got = run_python_script(behave("{}", "", 0));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to run Python script: No such file or directory (os error 2)");
}

// The function is part of the row, so one loop can drive the text, flag and list readers. `want`
// holds JSON text, which is why expected strings carry their own quotes.
struct MemberCase {
    const char* out;
    shell::Answer (*take)(const ScriptRequest&, std::string_view);
    const char* member;
    shell::Answer want;
};

// A member that is missing or of the wrong type, or an answer that is not an object, gives the
// reader's empty value and no error: "" for text, false for a flag, [] for a list. A list keeps
// just its strings, so ["a",1,"b",null,{"c":1}] becomes ["a","b"].
TEST_F(ScriptRun, TakesAnswerMembersOrTheirEmptyValue) {
    const MemberCase cases[] = {
        {R"({"output_path":"/o.mp4"})", answer_text_member, "output_path", R"("/o.mp4")"},
        {R"({"output_path":5})", answer_text_member, "output_path", R"("")"},
        {R"({"output_path":null})", answer_text_member, "output_path", R"("")"},
        {"[]", answer_text_member, "output_path", R"("")"},
        {R"("done")", answer_text_member, "output_path", R"("")"},
        {R"({"content":"1\n00:00 --> 00:01\n\"x\""})", answer_text_member, "content",
         R"("1\n00:00 --> 00:01\n\"x\"")"},
        {R"({"available":true})", answer_flag_member, "available", "true"},
        {R"({"available":"yes"})", answer_flag_member, "available", "false"},
        {"{}", answer_flag_member, "available", "false"},
        {R"({"models":["a",1,"b",null,{"c":1}]})", answer_list_member, "models", R"(["a","b"])"},
        {R"({"models":"a"})", answer_list_member, "models", "[]"},
        {"5", answer_list_member, "models", "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.take(behave(c.out, "", 0), c.member), c.want) << c.out;
    }
}

// The script exits with 0 here, yet the call fails because the output is not exactly one JSON
// document. A log line before the answer is enough for that, and so is a second document after it.
// Valid JSON of the wrong shape is different: it gives the empty value, as tested above.
TEST_F(ScriptRun, AnswerThatIsNotOneDocumentIsAParseFailure) {
    struct Case {
        const char* out;
        const char* reason;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"   \n", "EOF while parsing a value"},
        {"loading model...\n{\"output_path\":\"/o\"}", "expected value"},
        {"{\"output_path\":\"/a\"}\n{\"output_path\":\"/b\"}", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto got = answer_text_member(behave(c.out, "", 0), "output_path");
        ASSERT_FALSE(got) << c.out;
        EXPECT_TRUE(got.error().starts_with(std::string("Failed to parse JSON: ") + c.reason))
            << got.error();
        // The reason is followed by a position, whose numbers are left unchecked.
        EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace murmelix::jobs
