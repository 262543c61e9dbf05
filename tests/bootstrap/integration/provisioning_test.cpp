// First-run provisioning against a real loopback HTTP server and archives made here: a verified
// download is unpacked, installed and started; a wrong digest, a 404 and a missing pinned digest
// fail closed; shipped runtimes are used in place or copied; pip's failure text is cut on a
// character boundary; the progress ticker speaks after setup-done. pip itself cannot reach the
// internet here, so the runtime's interpreter is a stand-in that answers "-m pip" and hands
// everything else (the backend start) to Debian's interpreter.
#include "bootstrap/provisioning.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "bootstrap/setup_state.hpp"
#include "fixtures/backend/env.hpp"
#include "fixtures/bootstrap/file_server.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// Runs the command through the shell and returns its standard output. A command that cannot be
// started or prints nothing gives an empty string and its exit status is dropped, so callers have
// to check the text they get.
std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The JSON text of a progress event, message before phase, as the events carry it. Doubled braces
// are literal ones for fmt. Nothing is escaped, so it suits only messages without quotes or
// backslashes.
std::string progress(std::string_view phase, std::string_view message) {
    return fmt::format("{{\"message\":\"{}\",\"phase\":\"{}\"}}", message, phase);
}

// Follows symbolic links, and is false for a missing file as well as for one without an execute
// bit.
bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// Members are destroyed in reverse order, so the file server goes before env, whose directory it
// serves from. The tests call first_run_setup directly and then compare files, events and the
// setup state.
class Provisioning : public ::testing::Test {
  protected:
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::unique_ptr<FileServer> server;
    std::string base;

    void SetUp() override {
        server = std::make_unique<FileServer>(served());
        base = server->url();
        ::setenv("FIXTURE_PIP_LOG", pip_log().c_str(), 1);
    }
    // A successful setup leaves a backend listening on env.port(). Stopping it here also covers a
    // test that a failed ASSERT ended early.
    void TearDown() override { app->stop_backend(); }

    fs::path served() const { return env.root() / "served"; }
    fs::path pip_log() const { return env.root() / "pip.log"; }
    fs::path managed() const { return env.data_dir() / "python"; }

    // A runtime tree <dir>/python whose interpreter is the stand-in.
    void make_runtime_tree(const fs::path& dir) const {
        fs::create_directories(dir / "python" / "bin");
        fs::copy_file(bootstrap_fixtures() / "python3", dir / "python" / "bin" / "python3");
        // A second file besides the interpreter, so the tests can tell a whole tree that arrived
        // from a lone python3.
        write_file(dir / "python" / "lib" / "python3.11" / "os.py", "# part of the runtime\n");
    }
    // python.tar.gz made by tar, served; returns its SHA-256 as sha256sum computes it.
    std::string serve_runtime_archive() const {
        // Built outside served(), so that only the finished archive is on offer. With -C the entry
        // names start at "python/", the layout the setup unpacks.
        const auto build = env.root() / "build";
        make_runtime_tree(build);
        const auto archive = served() / "runtime.tar.gz";
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
        EXPECT_EQ(std::system(
                      fmt::format("tar -C '{}' -czf '{}' python", build.string(), archive.string())
                          .c_str()),
                  0);
        // sha256sum prints the digest, then the file name; the first 64 characters are the digest.
        // An outside tool computes it, so the setup's own hashing is checked against something
        // independent.
        return command_output(fmt::format("sha256sum '{}'", archive.string())).substr(0, 64);
    }
    // Ticks depend on timing and would upset the event counts. The filter needs the "... (" after
    // "packages": it drops "Installing core packages... (10s)" but keeps "Installing core packages
    // (fastapi, uvicorn, etc.)...".
    std::vector<Event> events_but_ticks() const {
        std::vector<Event> kept;
        for (auto& e : app->events()) {
            if (e.payload.find("Installing core packages... (") == std::string::npos)
                kept.push_back(e);
        }
        return kept;
    }
    // Returns a copy, so the lock is held only for the length of this expression and not while a
    // test goes on.
    static bootstrap::SetupStatus setup() { return *bootstrap::lock_setup_state(); }
};

