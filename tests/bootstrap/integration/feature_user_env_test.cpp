// Optional features on an installed prefix owned by root, as a package installs it: a runtime
// over Debian's interpreter (made as cmake/install.cmake makes it) beside the program. The
// installer is a program of its own (fixtures/bootstrap/feature_worker.cpp) copied into the
// prefix, run as the user nobody through setpriv; pip installs a tiny wheel made here from a
// package index on 127.0.0.1 (the one stand-in: the internet is not here). A normal user gets
// the feature in an environment of their own, which script runs then use together with the
// shipped runtime's and Debian's packages, and nothing under the prefix changes; the owner of a
// runtime it can write to installs into that runtime, as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/backend/env.hpp"
#include "fixtures/bootstrap/file_server.hpp"
#include "fixtures/temp_files.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
namespace process = support::process;

constexpr const char* kNobody = "65534";
constexpr std::string_view kImportAll =
    "import fastapi, murmelix_shipped_probe as s, murmelix_tiny_feature as t; "
    "print(t.VALUE, s.VALUE, sep=',')";

process::Output run(process::Command command) {
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    auto result = process::output(command);
    if (!result) throw std::runtime_error("cannot run " + command.program + ": " + result.error());
    return *result;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every entry under `dir` with its type, mode, owner, size and modification time (symbolic links
// not followed), sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) throw std::runtime_error("lstat failed");
        entries.push_back(fmt::format(
            "{} mode={:o} uid={} size={} mtime={}.{:09}", fs::relative(entry.path(), dir).string(),
            info.st_mode, info.st_uid, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
    }
    std::ranges::sort(entries);
    return entries;
}

// The listing's line for `name`; empty when there is none.
std::string entry_of(const std::vector<std::string>& entries, std::string_view name) {
    const auto found = std::ranges::find_if(entries, [&](const std::string& entry) {
        return entry.starts_with(fmt::format("{} ", name));
    });
    return found == entries.end() ? std::string() : *found;
}

class FeatureOnInstalledPrefix : public ::testing::Test {
  protected:
    TempDir root;

    fs::path prefix() const { return root / "prefix"; }
    fs::path worker() const { return prefix() / "bin/murmelix-feature-worker"; }
    fs::path shipped() const { return prefix() / "lib/murmelix/.venv"; }
    fs::path shipped_python() const { return shipped() / "bin/python3"; }
    fs::path home() const { return root / "user"; }
    fs::path data_dir() const { return home() / "data/com.murmelix.app"; }

    // `path` and everything in it handed to the user.
    static void give_to_nobody(const fs::path& path) {
        process::Command own;
        own.program = "chown";
        own.args = {"-R", fmt::format("{}:{}", kNobody, kNobody), path.string()};
        ASSERT_TRUE(run(own).status.success());
    }

    // The prefix as root lays it out, the user's home and the package index.
    void make_prefix(bool runtime_has_pip) {
        ::umask(022);
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        const auto backend = prefix() / "lib/murmelix/backend";
        write_file(backend / "requirements-kokoro.txt", "murmelix-tiny-feature\n");
        write_file(backend / "requirements-df.txt", "murmelix-tiny-feature\n");
        fs::create_directories(worker().parent_path());
        fs::copy_file(MURMELIX_FEATURE_WORKER, worker());

        process::Command venv;
        venv.program = MURMELIX_SYSTEM_PYTHON;
        venv.args = {"-m", "venv", "--system-site-packages", shipped().string()};
        if (!runtime_has_pip) venv.args.push_back("--without-pip");
        ASSERT_TRUE(run(venv).status.success());
        write_file(shipped() / ".setup-complete", "");
        // A package of the shipped runtime's own, which a feature environment must still see.
        process::Command site;
        site.program = shipped_python().string();
        site.args = {"-c", "import sysconfig; print(sysconfig.get_path('purelib'))"};
        write_file(fs::path(first_line(run(site).out)) / "murmelix_shipped_probe.py",
                   "VALUE = \"shipped\"\n");

        fs::create_directories(home());
        give_to_nobody(home());

        process::Command index;
        index.program = MURMELIX_SYSTEM_PYTHON;
        index.args = {(bootstrap_fixtures() / "tiny_index.py").string(), (root / "index").string()};
        ASSERT_TRUE(run(index).status.success());
        server_ = std::make_unique<FileServer>(root / "index");
    }

    // `args` with the program's environment of a user session: the data home under the user's
    // home, pip pointed at the loopback index, the resource directory found from the program.
    process::Command session(std::vector<std::string> args, bool as_nobody) const {
        process::Command command;
        if (as_nobody) {
            command.program = "setpriv";
            command.args = {fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
                            "--clear-groups"};
            command.args.insert(command.args.end(), args.begin(), args.end());
        } else {
            command.program = args.front();
            command.args.assign(args.begin() + 1, args.end());
        }
        command.env_set = {{"HOME", home().string()},
                           {"XDG_DATA_HOME", (home() / "data").string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"PIP_INDEX_URL", server_->url() + "/simple/"},
                           {"PIP_CONFIG_FILE", "/dev/null"},
                           {"PIP_NO_CACHE_DIR", "1"},
                           {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
        command.env_remove = {"MURMELIX_RESOURCE_DIR", "PYTHONHOME", "PYTHONPATH"};
        return command;
    }

    // The installer's events, one "NAME PAYLOAD" line each.
    std::string install(std::string_view feature, bool as_nobody) const {
        auto result = run(session({worker().string(), "install", std::string(feature)}, as_nobody));
        EXPECT_TRUE(result.status.success()) << result.status.text() << result.err;
        return result.out;
    }
    std::string chosen_python(bool as_nobody) const {
        return first_line(run(session({worker().string(), "python"}, as_nobody)).out);
    }
    std::string backend_log() const { return read_file(data_dir() / "backend.log"); }

  private:
    std::unique_ptr<FileServer> server_;
};

TEST_F(FeatureOnInstalledPrefix, NormalUserInstallsIntoTheirOwnEnvironment) {
    make_prefix(false);
    // What an interrupted first try left: an environment without its marker, made afresh.
    const auto env = data_dir() / "feature-env";
    write_file(env / "bin/python3", "");
    give_to_nobody(home());
    const auto before = listing(prefix());

    EXPECT_EQ(install("kokoro", true), "ml-feature-done {\"feature\":\"kokoro\"}\n")
        << backend_log();
    struct stat marker {};
    ASSERT_EQ(::stat((data_dir() / ".kokoro-complete").c_str(), &marker), 0);
    EXPECT_EQ(marker.st_uid, 65534u) << "written by the user";
    EXPECT_NE(read_file(root / "index/requests.log").find("/simple/murmelix-tiny-feature/"),
              std::string::npos)
        << "pip asked the loopback index";

    const auto python = chosen_python(true);
    EXPECT_EQ(python, (env / "bin/python3").string());
    const auto imported = run(session({python, "-c", std::string(kImportAll)}, true));
    EXPECT_EQ(imported.out, "tiny feature,shipped\n") << imported.err;
    const auto in_shipped =
        run(session({shipped_python().string(), "-c", "import murmelix_tiny_feature"}, true));
    EXPECT_FALSE(in_shipped.status.success()) << "the shipped runtime stays as shipped";

    // A second feature reuses the environment: its marker is the one written first.
    const auto env_marker = entry_of(listing(env), ".setup-complete");
    EXPECT_EQ(install("deepfilter", true), "ml-feature-done {\"feature\":\"deepfilter\"}\n")
        << backend_log();
    EXPECT_TRUE(fs::exists(data_dir() / ".deepfilter-complete"));
    EXPECT_EQ(entry_of(listing(env), ".setup-complete"), env_marker);

    EXPECT_EQ(listing(prefix()), before);
}

TEST_F(FeatureOnInstalledPrefix, OwnerOfTheRuntimeInstallsIntoIt) {
    make_prefix(true);
    EXPECT_EQ(install("kokoro", false), "ml-feature-done {\"feature\":\"kokoro\"}\n")
        << backend_log();
    EXPECT_TRUE(fs::exists(data_dir() / ".kokoro-complete"));
    EXPECT_FALSE(fs::exists(data_dir() / "feature-env"));
    EXPECT_EQ(chosen_python(false), shipped_python().string());
    const auto imported =
        run(session({shipped_python().string(), "-c", std::string(kImportAll)}, false));
    EXPECT_EQ(imported.out, "tiny feature,shipped\n") << imported.err;
}

TEST_F(FeatureOnInstalledPrefix, AnEnvironmentThatCannotBeMadeFailsTheFeature) {
    make_prefix(false);
    // A leftover the user cannot remove: root's file in a directory of root's.
    const auto env = data_dir() / "feature-env";
    write_file(env / "stuck", "");
    give_to_nobody(home());
    process::Command own;
    own.program = "chown";
    own.args = {"-R", "0:0", env.string()};
    ASSERT_TRUE(run(own).status.success());

    const auto error = fmt::format(
        "Lightweight TTS (Kokoro-82M) install failed (cannot make the feature environment {}: "
        "Permission denied (os error 13))",
        env.string());
    EXPECT_EQ(install("kokoro", true), "ml-feature-error " +
                                           support::json::write(support::json::Value{
                                               {"error", error}, {"feature", "kokoro"}}) +
                                           "\n");
    EXPECT_FALSE(fs::exists(data_dir() / ".kokoro-complete"));
    EXPECT_EQ(chosen_python(true), shipped_python().string());
}

}  // namespace
