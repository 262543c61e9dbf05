// The backend's download_model.py run by Debian's interpreter: its command line, the missing
// clients (Debian ships neither faster-whisper nor its hub client), and, with stand-ins for those
// two libraries on PYTHONPATH that speak HTTP for real, an unknown model, no network (a closed
// loopback port), a model already cached, and a download from a loopback server standing in for
// the model hub, whose result list_models then finds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/models.hpp"
#include "fixtures/backend/env.hpp"
#include "fixtures/bootstrap/file_server.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
namespace process = support::process;

// Script and library must look at the same hub cache: HF_HOME is set in the test's own
// environment, where the child process inherits it and list_models, called in this process, finds
// it as well.
class DownloadModel : public ::testing::Test {
  protected:
    BackendEnv env;

    void SetUp() override { ::setenv("HF_HOME", hf_home().c_str(), 1); }

    fs::path hf_home() const { return env.root() / "hf"; }
    static fs::path stand_ins() { return backend_fixtures() / "hub_clients"; }

    // The script with `args`; `python_path` is put in PYTHONPATH when not empty.
    process::Output run(std::vector<std::string> args, const std::string& python_path = "",
                        const std::string& endpoint = "http://127.0.0.1:9") const {
        // As with any child that starts, a failing script is returned to the caller with its exit
        // code and both outputs; only a failure to run the interpreter is recorded as a test
        // failure, and then an empty Output is returned.
        process::Command command;
        command.program = MURMELIX_SYSTEM_PYTHON;
        command.args = {
            (fs::path(MURMELIX_SOURCE_DIR) / "resources" / "backend" / "download_model.py")
                .string()};
        command.args.insert(command.args.end(), args.begin(), args.end());
        // PYTHONNOUSERSITE keeps packages from the user's own site directory out, so a
        // faster-whisper installed there cannot upset the cases that need it missing.
        command.env_set = {{"HF_ENDPOINT", endpoint}, {"PYTHONNOUSERSITE", "1"}};
        // An inherited PYTHONPATH could supply the very modules a case needs to be absent, so an
        // empty `python_path` removes the variable instead of leaving it as it was.
        if (python_path.empty())
            command.env_remove = {"PYTHONPATH"};
        else
            command.env_set.emplace_back("PYTHONPATH", python_path);
        command.in.kind = process::Stdio::Null;
        command.out.kind = process::Stdio::Piped;
        command.err.kind = process::Stdio::Piped;
        auto result = process::output(command);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : process::Output{};
    }
    // The hub cache turns the slash of a repository id into two dashes:
    // Systran/faster-whisper-tiny becomes models--Systran--faster-whisper-tiny. The checks on the
    // script's last output line rely on this exact path.
    fs::path tiny_snapshot() const {
        return hf_home() / "hub" / "models--Systran--faster-whisper-tiny" / "snapshots" / "main";
    }
};

TEST_F(DownloadModel, CommandLineAndMissingClients) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err_start;
    };
    // Exit code 2 stands for a wrong command line, 1 for a failure while doing the work. Exactly
    // one argument is accepted, and one made only of spaces counts as missing.
    const Case cases[] = {
        {{}, 2, "usage: download_model.py MODEL_NAME\n"},
        {{"tiny", "small"}, 2, "usage: download_model.py MODEL_NAME\n"},
        {{"  "}, 2, "usage: download_model.py MODEL_NAME\n"},
        {{"tiny"}, 1, "faster-whisper is not installed (No module named 'faster_whisper')"},
    };
    for (const auto& c : cases) {
        const auto out = run(c.args);
        EXPECT_EQ(out.status.code, c.code) << c.err_start;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // rest of the message may vary.
        EXPECT_EQ(out.err.rfind(c.err_start, 0), 0u) << out.err;
        EXPECT_EQ(out.out, "");
    }
    // faster-whisper alone, without its hub client.
    const auto only_whisper = env.root() / "only-whisper";
    fs::create_directories(only_whisper);
    fs::create_directory_symlink(stand_ins() / "faster_whisper", only_whisper / "faster_whisper");
    const auto out = run({"tiny"}, only_whisper.string());
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.err.rfind(
                  "huggingface_hub, the model hub client of faster-whisper, is not installed", 0),
              0u)
        << out.err;
}