TEST_F(Provisioning, VerifiedDownloadIsUnpackedInstalledAndStarted) {
    const auto digest = serve_runtime_archive();
    // command_output gives an empty string on failure; stopping here keeps that from looking like
    // a fault in the download.
    ASSERT_EQ(digest.size(), 64u);
    bootstrap::first_run_setup(app, {base + "/runtime.tar.gz", digest});

    EXPECT_TRUE(executable(managed() / "bin" / "python3"));
    EXPECT_TRUE(fs::exists(managed() / "lib" / "python3.11" / "os.py"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "python.tar.gz"));
    EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete"));
    // The exact text also shows that pip ran once only, and with the core requirements file from
    // the resources.
    EXPECT_EQ(read_file(pip_log()),
              fmt::format("-m pip install --prefer-binary --timeout 300 -r {}\n",
                          (env.resources() / "backend" / "requirements-core.txt").string()));
    const auto events = events_but_ticks();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "setup-progress");
    EXPECT_EQ(events[0].payload, progress("downloading", "Downloading runtime..."));
    EXPECT_EQ(events[1].payload, progress("extracting", "Extracting runtime..."));
    EXPECT_EQ(events[2].payload,
              progress("installing-deps", "Installing core packages (fastapi, uvicorn, etc.)..."));
    EXPECT_EQ(events[3].name, "setup-done");
    EXPECT_EQ(events[3].payload, "{}");
    const auto status = setup();
    EXPECT_TRUE(status.done);
    EXPECT_FALSE(status.error);
    EXPECT_FALSE(status.phase);
    EXPECT_TRUE(listening(env.port())) << "the backend runs on the provisioned interpreter";

    // The ticker's one event still comes, after setup-done.
    const auto tick = progress("installing-deps", "Installing core packages... (10s)");
    // The predicate looks at the last event, so the tick has to come after setup-done. Twenty
    // seconds leave room for a tick due at ten, and the empty() test comes first because back()
    // needs an element.
    ASSERT_TRUE(app->wait_for(
        [&](const std::vector<Event>& all) {
            return !all.empty() && all.back().name == "setup-progress" &&
                   all.back().payload == tick;
        },
        std::chrono::seconds(20)));
}

TEST_F(Provisioning, DigestMismatchRemovesTheArchive) {
    const auto digest = serve_runtime_archive();
    // It has the full length of a digest, so the run gets as far as comparing it with the
    // downloaded bytes.
    const std::string wrong(64, '0');
    const auto url = base + "/runtime.tar.gz";
    bootstrap::first_run_setup(app, {url, wrong});

    // The rejected file must go, so that no later step can unpack bytes that failed the check.
    EXPECT_FALSE(fs::exists(env.data_dir() / "python.tar.gz"));
    EXPECT_FALSE(fs::exists(managed()));
    const auto status = setup();
    EXPECT_FALSE(status.done);
    // The setup state holds the full reason with both digests, while the event below carries only
    // the short text.
    EXPECT_EQ(
        status.error,
        fmt::format("Failed to download Python: Checksum mismatch for {}: expected {}, got {}", url,
                    wrong, digest));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, progress("downloading", "Downloading runtime..."));
    EXPECT_EQ(events[1].name, "setup-error");
    EXPECT_EQ(events[1].payload, R"({"error":"Download failed"})");
}

TEST_F(Provisioning, NotFoundCreatesNoArchive) {
    // A digest is given, so the run gets past that check and really asks the server, which has no
    // such file.
    bootstrap::first_run_setup(app, {base + "/missing.tar.gz", std::string(64, 'a')});
    EXPECT_FALSE(fs::exists(env.data_dir() / "python.tar.gz"));
    const auto status = setup();
    EXPECT_FALSE(status.done);
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->rfind("Failed to download Python: ", 0), 0u) << *status.error;
    EXPECT_NE(status.error->find("404"), std::string::npos) << *status.error;
    ASSERT_FALSE(app->events().empty());
    EXPECT_EQ(app->events().back().payload, R"({"error":"Download failed"})");
}

TEST_F(Provisioning, WithoutPinnedDigestNothingIsDownloaded) {
    // The archive is really on offer, so the failure cannot come from a 404.
    serve_runtime_archive();
    bootstrap::first_run_setup(app, {base + "/runtime.tar.gz", ""});
    // The file server logs its requests here; no log means that the refusal came before any
    // connection was made.
    EXPECT_FALSE(fs::exists(served() / "requests.log")) << "an unverifiable runtime was requested";
    EXPECT_FALSE(fs::exists(managed()));
    const auto status = setup();
    ASSERT_TRUE(status.error);
    EXPECT_NE(status.error->find("no SHA-256 digest is pinned"), std::string::npos)
        << *status.error;
    EXPECT_EQ(app->events().back().payload, R"({"error":"Download failed"})");
}

