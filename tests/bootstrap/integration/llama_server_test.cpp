// The llama.cpp server's installation against a loopback HTTP server serving tar.gz archives
// made here (the project's release location is on the internet): the unpack rules as the install
// uses them (top level dropped, ".." names refused, links written as regular files, execute bits
// kept; the extractor's own tests hold the rest), the event order, a 404, and what a refused or
// cut-short install leaves: nothing, and never a marker without the server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/bootstrap/feature_env.hpp"
#include "fixtures/bootstrap/file_server.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

// Leading directory the release entries sit under, with its slash. Installing drops it, so
// "llama-b10078/lib/libggml.so" ends up as binaries/llama-server/lib/libggml.so.
constexpr std::string_view kTop = "llama-b10078/";

// Each test serves its own release from a directory under its own root. Nothing is there until
// serve_release is called, so a test that skips the call gets a 404.
class LlamaServer : public FeatureEnv {
  protected:
    std::unique_ptr<FileServer> server;
    std::string base;

    // The base set-up runs first, then the server is started on served(). The cleared umask makes
    // the two sources of a mode visible: a file left with its creation bits reads 0666, whatever
    // the archive said.
    void SetUp() override {
        FeatureEnv::SetUp();
        ::umask(0);  // files are created 0666, so kept and taken modes differ
        server = std::make_unique<FileServer>(served());
        // The worker appends tag and asset name to this base, so serve_release has to write to the
        // matching path below served()/releases.
        base = server->url() + "/releases";
    }

    fs::path served() const { return env.root() / "served"; }
    fs::path bundle() const { return env.data_dir() / "binaries" / "llama-server"; }

    // A tar.gz of `entries` (make_archive.py's form) at `path`.
    static void make_archive(const fs::path& path, const json& entries) {
        fs::create_directories(path.parent_path());
        support::process::Command make;
        make.program = MURMELIX_SYSTEM_PYTHON;
        make.args = {(fs::path(MURMELIX_FIXTURES_DIR) / "support" / "make_archive.py").string(),
                     "tar.gz", path.string(), entries.dump()};
        auto result = support::process::output(make);
        // A failed ASSERT returns from this helper only, which is why it is void. The calling test
        // is marked as failed but runs on, and later checks may then fail as a consequence.
        ASSERT_TRUE(result && result->status.success());
    }
    // The path is fixed, so a second call within one test replaces the archive served before it.
    // AFailedInstallLeavesNothing relies on this in its loop.
    void serve_release(const json& entries) const {
        make_archive(served() / "releases" / "b10078" / "llama-b10078-bin-ubuntu-x64.tar.gz",
                     entries);
    }
    // The first value is a filler that this feature's install does not need. The remaining
    // settings, such as llama_unpack_limit, keep their defaults unless a test overrides them.
    bootstrap::FeatureSettings settings() const { return {"unused", base}; }
    // Uses lstat so that a symbolic link shows up as a link; stat would follow it and report the
    // regular file behind it. For a missing path the zeroed struct gives mode 0, which fails each
    // of the mode checks made here.
    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    }
};

// Compares text only and contacts nothing. The tag appears twice in the address, as a directory
// and inside the asset name, and serve_release spells out the same two parts.
TEST_F(LlamaServer, ReleaseAddressIsTheTaggedAsset) {
    EXPECT_EQ(bootstrap::llama_server_url(bootstrap::builtin_feature_settings().llama_release_base),
              "https://github.com/ggml-org/llama.cpp/releases/download/b10078/"
              "llama-b10078-bin-ubuntu-x64.tar.gz");
}

