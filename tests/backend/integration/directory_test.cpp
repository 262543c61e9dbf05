// The shipped backend directory: its service starts under start_backend, answers /health and
// serves the built interface (or a page saying it is not built); cli.py is a
// working command-line front end to transcribe.py (with the pocketsphinx engine and speech made by
// espeak-ng), with help, and with readable failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"
#include "support/io/http.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// Points at the scripts in the source tree itself, so the tests below exercise those files
// directly and not a copy made for testing.
const fs::path kShippedBackend = fs::path(MURMELIX_SOURCE_DIR) / "resources" / "backend";

// Only a failure to run the interpreter counts as a test failure here; a non-zero exit is an
// ordinary result that the callers check. After such a failure the default Output is returned,
// because ASSERT macros cannot be used in a function that returns a value.
support::process::Output run_cli(std::vector<std::string> args) {
    support::process::Command cli;
    cli.program = MURMELIX_SYSTEM_PYTHON;
    cli.args = {(kShippedBackend / "cli.py").string()};
    cli.args.insert(cli.args.end(), args.begin(), args.end());
    // Standard input is the null device, so a script that tried to read from it would see the end
    // of input at once instead of blocking the test.
    cli.in.kind = support::process::Stdio::Null;
    cli.out.kind = support::process::Stdio::Piped;
    cli.err.kind = support::process::Stdio::Piped;
    auto result = support::process::output(cli);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : support::process::Output{};
}

TEST(ShippedBackend, ServiceAnswersHealthAndServesTheInterface) {
    BackendEnv env;
    // The old directory goes first, so that no fixture file is left among the links to the shipped
    // entries.
    fs::remove_all(env.resources() / "backend");
    link_entries(kShippedBackend, env.resources() / "backend");
    env.link_venv_interpreter();
    auto app = std::make_shared<RecordingApp>();
    auto started = backend::start_backend(app);
    ASSERT_TRUE(started) << started.error() << "\n" << read_file(env.backend_log());

    support::http::Request page;
    page.url = fmt::format("http://127.0.0.1:{}/", env.port());
    // Lets 403 and 503 come back as answers with a status and a body; the checks below compare
    // both.
    page.fail_on_error_status = false;
    // Without the window's cookie the service gives nothing away.
    auto refused = support::http::send(page);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);
    // The header stays in `page` for the request after the build too, so only the new index.html
    // can explain the change from 503 to 200.
    page.headers = {
        {"Cookie", fmt::format("{}={}", backend::kWindowCookie, backend::window_key())}};
    // Not built yet: a page that says so.
    auto missing = support::http::send(page);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 503);
    EXPECT_NE(missing->body.find("has not been built"), std::string::npos) << missing->body;
    // Built: the interface's index.
    write_file(env.resources() / "frontend" / "dist" / "index.html",
               "<!doctype html><html><head><title>t</title></head><body></body></html>");
    // The service has not been restarted since it answered 503, so it must notice the built
    // interface while running.
    auto answer = support::http::send(page);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("<title>t</title>"), std::string::npos) << answer->body;
    // The port is checked once, without a retry: it has to be free by the time stop_backend
    // returns.
    app->stop_backend();
    EXPECT_FALSE(listening(env.port()));
}

TEST(ShippedBackend, CliTranscribesIntoAFile) {
    BackendEnv env;
    const auto speech = env.root() / "speech.wav";
    // The command goes through the shell, hence the quotes around the path. A missing espeak-ng
    // gives a non-zero result and ends the test here, before there is nothing to transcribe.
    ASSERT_EQ(
        std::system(fmt::format("espeak-ng -w '{}' 'hello world, this is a test'", speech.string())
                        .c_str()),
        0);
    const auto output = env.root() / "out.json";
    auto result =
        run_cli({"transcribe", speech.string(), "--language", "en", "--output", output.string()});
    ASSERT_TRUE(result.status.success()) << result.err;
    // With exceptions turned off, malformed JSON yields a discarded value; the is_object check
    // then fails and prints the file's text.
    const auto transcript = nlohmann::json::parse(read_file(output), nullptr, false);
    ASSERT_TRUE(transcript.is_object()) << read_file(output);
    // Checks that words were found, not which ones, so a misheard word does not fail the test.
    EXPECT_FALSE(transcript["words"].empty());
    EXPECT_TRUE(transcript.contains("segments"));
    EXPECT_NE(result.err.find("Transcript written to "), std::string::npos) << result.err;
}

TEST(ShippedBackend, CliHelpAndFailures) {
    auto help = run_cli({"--help"});
    EXPECT_TRUE(help.status.success());
    EXPECT_NE(help.out.find("transcribe"), std::string::npos) << help.out;

    auto missing = run_cli({"transcribe", "/no/such/file.wav"});
    EXPECT_EQ(missing.status.code, 1);
    // Compared whole, so a traceback or an extra warning on standard error would fail the test.
    EXPECT_EQ(missing.err, "murmelix cli: No such file: /no/such/file.wav\n");

    // Without a command the usage text belongs on standard error with a failing status, whereas
    // --help above prints to standard output and succeeds.
    auto nothing = run_cli({});
    EXPECT_FALSE(nothing.status.success());
    EXPECT_NE(nothing.err.find("usage:"), std::string::npos) << nothing.err;

    auto unknown = run_cli({"frobnicate"});
    EXPECT_FALSE(unknown.status.success());
    EXPECT_NE(unknown.err.find("invalid choice"), std::string::npos) << unknown.err;
}

}  // namespace