// Only compares values. Address and digest belong together: changing one without the other makes
// each download end in a checksum mismatch.
TEST_F(Provisioning, BuiltInSettingsPointAtThePinnedAsset) {
    const auto settings = bootstrap::builtin_provision_settings();
    EXPECT_EQ(settings.runtime_url,
              "https://github.com/astral-sh/python-build-standalone/releases/download/20241002/"
              "cpython-3.11.10+20241002-x86_64-unknown-linux-gnu-install_only.tar.gz");
    EXPECT_EQ(settings.expected_sha256,
              "9c0197e72b2dd1ebf56eb562cb7a078052b4ab71d5666cd3be3b6e75db42c79e");
}

// The marker inside the shipped tree says its packages are already installed, so the setup neither
// copies it nor runs pip, and its one event is setup-done with "bundled" set.
TEST_F(Provisioning, ShippedRuntimeWithMarkerIsUsedInPlace) {
    fs::create_directories(env.resources() / "python" / "bin");
    fs::create_symlink(MURMELIX_SYSTEM_PYTHON, env.resources() / "python" / "bin" / "python3");
    write_file(env.resources() / "python" / ".setup-complete", "");
    // An older managed runtime must be removed once the shipped one is used.
    write_file(managed() / "leftover.txt", "from an earlier run");

    // Nothing is served at this address, so an attempt to download would end in an error and not
    // in setup-done.
    bootstrap::first_run_setup(app, {base + "/unused", ""});

    EXPECT_FALSE(fs::exists(managed()));
    EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete"));
    EXPECT_FALSE(fs::exists(pip_log()));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "setup-done");
    EXPECT_EQ(events[0].payload, R"({"bundled":true})");
    EXPECT_TRUE(setup().done);
    EXPECT_TRUE(listening(env.port()));
}

// Without the marker the tree is copied to the data directory and pip is run on the copy. A single
// copying phase takes the place of downloading and extracting, hence three events and not four.
TEST_F(Provisioning, ShippedRuntimeWithoutMarkerIsCopiedAndInstalled) {
    make_runtime_tree(env.resources());
    bootstrap::first_run_setup(app, {base + "/unused", ""});

    EXPECT_TRUE(executable(managed() / "bin" / "python3"));
    EXPECT_EQ(read_file(managed() / "lib" / "python3.11" / "os.py"), "# part of the runtime\n");
    EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete"));
    const auto events = events_but_ticks();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].payload, progress("copying", "Setting up Python runtime..."));
    EXPECT_EQ(events[1].payload,
              progress("installing-deps", "Installing core packages (fastapi, uvicorn, etc.)..."));
    EXPECT_EQ(events[2].name, "setup-done");
    EXPECT_TRUE(listening(env.port()));
}

TEST_F(Provisioning, PipFailureTextIsCutBeforeASplitCharacter) {
    make_runtime_tree(env.resources());
    ::setenv("FIXTURE_PIP_FAIL", "1", 1);
    bootstrap::first_run_setup(app, {base + "/unused", ""});

    const auto status = setup();
    EXPECT_FALSE(status.done);
    EXPECT_FALSE(status.phase);
    // The character after the 1999th "a" straddles the cut and is dropped whole; keeping its first
    // bytes would leave invalid UTF-8 in the message.
    EXPECT_EQ(status.error,
              "Failed to install core Python deps: pip install failed: " + std::string(1999, 'a'));
    // Without the marker a later start does not take this setup as finished.
    EXPECT_FALSE(fs::exists(env.data_dir() / ".setup-complete"));
    // Ticks are filtered out here because one arriving late could otherwise be the last event
    // instead of setup-error.
    const auto events = events_but_ticks();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "setup-error");
    EXPECT_EQ(events.back().payload, R"({"error":"Core dependency install failed"})");
    EXPECT_FALSE(listening(env.port()));
}