// One archive carries an entry for each unpack rule, so a single successful run shows that a
// refused or skipped entry does not stop the others from being installed.
TEST_F(LlamaServer, InstallsTheBundleWithItsEventsInOrder) {
    // "lib/x..y.so" and "lib/../../evil" form a pair: only a path component that is exactly ".."
    // is refused, so a plain search for two dots in the name would wrongly drop the first one.
    serve_release(json::array({
        {{"name", kTop}, {"type", "dir"}, {"mode", 0755}},
        {{"name", std::string(kTop) + "llama-server"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
        {{"name", std::string(kTop) + "lib/"}, {"type", "dir"}},
        {{"name", std::string(kTop) + "lib/libggml.so"}, {"data", "elf"}, {"mode", 0644}},
        {{"name", std::string(kTop) + "lib/libggml.so.1"},
         {"type", "symlink"},
         {"target", "libggml.so"}},
        {{"name", std::string(kTop) + "lib/x..y.so"}, {"data", "two dots in a name"}},
        {{"name", std::string(kTop) + "lib/../../evil"}, {"data", "refused"}},
        {{"name", std::string(kTop) + "suid"}, {"data", "s"}, {"mode", 04755}},
        {{"name", "README"}, {"data", "no top-level directory: skipped"}},
    }));
    run_worker("llama-server", settings());

    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "ml-feature-progress");
    // Payloads are compared as whole strings with their keys in alphabetical order, so an added,
    // renamed or reordered key fails here too.
    EXPECT_EQ(
        events[0].payload,
        R"({"est_size":"~16 MB","feature":"llama-server","message":"Downloading llama-server binary...","phase":"downloading"})");
    EXPECT_EQ(
        events[1].payload,
        R"({"feature":"llama-server","message":"Extracting llama-server binary...","phase":"extracting"})");
    EXPECT_EQ(events[2].name, "ml-feature-done");
    EXPECT_EQ(events[2].payload, R"({"feature":"llama-server"})");
    EXPECT_TRUE(marker("llama-server"));
    EXPECT_FALSE(installing("llama-server"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server.tar.gz"));

    EXPECT_EQ(read_file(bundle() / "llama-server"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(bundle() / "llama-server") & 07777, 0755u);
    // Archived as 0644 but installed as 0666: without an execute bit the archived mode is ignored.
    // With one, as for llama-server, the permission bits come from the archive and give 0755.
    EXPECT_EQ(mode_of(bundle() / "lib" / "libggml.so") & 07777, 0666u)
        << "no execute bit: creation bits kept";
    EXPECT_TRUE(S_ISREG(mode_of(bundle() / "lib" / "libggml.so.1")))
        << "a link becomes a regular file";
    EXPECT_EQ(read_file(bundle() / "lib" / "libggml.so.1"), "");
    EXPECT_EQ(read_file(bundle() / "lib" / "x..y.so"), "two dots in a name");
    // Where the refused entry would land depends on the directory it is resolved against. From
    // llama-server-extract/lib two steps up reach the data directory, from the bundle's lib they
    // reach binaries, so both places are checked.
    EXPECT_FALSE(fs::exists(env.data_dir() / "evil"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "binaries" / "evil"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server-extract"));
    EXPECT_EQ(mode_of(bundle() / "suid") & 07777, 0755u) << "set-id bits are not taken";
    // This name has no directory part, so nothing is left of it once the top level is dropped.
    EXPECT_FALSE(fs::exists(bundle() / "README"));
    EXPECT_FALSE(fs::exists(bundle() / "llama-b10078"));
    const auto log = log_text();
    // The log shows the name after the top level was dropped, which is the form the check works
    // on.
    EXPECT_NE(log.find("Refusing unsafe archive entry: lib/../../evil"), std::string::npos) << log;
    EXPECT_NE(log.find(fmt::format("llama-server binary installed at {}", bundle().string())),
              std::string::npos);
}

// No release is served, so the request itself fails. The install stops after its first event and
// never reports the extracting phase.
TEST_F(LlamaServer, NotFoundFailsTheInstallation) {
    run_worker("llama-server", settings());
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.find(R"("phase":"downloading")") != std::string::npos, true);
    EXPECT_EQ(events[1].name, "ml-feature-error");
    const auto payload = json::parse(events[1].payload);
    const std::string error = payload["error"];
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the text comes from the HTTP failure.
    EXPECT_EQ(error.rfind("Failed to download llama-server: ", 0), 0u) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_EQ(payload["feature"], "llama-server");
    EXPECT_FALSE(installing("llama-server"));
    EXPECT_FALSE(marker("llama-server"));
    EXPECT_TRUE(fs::is_directory(env.data_dir() / "binaries"));
}

TEST_F(LlamaServer, UnreadableArchiveFailsWithoutMarker) {
    // The download of this file succeeds, so the failure belongs to the extraction: the error is
    // the third event, after downloading and extracting, and the archive has to be removed again.
    write_file(served() / "releases" / "b10078" / "llama-b10078-bin-ubuntu-x64.tar.gz", "not gzip");
    run_worker("llama-server", settings());
    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].name, "ml-feature-error");
    const std::string error = json::parse(events[2].payload)["error"];
    EXPECT_EQ(error.rfind("Failed to extract llama-server: ", 0), 0u) << error;
    EXPECT_FALSE(marker("llama-server"));
    EXPECT_FALSE(installing("llama-server"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server.tar.gz"));
}

// A minimal release: the server program and one library.
json release_entries() {
    // The 0755 on the server program is needed: an install whose llama-server has no execute bit
    // is refused as if the program were missing.
    return json::array({
        {{"name", std::string(kTop) + "llama-server"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
        {{"name", std::string(kTop) + "lib/libggml.so"}, {"data", "elf"}},
    });
}

// The application data directory reached through a symbolic link, as a home on another disk
// is: every entry is written and the server is installed.
TEST_F(LlamaServer, ALinkedDataDirectoryInstallsTheServer) {
    // The real directory is moved away and a link put in its place, so env.data_dir() still works
    // as a path but now passes through a symbolic link. The files are read back through the real
    // path.
    const fs::path real = env.root() / "elsewhere";
    fs::rename(env.data_dir(), real);
    fs::create_directory_symlink(real, env.data_dir());
    serve_release(release_entries());
    run_worker("llama-server", settings());
    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].name, "ml-feature-done") << events[2].payload;
    EXPECT_EQ(read_file(real / "binaries" / "llama-server" / "llama-server"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(real / "binaries" / "llama-server" / "lib" / "libggml.so"), "elf");
    EXPECT_TRUE(marker("llama-server"));
    // A check that entries stay inside the target must not mistake the resolved link for an
    // escape, which would show up as refusals in the log.
    EXPECT_EQ(log_text().find("Refusing"), std::string::npos) << log_text();
}

// A data directory given as a relative path is the same directory.
TEST_F(LlamaServer, ARelativeDataDirectoryInstallsTheServer) {
    serve_release(release_entries());
    const fs::path here = fs::current_path();
    // With the parent as working directory, the last component of the data directory's path is
    // enough to name it.
    fs::current_path(env.data_dir().parent_path());
    // The job is built by hand so that its data_dir can be replaced, and the flag is therefore set
    // here before the worker is called directly.
    auto relative = job("llama-server");
    relative.data_dir = env.data_dir().filename();
    bootstrap::set_feature_flag("llama-server", true);
    bootstrap::ml_feature_worker(relative, settings());
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and the
    // working directory is shared by the whole process.
    fs::current_path(here);
    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].name, "ml-feature-done") << events[2].payload;
    EXPECT_EQ(read_file(bundle() / "llama-server"), "#!/bin/sh\n");
    EXPECT_TRUE(marker("llama-server"));
}

// What fails the install leaves neither a bundle, a work directory, the archive nor a marker.
TEST_F(LlamaServer, AFailedInstallLeavesNothing) {
    struct Case {
        std::string what;
        json entries;
        // Most bytes the unpack may write, counted after decompression.
        std::uint64_t limit;
        // Only the beginning of the expected error; the text may go on after it.
        std::string error;
    };
    // The bomb repeats one byte 100000 times against a limit of 4096, so it is tiny as a download
    // and fails only while unpacking. The other three unpack without an error and fail afterwards,
    // because no executable llama-server is found.
    const Case cases[] = {
        {"a bomb past the write limit",
         json::array(
             {{{"name", std::string(kTop) + "llama-server"}, {"data", "#!"}, {"mode", 0755}},
              {{"name", std::string(kTop) + "bomb"}, {"data", "b"}, {"repeat", 100000}}}),
         4096, "Failed to extract llama-server: archive "},
        {"no server program",
         json::array({{{"name", std::string(kTop) + "lib/libggml.so"}, {"data", "elf"}}}),
         bootstrap::kLlamaUnpackLimit, "llama-server binary not found after extraction"},
        {"a server that is not executable",
         json::array({{{"name", std::string(kTop) + "llama-server"}, {"data", "#!"}}}),
         bootstrap::kLlamaUnpackLimit, "llama-server binary not found after extraction"},
        {"every entry refused",
         json::array(
             {{{"name", std::string(kTop) + "../llama-server"}, {"data", "#!"}, {"mode", 0755}}}),
         bootstrap::kLlamaUnpackLimit, "llama-server binary not found after extraction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each case, since events add up and the count of three below holds for
        // a single run only.
        app = std::make_shared<RecordingApp>();
        serve_release(c.entries);
        auto limited = settings();
        limited.llama_unpack_limit = c.limit;
        run_worker("llama-server", limited);
        const auto events = app->events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2].name, "ml-feature-error");
        const std::string error = json::parse(events[2].payload)["error"];
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FALSE(marker("llama-server"));
        EXPECT_FALSE(installing("llama-server"));
        EXPECT_FALSE(fs::exists(bundle()));
        EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server-extract"));
        EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server.tar.gz"));
    }
    // Works out to 4294967296 bytes. The first factor is 64 bits wide so that the product does not
    // overflow int.
    EXPECT_EQ(std::uint64_t{4} * 1024 * 1024 * 1024, bootstrap::kLlamaUnpackLimit);
}

// A reinstall replaces the earlier bundle whole; one cut short left its archive and work
// directory, which the next start removes and the next install does not trip over.
TEST_F(LlamaServer, LeftoversOfAnInterruptedInstallGo) {
    // A file of an older bundle that the new release does not contain. It must survive the
    // clean-up but not the reinstall.
    write_file(bundle() / "stale.so", "old");
    write_file(env.data_dir() / "llama-server-extract" / "half", std::string(5000, 'h'));
    write_file(env.data_dir() / "llama-server.tar.gz", "partial");
    bootstrap::remove_interrupted_install(env.data_dir());
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server-extract"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server.tar.gz"));
    EXPECT_TRUE(fs::exists(bundle() / "stale.so")) << "an installed bundle stays";

    // Left in place on purpose this time, without a clean-up call: the install has to empty the
    // work directory itself, or "half" would end up in the new bundle.
    write_file(env.data_dir() / "llama-server-extract" / "half", "h");
    serve_release(release_entries());
    run_worker("llama-server", settings());
    EXPECT_EQ(app->events().back().name, "ml-feature-done");
    EXPECT_EQ(read_file(bundle() / "llama-server"), "#!/bin/sh\n");
    EXPECT_FALSE(fs::exists(bundle() / "stale.so"));
    EXPECT_FALSE(fs::exists(bundle() / "half"));
}

}  // namespace
