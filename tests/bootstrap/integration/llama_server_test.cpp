// The llama.cpp server's installation against a loopback HTTP server serving tar.gz archives
// made here (the project's release location is on the internet): the unpack rules (top level
// dropped, ".." and escaping parents refused, links written as regular files, execute bits
// kept), the written-bytes bound, the event order, and a 404.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootstrap/bundle_unpack.hpp"
#include "fixtures/bootstrap/feature_env.hpp"
#include "fixtures/bootstrap/file_server.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

constexpr std::string_view kTop = "llama-b10078/";

class LlamaServer : public FeatureEnv {
  protected:
    std::unique_ptr<FileServer> server;
    std::string base;

    void SetUp() override {
        FeatureEnv::SetUp();
        ::umask(0);  // files are created 0666, so kept and taken modes differ
        server = std::make_unique<FileServer>(served());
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
        ASSERT_TRUE(result && result->status.success());
    }
    void serve_release(const json& entries) const {
        make_archive(served() / "releases" / "b10078" / "llama-b10078-bin-ubuntu-x64.tar.gz",
                     entries);
    }
    bootstrap::FeatureSettings settings() const { return {"unused", base}; }
    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    }
};

TEST_F(LlamaServer, ReleaseAddressIsTheTaggedAsset) {
    EXPECT_EQ(bootstrap::llama_server_url(bootstrap::builtin_feature_settings().llama_release_base),
              "https://github.com/ggml-org/llama.cpp/releases/download/b10078/"
              "llama-b10078-bin-ubuntu-x64.tar.gz");
}

TEST_F(LlamaServer, InstallsTheBundleWithItsEventsInOrder) {
    serve_release(json::array({
        {{"name", kTop}, {"type", "dir"}, {"mode", 0755}},
        {{"name", std::string(kTop) + "llama-server"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
        {{"name", std::string(kTop) + "lib/"}, {"type", "dir"}},
        {{"name", std::string(kTop) + "lib/libggml.so"}, {"data", "elf"}, {"mode", 0644}},
        {{"name", std::string(kTop) + "lib/libggml.so.1"},
         {"type", "symlink"},
         {"target", "libggml.so"}},
        {{"name", std::string(kTop) + "lib/x..y.so"}, {"data", "refused"}},
        {{"name", std::string(kTop) + "suid"}, {"data", "s"}, {"mode", 04755}},
        {{"name", "README"}, {"data", "no top-level directory: skipped"}},
    }));
    run_worker("llama-server", settings());

    const auto events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "ml-feature-progress");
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
    EXPECT_EQ(mode_of(bundle() / "lib" / "libggml.so") & 07777, 0666u)
        << "no execute bit: creation bits kept";
    EXPECT_TRUE(S_ISREG(mode_of(bundle() / "lib" / "libggml.so.1")))
        << "a link becomes a regular file";
    EXPECT_EQ(read_file(bundle() / "lib" / "libggml.so.1"), "");
    EXPECT_FALSE(fs::exists(bundle() / "lib" / "x..y.so"));
    EXPECT_EQ(mode_of(bundle() / "suid") & 07777, 0755u) << "set-id bits are not taken";
    EXPECT_FALSE(fs::exists(bundle() / "README"));
    EXPECT_FALSE(fs::exists(bundle() / "llama-b10078"));
    const auto log = log_text();
    EXPECT_NE(log.find("Refusing unsafe archive entry: lib/x..y.so"), std::string::npos) << log;
    EXPECT_NE(log.find(fmt::format("llama-server binary installed at {}", bundle().string())),
              std::string::npos);
}

TEST_F(LlamaServer, NotFoundFailsTheInstallation) {
    run_worker("llama-server", settings());
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.find(R"("phase":"downloading")") != std::string::npos, true);
    EXPECT_EQ(events[1].name, "ml-feature-error");
    const auto payload = json::parse(events[1].payload);
    const std::string error = payload["error"];
    EXPECT_EQ(error.rfind("Failed to download llama-server: ", 0), 0u) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_EQ(payload["feature"], "llama-server");
    EXPECT_FALSE(installing("llama-server"));
    EXPECT_FALSE(marker("llama-server"));
    EXPECT_TRUE(fs::is_directory(env.data_dir() / "binaries"));
}

TEST_F(LlamaServer, UnreadableArchiveFailsWithoutMarker) {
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

// The unpack rules on their own, on archives made here.
class Unpack : public LlamaServer {
  protected:
    fs::path archive() const { return env.root() / "bundle.tar.gz"; }
    fs::path outside() const { return env.root() / "outside"; }
};

TEST_F(Unpack, ParentsLeadingOutsideAreRefused) {
    fs::create_directories(bundle());
    fs::create_directories(outside());
    fs::create_directory_symlink(outside(), bundle() / "escape");
    make_archive(archive(),
                 json::array({
                     {{"name", std::string(kTop) + "escape/evil.so"}, {"data", "x"}},
                     {{"name", std::string(kTop) + "escape/sub/deeper.so"}, {"data", "x"}},
                     {{"name", std::string(kTop) + "kept.so"}, {"data", "kept"}},
                 }));
    ASSERT_TRUE(bootstrap::unpack_bundle(archive(), bundle()));
    EXPECT_TRUE(fs::is_empty(outside())) << "nothing was made through the link";
    EXPECT_EQ(read_file(bundle() / "kept.so"), "kept");
    const auto log = log_text();
    EXPECT_NE(log.find("Refusing archive entry escaping bundle dir: escape/evil.so"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Refusing archive entry escaping bundle dir: escape/sub/deeper.so"),
              std::string::npos);
}

TEST_F(Unpack, AnExistingLinkIsNotWrittenThrough) {
    fs::create_directories(bundle());
    write_file(outside() / "target", "precious");
    fs::create_symlink(outside() / "target", bundle() / "trap");
    make_archive(archive(),
                 json::array({{{"name", std::string(kTop) + "trap"}, {"data", "overwritten"}}}));
    auto unpacked = bootstrap::unpack_bundle(archive(), bundle());
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find("Failed to create"), std::string::npos) << unpacked.error();
    EXPECT_EQ(read_file(outside() / "target"), "precious");
}

TEST_F(Unpack, WrittenBytesAreBounded) {
    make_archive(archive(), json::array({
                                {{"name", std::string(kTop) + "a"}, {"data", "12345"}},
                                {{"name", std::string(kTop) + "b"}, {"data", "67890"}},
                            }));
    EXPECT_TRUE(bootstrap::unpack_bundle(archive(), bundle(), 10))
        << "exactly the bound is allowed";
    auto refused = bootstrap::unpack_bundle(archive(), bundle(), 9);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("unpacks to more than 9 bytes"), std::string::npos)
        << refused.error();
    EXPECT_NE(log_text().find("Refusing to unpack"), std::string::npos);
    EXPECT_EQ(bootstrap::kBundleWriteLimit, std::uint64_t{4} * 1024 * 1024 * 1024);
}

TEST_F(Unpack, TruncatedArchiveIsAReadFailure) {
    make_archive(
        archive(),
        json::array({{{"name", std::string(kTop) + "big"}, {"data", std::string(100000, 'x')}}}));
    const auto bytes = read_file(archive());
    write_file(archive(), bytes.substr(0, bytes.size() / 2));
    auto unpacked = bootstrap::unpack_bundle(archive(), bundle());
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find("Failed to read archive"), std::string::npos)
        << unpacked.error();
}

}  // namespace