TEST_F(Provisioning, ShippedTreeWithDirectoryLinkFailsToCopy) {
    make_runtime_tree(env.resources());
    // One link to a directory inside the tree is enough: the copy reports an error rather than
    // leaving the link out and starting an incomplete runtime.
    fs::create_directory_symlink(env.resources() / "python" / "lib",
                                 env.resources() / "python" / "lib-link");
    bootstrap::first_run_setup(app, {base + "/unused", ""});

    const auto status = setup();
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->rfind("Failed to copy bundled Python: ", 0), 0u) << *status.error;
    EXPECT_EQ(app->events().back().payload, R"({"error":"Failed to copy Python"})");
}

TEST_F(Provisioning, RuntimeMarkerStandsInForTheSetupMarker) {
    // The tree is already in the data directory with a marker of its own. The setup then writes
    // its marker beside the tree, skips pip and starts the backend; the payload stays "{}" because
    // the runtime is not a shipped one.
    make_runtime_tree(env.data_dir());
    write_file(managed() / ".setup-complete", "");
    bootstrap::first_run_setup(app, {base + "/unused", ""});

    EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete"));
    EXPECT_FALSE(fs::exists(pip_log()));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "setup-done");
    EXPECT_EQ(events[0].payload, "{}");
    EXPECT_TRUE(listening(env.port()));
}

// An archive made by make_archive.py in the site; returns its SHA-256.
std::string serve_entries(const fs::path& served, const std::string& name,
                          const std::string& entries) {
    // The entries are passed as JSON text, so a test can choose names such as "python/../../evil"
    // and set their order.
    const auto archive = served / name;
    support::process::Command make;
    make.program = MURMELIX_SYSTEM_PYTHON;
    make.args = {std::string(MURMELIX_FIXTURES_DIR) + "/support/make_archive.py", "tar.gz",
                 archive.string(), entries};
    auto made = support::process::output(make);
    EXPECT_TRUE(made && made->status.success());
    // The true digest of even a bad archive, so that it passes verification and the failure comes
    // from the unpacking.
    return command_output(fmt::format("sha256sum '{}'", archive.string())).substr(0, 64);
}

// An unpack that stops half-way (here at a refused entry; a kill or a full disk stop it the same
// way) leaves no interpreter behind, so the next start does not take the runtime as installed;
// and entries beside python/ (a marker that would skip pip) are never written.
TEST_F(Provisioning, HalfUnpackedRuntimeIsNotTakenAsInstalled) {
    const std::string interpreter = read_file(bootstrap_fixtures() / "python3");
    // The order matters: the interpreter comes first and is unpacked before the refused entry
    // stops the run. Unlike the llama-server install, which logs such an entry and goes on, this
    // one fails as a whole.
    const auto bad =
        serve_entries(served(), "bad.tar.gz",
                      nlohmann::json::array(
                          {{{"name", "python/bin/python3"}, {"data", interpreter}, {"mode", 0755}},
                           {{"name", "python/../../evil"}, {"data", "x"}}})
                          .dump());
    bootstrap::first_run_setup(app, {base + "/bad.tar.gz", bad});
    ASSERT_TRUE(setup().error);
    EXPECT_EQ(setup().error->rfind("Failed to extract Python: Refused archive entry", 0), 0u)
        << *setup().error;
    EXPECT_FALSE(fs::exists(managed() / "bin" / "python3"));

    // What a killed unpack leaves: the work directory with an interpreter in it.
    write_file(env.data_dir() / ".python-unpack" / "python" / "bin" / "python3", "half");
    // The marker lies beside python/ and not in it. Were it written to the data directory, the
    // setup would count as complete and the core packages would be missing.
    const auto good =
        serve_entries(served(), "good.tar.gz",
                      nlohmann::json::array(
                          {{{"name", "python/bin/python3"}, {"data", interpreter}, {"mode", 0755}},
                           {{"name", ".setup-complete"}, {"data", ""}},
                           {{"name", "python/lib/os.py"}, {"data", "#"}}})
                          .dump());
    bootstrap::first_run_setup(app, {base + "/good.tar.gz", good});
    // The archive's interpreter and not "half", so the leftover work directory was cleared before
    // the new unpack.
    EXPECT_EQ(read_file(managed() / "bin" / "python3"), interpreter);
    EXPECT_TRUE(executable(managed() / "bin" / "python3"));
    EXPECT_FALSE(fs::exists(env.data_dir() / ".python-unpack"));
    EXPECT_TRUE(fs::exists(pip_log())) << "a marker from the archive skipped the core packages";
    EXPECT_TRUE(setup().done);
}

}  // namespace