TEST_F(DownloadModel, UnknownModelAndNoNetwork) {
    auto out = run({"medium"}, stand_ins().string());
    EXPECT_EQ(out.status.code, 1);
    // The accepted names are part of the compared text, so a change to that list has to be
    // repeated here.
    EXPECT_EQ(out.err, "Unknown model 'medium': expected one of tiny, small, or a repository id\n");

    // Nothing listens on the port, so the connection is refused at once and the test does not have
    // to wait for a time-out.
    out = run({"tiny"}, stand_ins().string(), fmt::format("http://127.0.0.1:{}", free_port()));
    EXPECT_EQ(out.status.code, 1);
    // The progress line comes before the hub is contacted, and no path may follow it when the
    // download fails.
    EXPECT_EQ(out.out, "Downloading model tiny from Systran/faster-whisper-tiny...\n");
    EXPECT_EQ(
        out.err.rfind("Cannot download model 'tiny': the model hub cannot be reached (no network "
                      "connection?): ",
                      0),
        0u)
        << out.err;
    // A failed attempt must leave no snapshot behind; the cached case below also depends on
    // starting without one.
    EXPECT_FALSE(fs::exists(tiny_snapshot()));

    // Without a network a model already in the cache is still found.
    write_file(tiny_snapshot() / "model.bin", "weights");
    out = run({"tiny"}, stand_ins().string(), fmt::format("http://127.0.0.1:{}", free_port()));
    EXPECT_EQ(out.status.code, 0) << out.err;
    // Cuts out the last line. The search starts at size - 2 to step over the final newline: for
    // "a\nb\n" it finds index 1 and leaves "b\n". If there is only one line, rfind returns npos,
    // adding 1 wraps to 0 and the whole output is compared.
    EXPECT_EQ(out.out.substr(out.out.rfind('\n', out.out.size() - 2) + 1),
              tiny_snapshot().string() + "\n");
}

TEST_F(DownloadModel, DownloadsIntoTheHubCache) {
    // The directory tree mirrors the hub's URL paths: the file list of a repository is a plain
    // file under api/models, and the contents lie under resolve/main of the repository.
    const auto served = env.root() / "served";
    write_file(served / "api" / "models" / "Systran" / "faster-whisper-tiny",
               R"({"siblings":[{"rfilename":"config.json"},{"rfilename":"model.bin"},)"
               R"({"rfilename":"README.md"},{"rfilename":"vocabulary.txt"}]})");
    const auto files = served / "Systran" / "faster-whisper-tiny" / "resolve" / "main";
    write_file(files / "config.json", "{}");
    write_file(files / "model.bin", std::string(1000, 'w'));
    write_file(files / "vocabulary.txt", "a\nb\n");
    // Declared outside the block so that the results outlive the server, which is gone before the
    // checks; list_models then has only the cache to work from.
    process::Output out, unknown;
    {
        FileServer server(served);
        out = run({"tiny"}, stand_ins().string(), server.url());
        unknown = run({"Systran/nothing"}, stand_ins().string(), server.url());
    }

    EXPECT_EQ(out.status.code, 0) << out.err;
    // Four files are offered but the count says 3, so README.md has to be dropped before counting,
    // not skipped during the download.
    EXPECT_EQ(out.out, fmt::format("Downloading model tiny from Systran/faster-whisper-tiny...\n"
                                   "Downloading config.json (1/3)...\n"
                                   "Downloading model.bin (2/3)...\n"
                                   "Downloading vocabulary.txt (3/3)...\n"
                                   "{}\n",
                                   tiny_snapshot().string()));
    EXPECT_EQ(read_file(tiny_snapshot() / "model.bin"), std::string(1000, 'w'));
    EXPECT_FALSE(fs::exists(tiny_snapshot() / "README.md"));
    auto listed = backend::list_models();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "tiny");
    // model.bin has 1000 bytes, config.json 2 ("{}") and vocabulary.txt 4 (two letters, two
    // newlines), 1006 together.
    EXPECT_EQ((*listed)[0].size_bytes, 1000u + 2u + 4u);

    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_EQ(unknown.err,
              "Unknown model 'Systran/nothing': Systran/nothing was not found on the model hub\n");
}

}  // namespace
