// The updater against a real HTTP server on 127.0.0.1, with keys and signatures
// made by the minisign tool and archives made by tar, installing into a
// directory of the test's own.
#include "updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "config/builtin_config.hpp"
#include "fixtures/file_size_limit.hpp"
#include "fixtures/temp_files.hpp"
#include "updater/install.hpp"
#include "updater/signature.hpp"

namespace murmelix::updater {
namespace {
namespace fs = std::filesystem;

// Runs a program by argument vector and waits; true on exit status 0.
bool run(std::vector<std::string> argv) {
    // argv is taken by value because execvp wants writable char pointers; args points into the
    // child's own copy, which lives until exec replaces the process image.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // Standard output goes to /dev/null while standard error stays open, so a tool's
        // complaints still reach the test log. The child leaves by _exit, never by return, or a
        // second copy of the test program would carry on; execvp comes back only on failure, which
        // the caller sees as status 127 and therefore false.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using murmelix::testing::read_file;
using murmelix::testing::write_file;

// The fixture server over one directory; stops when the test ends.
class Server {
  public:
    // Starts the Python script with its stdin and stdout on pipes and blocks until it has printed
    // one line, which is taken as the port it listens on. Nothing more is read from the script
    // after that line.
    explicit Server(const fs::path& root) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // If the child kept its copy of in[1], its own stdin would never reach end of file and
            // the destructor's close could not be noticed.
            close(in[1]);
            close(out[0]);
            const std::string script = std::string(MURMELIX_FIXTURES_DIR) + "/updater/serve.py";
            execl(MURMELIX_SYSTEM_PYTHON, MURMELIX_SYSTEM_PYTHON, script.c_str(), root.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent gives up the child's ends. With out[1] still open here, a script that died
        // before printing would leave the read below waiting forever instead of returning end of
        // file.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        // Read byte by byte up to the newline. End of file or an error also ends the loop, so a
        // script that never started leaves port_ empty, which is what ready() reports.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = line;
    }
    ~Server() {
        // Closing the pipe is the only stop signal sent: the script has to end when its input
        // does, since waitpid then blocks until it has exited.
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}/{}", port_, path);
    }
    bool ready() const { return !port_.empty(); }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string port_;
};

// Paths of the two files minisign writes for a key. pubkey_text() gives the whole public file, in
// the form Settings::pubkey takes it.
struct KeyPair {
    fs::path pub, sec;
    std::string pubkey_text() const { return read_file(pub); }
};

// Gives each test a fresh tree: site_ is what the server serves, target_ is the installed program
// with three top entries. The members are public because the case functions of RefusedSignatures
// reach them through an Updater&, which protected access from a derived test class would not
// allow.
class Updater : public ::testing::Test {
  public:
    void SetUp() override {
        site_ = root_ / "site";
        target_ = root_ / "program";
        fs::create_directories(site_);
        write_file(target_ / "murmelix", "old program");
        write_file(target_ / "lib" / "data.txt", "old data");
        write_file(target_ / "keep.txt", "kept");
        release_key_ = make_key("release");
        server_ = std::make_unique<Server>(site_);
        // A fatal failure in SetUp keeps the test body from running, so no test builds URLs from
        // an empty port.
        ASSERT_TRUE(server_->ready());
    }
    void TearDown() override { server_.reset(); }

    KeyPair make_key(const std::string& name) {
        KeyPair key{root_ / (name + ".pub"), root_ / (name + ".key")};
        // With -W the secret key has no password, so neither this call nor the later signing stops
        // at a prompt.
        EXPECT_TRUE(run({"minisign", "-G", "-W", "-p", key.pub.string(), "-s", key.sec.string()}));
        return key;
    }

    // An archive of the new program files in the site, signed with `key`; returns
    // its .minisig text.
    // `extra` adds files of its own to the tree (under lib/ or its own top
    // entries, named in `top`).
    std::string publish(const KeyPair& key, bool legacy = false,
                        const std::function<void(const fs::path&)>& extra = {},
                        const std::vector<std::string>& top = {}) {
        // The tree is not cleared between calls: what an earlier `extra` added is still there and
        // goes into the next archive, unless the test removes root_ / "new" first.
        const auto files = root_ / "new";
        write_file(files / "murmelix", "new program");
        write_file(files / "lib" / "data.txt", "new data");
        write_file(files / "lib" / "added.txt", "added");
        // Runs before tar so that its files are packed. Anything it puts under lib/ is included by
        // itself, but a new top entry is left out unless `top` names it, as tar is given just
        // those names.
        if (extra) extra(files);
        const auto archive = site_ / "murmelix.tar.gz";
        std::vector<std::string> tar = {"tar",      "-czf", archive.string(), "-C", files.string(),
                                        "murmelix", "lib"};
        tar.insert(tar.end(), top.begin(), top.end());
        EXPECT_TRUE(run(tar));
        // The signature goes to root_, outside the served site, so the updater can get it only
        // through the manifest. The -t text is the trusted comment, which minisign signs as well;
        // RefusedSignatures searches for this exact string.
        std::vector<std::string> sign = {"minisign", "-S",
                                         "-s",       key.sec.string(),
                                         "-m",       archive.string(),
                                         "-x",       (root_ / "sig").string(),
                                         "-t",       "murmelix 0.2.64"};
        // Position 2 is just behind "minisign -S", giving "minisign -S -l -s ...". The flag asks
        // for the older format, which signs the file itself and not a hash of it.
        if (legacy) sign.insert(sign.begin() + 2, "-l");
        EXPECT_TRUE(run(sign));
        return read_file(root_ / "sig");
    }

    // Overwrites updater.json, so the latest call decides what the next check() sees. A missing
    // `signature` leaves the field out, while an empty string writes an empty field;
    // UnsignedUpdateIsRefused depends on that difference.
    void manifest(const std::string& version, const std::optional<std::string>& signature,
                  const std::string& file = "murmelix.tar.gz") {
        nlohmann::json entry = {{"url", server_->url(file)}};
        if (signature) entry["signature"] = *signature;
        // The single platform entry is filed under platform_key(), so the manifest matches
        // whatever machine the tests run on.
        nlohmann::json m = {{"version", version},
                            {"notes", "Faster exports"},
                            {"pub_date", "2025-01-02T03:04:05Z"},
                            {"platforms", {{platform_key(), entry}}}};
        write_file(site_ / "updater.json", m.dump());
    }

    // Settings for a program at 0.2.63, one patch level below the 0.2.64 most tests publish. The
    // result is a copy that a test may alter, and the ten-second timeouts keep a stuck transfer
    // from hanging the run.
    Settings settings(const std::string& endpoint = "updater.json") {
        Settings s;
        s.endpoints = {server_->url(endpoint)};
        s.pubkey = release_key_.pubkey_text();
        s.current_version = "0.2.63";
        s.install_dir = target_;
        s.timeout = std::chrono::seconds(10);
        s.download_timeout = std::chrono::seconds(10);
        return s;
    }

    // Compares with the state SetUp wrote. The three entries are murmelix, lib and keep.txt, so a
    // test that adds a top entry of its own to target_ has to make its checks by hand.
    void expect_untouched() {
        EXPECT_EQ(read_file(target_ / "murmelix"), "old program");
        EXPECT_EQ(read_file(target_ / "lib" / "data.txt"), "old data");
        EXPECT_FALSE(fs::exists(target_ / "lib" / "added.txt"));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target_)) ++entries;
        EXPECT_EQ(entries, 3u);  // no staging directory left behind
    }

    // Two layers are unwrapped: the outer value says the check succeeded, the inner one that a
    // newer release exists. A failure is recorded without stopping the test, and an empty Release
    // is returned so that the call can stand inside another expression.
    Release checked(const Settings& s) {
        auto found = check(s);
        // The streamed part is evaluated only when the expectation fails, so error() is not read
        // from a result that holds a value.
        EXPECT_TRUE(found.has_value()) << found.error();
        EXPECT_TRUE(found.has_value() && found->has_value());
        return found.has_value() && found->has_value() ? **found : Release{};
    }

    // Declared first and so destroyed last, after the members that use paths below it.
    murmelix::testing::TempDir root_;
    fs::path site_, target_;
    KeyPair release_key_;
    std::unique_ptr<Server> server_;
};

TEST_F(Updater, GoodSignatureInstalls) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // Puts the old state back for the second round; otherwise the legacy pass would find the
        // files of the first install and succeed without replacing anything.
        write_file(target_ / "murmelix", "old program");
        write_file(target_ / "lib" / "data.txt", "old data");
        fs::remove(target_ / "lib" / "added.txt");
        manifest("0.2.64", publish(release_key_, legacy));
        const auto s = settings();
        const auto release = checked(s);
        EXPECT_EQ(release.version, "0.2.64");
        EXPECT_EQ(release.current_version, "0.2.63");
        EXPECT_EQ(release.to_json().at("body"), "Faster exports");
        // The callback overwrites this on each call, leaving the last count reported, which must
        // equal the size of the archive on the server.
        std::uint64_t seen = 0;
        auto installed =
            download_and_install(s, release, [&](std::uint64_t got, std::uint64_t) { seen = got; });
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(seen, fs::file_size(site_ / "murmelix.tar.gz"));
        EXPECT_EQ(read_file(target_ / "murmelix"), "new program");
        EXPECT_EQ(read_file(target_ / "lib" / "data.txt"), "new data");
        EXPECT_EQ(read_file(target_ / "lib" / "added.txt"), "added");
        // keep.txt is not in the archive: an install replaces and adds files but does not clear
        // out what the update does not mention.
        EXPECT_EQ(read_file(target_ / "keep.txt"), "kept");
        for (const auto& e : fs::directory_iterator(target_))
            EXPECT_FALSE(e.path().filename().string().starts_with(".update-")) << e.path();
    }
}

TEST_F(Updater, DownloadThenInstallSeparately) {
    // The leading v is accepted, and 1.0.0 counts as newer than 0.2.63.
    manifest("v1.0.0", publish(release_key_));
    const auto s = settings();
    // The download gets a directory apart from target_, which lets the test show that the program
    // is unchanged until install() is called.
    const auto work = root_ / "work";
    fs::create_directories(work);
    auto got = download(s, checked(s), work);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->file.parent_path(), work);
    expect_untouched();
    // A file changed after its download is refused at install.
    write_file(got->file, "tampered");
    auto refused = install(s, *got);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the update's signature does not match its contents");
    expect_untouched();
    // An artefact is used once: gone after the install, refused or not.
    EXPECT_TRUE(fs::is_empty(work));
    // The refused install consumed the first artefact, so a second download is needed before a
    // good install can be tried.
    got = download(s, checked(s), work);
    ASSERT_TRUE(got.has_value()) << got.error();
    auto installed = install(s, *got);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(target_ / "murmelix"), "new program");
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(Updater, RefusedSignatures) {
    // The signature is a function and not a string because each case also prepares the site at its
    // turn. It runs before manifest() writes, and its call to publish() rebuilds the archive that
    // the case before may have overwritten.
    struct Case {
        const char* name;
        std::function<std::string(Updater&)> signature;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"signature of other contents",
         [](Updater& t) {
             const auto sig = t.publish(t.release_key_);
             write_file(t.site_ / "murmelix.tar.gz", "other bytes");
             return sig;
         },
         "the update's signature does not match its contents"},
        {"another key", [](Updater& t) { return t.publish(t.make_key("stranger")); },
         "the update was signed with another key"},
        {"altered trusted comment",
         [](Updater& t) {
             // Only the comment is changed, so the signature over the archive still fits and the
             // refusal has to come from the comment's own signature. The 15 is the length of
             // "murmelix 0.2.64": eight letters, a space and six characters; the new text is
             // equally long.
             auto sig = t.publish(t.release_key_);
             const auto at = sig.find("murmelix 0.2.64");
             sig.replace(at, 15, "murmelix 9.9.99");
             return sig;
         },
         "the update's trusted comment is not signed by the release key"},
        {"not a signature",
         [](Updater& t) {
             // A genuine archive is put in place and its real signature thrown away, so the
             // refusal can come from the signature text alone.
             t.publish(t.release_key_);
             return std::string("c2lnbmVkIGJ5IG1l");
         },
         "the update's signature is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manifest("0.2.64", c.signature(*this));
        const auto s = settings();
        const auto work = root_ / ("work-" + std::string(c.name));
        fs::create_directories(work);
        auto got = download(s, checked(s), work);
        ASSERT_FALSE(got.has_value());
        // Compared by its beginning, as the message may go on after the fixed words.
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        EXPECT_TRUE(fs::is_empty(work));  // the refused download is not kept
        // The same case again through the combined call, which chooses its own place for the
        // artefact; both routes must refuse with the same message.
        auto both = download_and_install(s, checked(s));
        ASSERT_FALSE(both.has_value());
        EXPECT_TRUE(both.error().starts_with(c.error)) << both.error();
        expect_untouched();
    }
}

TEST_F(Updater, UnsignedUpdateIsRefused) {
    publish(release_key_);
    // First no signature field, then an empty one. Both have to fail in check() already, before
    // anything is downloaded.
    for (const auto& signature : {std::optional<std::string>(), std::optional<std::string>("")}) {
        manifest("0.2.64", signature);
        auto found = check(settings());
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(),
                  fmt::format("the update 0.2.64 for {} is not signed", platform_key()));
    }
    expect_untouched();
}

TEST_F(Updater, HttpErrors) {
    manifest("0.2.64", publish(release_key_));
    // The first path does not exist in the site and gives 404; the second makes the server answer
    // with the status in its path. The message must name the full URL and that status.
    for (const char* path : {"missing.json", "status/500"}) {
        SCOPED_TRACE(path);
        auto found = check(settings(path));
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(
            found.error(),
            fmt::format("Could not fetch a valid release JSON from the remote: {} answered "
                        "with status {}",
                        server_->url(path), std::string_view(path) == "status/500" ? 500 : 404));
    }
    // A second endpoint is tried when the first fails.
    auto s = settings();
    // Placed ahead of the working endpoint, since the list is tried in order: the 503 comes first
    // and updater.json supplies the release.
    s.endpoints.insert(s.endpoints.begin(), server_->url("status/503"));
    EXPECT_EQ(checked(s).version, "0.2.64");

    // The manifest names an artefact that is not there.
    manifest("0.2.64", publish(release_key_), "gone.tar.gz");
    auto got = download_and_install(settings(), checked(settings()));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("failed to download the update: ")) << got.error();
    expect_untouched();

    // Answered with status 200 but unreadable as JSON, which ends in the same message prefix as a
    // failed request.
    write_file(site_ / "updater.json", "not json");
    auto bad = check(settings());
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Could not fetch a valid release JSON from the remote"))
        << bad.error();
}

TEST_F(Updater, NoNewerVersion) {
    const auto sig = publish(release_key_);
    // The same version, a lower one, a pre-release of the same version, which semantic versioning
    // ranks below it, and an older one with a v. Each is a successful check that holds no release,
    // whereas "latest" below cannot be parsed and is an error.
    for (const char* version : {"0.2.63", "0.2.62", "0.2.63-rc.1", "v0.1.0"}) {
        manifest(version, sig);
        auto found = check(settings());
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    manifest("latest", sig);
    auto invalid = check(settings());
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "the release manifest's version is invalid: latest");
}

TEST_F(Updater, UnwritableTargetReplacesNothing) {
    manifest("0.2.64", publish(release_key_));
    auto s = settings();
    // Fetched while the directory can still be written, so the failure below belongs to the
    // install and not to the check.
    const auto release = checked(s);
    if (geteuid() == 0) {
        // Permission bits do not stop root; a directory of the process file system
        // does.
        s.install_dir = "/proc/self/fdinfo";
    } else {
        // Read and execute let the owner list and open what is inside, but not create, rename or
        // remove entries.
        fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto got = download_and_install(s, release);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(
        fmt::format("cannot install the update: {} is not writable: ", s.install_dir.string())))
        << got.error();
    // Gives write permission back so that the temporary tree can be deleted. Under root the bits
    // were never taken away and the install was pointed elsewhere.
    fs::permissions(target_, fs::perms::owner_all);
    expect_untouched();
}

TEST_F(Updater, ArtefactThatIsNotAnArchive) {
    write_file(site_ / "murmelix.tar.gz", "plain bytes, signed");
    // The plain file is signed with the right key, so it passes verification and the refusal has
    // to come from the unpacking.
    ASSERT_TRUE(run({"minisign", "-S", "-s", release_key_.sec.string(), "-m",
                     (site_ / "murmelix.tar.gz").string(), "-x", (root_ / "sig").string()}));
    manifest("0.2.64", read_file(root_ / "sig"));
    auto got = download_and_install(settings(), checked(settings()));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("cannot unpack the update: ")) << got.error();
    expect_untouched();
}

TEST_F(Updater, LinksAreInstalledAsLinks) {
    manifest("0.2.64", publish(release_key_, false, [](const fs::path& files) {
                 write_file(files / "lib" / "libfoo.so.1", "library");
                 fs::create_symlink("libfoo.so.1", files / "lib" / "libfoo.so");
                 // Two links that point at each other can never be resolved, so an installer that
                 // followed links instead of recreating them would fail here.
                 fs::create_symlink("loop-b", files / "lib" / "loop-a");
                 fs::create_symlink("loop-a", files / "lib" / "loop-b");
                 fs::create_directories(files / "lib" / "sub");
                 // Climbs from lib/sub to lib and on to the top of the install, where murmelix
                 // lies: as far up as a link may go while staying inside. Read through below, it
                 // must give the new program.
                 fs::create_symlink("../../murmelix", files / "lib" / "sub" / "up");
             }));
    const auto s = settings();
    auto got = download_and_install(s, checked(s));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(fs::read_symlink(target_ / "lib" / "libfoo.so"), "libfoo.so.1");
    EXPECT_EQ(read_file(target_ / "lib" / "libfoo.so"), "library");
    EXPECT_EQ(fs::read_symlink(target_ / "lib" / "loop-a"), "loop-b");
    EXPECT_EQ(fs::read_symlink(target_ / "lib" / "loop-b"), "loop-a");
    EXPECT_EQ(read_file(target_ / "lib" / "sub" / "up"), "new program");
    EXPECT_EQ(read_file(target_ / "lib" / "data.txt"), "new data");
}

TEST_F(Updater, LinksLeadingOutsideAreRefused) {
    // One absolute target and three relative ones, followed from the link's own directory. For
    // lib/through, x/.. is lib again, the next .. is the install directory and the last one is
    // above it, so a check of the leading part alone would miss it. lib/sub/deep needs three steps
    // up because it starts one level lower.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lib/abs", "/etc/passwd"},
        {"lib/up", "../../outside"},
        {"lib/through", "x/../../.."},
        {"lib/sub/deep", "../../../outside"},
    };
    for (const auto& [name, link] : cases) {
        SCOPED_TRACE(name + " -> " + link);
        // Without this the link of the previous case would be archived too, and the error might
        // name that one.
        fs::remove_all(root_ / "new");
        manifest("0.2.64",
                 publish(release_key_, false, [&, name = name, link = link](const fs::path& files) {
                     // publish() makes lib but not lib/sub, which the last case needs.
                     fs::create_directories((files / name).parent_path());
                     fs::create_symlink(link, files / name);
                 }));
        auto got = download_and_install(settings(), checked(settings()));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), fmt::format("cannot install the update: the link {} points "
                                           "outside the install directory",
                                           (target_ / name).string()));
        expect_untouched();
    }
}

// A file that cannot be put in place (here: a directory of the install is another file system)
// leaves every file as it was: found before any change when the file it replaces cannot be kept,
// undone when a new file's rename fails after others replaced theirs.
TEST_F(Updater, FailureMidInstallRestoresTheOldFiles) {
    // The mount point has to exist first. Neither rename nor a hard link can cross from one file
    // system to another, so zz/last cannot be moved between the tmpfs and a directory outside it.
    fs::create_directories(target_ / "zz");
    if (::mount("tmpfs", (target_ / "zz").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Detaches the tmpfs when the test body ends by any path, also after a failed assertion, and
    // so before the temporary tree is removed. It is made only after the mount succeeded, so a
    // skipped test unmounts nothing.
    struct Unmount {
        fs::path dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{target_ / "zz"};
    // The update carries a link of the same name with another target, so the test also shows that
    // a replaced link is put back as a link, pointing where it did.
    fs::create_symlink("data.txt", target_ / "lib" / "old-link");
    manifest("0.2.64", publish(release_key_, false,
                               [](const fs::path& files) {
                                   fs::create_symlink("added.txt", files / "lib" / "old-link");
                                   write_file(files / "zz" / "last", "new last");
                               },
                               {"zz"}));
    // With an old zz/last the install fails while trying to keep that file. Without one there is
    // nothing to keep, so it gets further and fails when the new file is moved into place.
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "the file replaced cannot be kept" : "a new file cannot be moved");
        if (existing)
            write_file(target_ / "zz" / "last", "old last");
        else
            fs::remove(target_ / "zz" / "last");
        auto got = download_and_install(settings(), checked(settings()));
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().starts_with(existing
                                                ? "cannot install the update: cannot keep "
                                                : "cannot install the update: cannot replace "))
            << got.error();
        EXPECT_NE(got.error().find((target_ / "zz" / "last").string()), std::string::npos)
            << got.error();
        // expect_untouched() does not serve here, because zz is a fourth entry in target_; the old
        // state is checked piece by piece.
        EXPECT_EQ(read_file(target_ / "murmelix"), "old program");
        EXPECT_EQ(read_file(target_ / "lib" / "data.txt"), "old data");
        EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "lib" / "added.txt")));
        EXPECT_EQ(fs::read_symlink(target_ / "lib" / "old-link"), "data.txt");
        EXPECT_EQ(fs::exists(target_ / "zz" / "last"), existing);
        if (existing) {
            EXPECT_EQ(read_file(target_ / "zz" / "last"), "old last");
        }
        for (const auto& e : fs::directory_iterator(target_))
            EXPECT_FALSE(e.path().filename().string().starts_with(".update-"));
        // An empty report means the failed install has cleaned up after itself and left nothing
        // for a later recovery to settle.
        EXPECT_EQ(recover_installs(target_), std::vector<std::string>{});
    }
}

// A disk that fills up during the unpack leaves the program as it was, not
// with files cut short.
TEST_F(Updater, FullDiskInstallsNothing) {
    // The limit below is 64 * 1024 = 65536 bytes per file, so writing these 400000 bytes breaks
    // off part way. The archive is built before the limit applies.
    publish(release_key_, false, [](const fs::path& files) {
        write_file(files / "lib" / "big", std::string(400000, 'b'));
    });
    // Calls replace_files directly, with no manifest, download or signature check, so that the
    // limit acts on the unpacking and nothing before it.
    auto got = murmelix::testing::with_file_size_limit(
        64 * 1024, [&] { return replace_files(site_ / "murmelix.tar.gz", target_); });
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("cannot unpack the update: Failed to unpack"))
        << got.error();
    expect_untouched();
}

// An install of a 300-file update, run by a child process that downloads and installs it, is
// killed with SIGKILL at 20 random moments; after the recovery that the next start runs, the
// program directory is wholly old or wholly new each time, and neither a staging directory nor
// an artefact is left.
TEST_F(Updater, KilledInstallsAreSettledAtTheNextStart) {
    constexpr int kFiles = 300;
    // Spreads the files over three directories: 7 gives d1/f007, since 7 % 3 is 1.
    const auto name = [](int i) { return fmt::format("d{}/f{:03}", i % 3, i); };
    const auto old_tree = root_ / "old-tree";
    const auto new_tree = root_ / "new-tree";
    for (int i = 0; i < kFiles; ++i) {
        // The first line holds the file's own number, so state() also notices contents that ended
        // up under the wrong name. The padding makes the install write more than a few bytes per
        // file.
        write_file(old_tree / name(i), fmt::format("old {}\n", i) + std::string(4096, 'o'));
        write_file(new_tree / name(i), fmt::format("new {}\n", i) + std::string(4096, 'n'));
    }
    // d3 is in the new tree alone. An install stopped before or after adding it can thus be told
    // apart even when the 300 shared files agree.
    for (int i = 0; i < 10; ++i) write_file(new_tree / "d3" / fmt::format("extra{}", i), "extra");
    const auto archive = site_ / "big.tar.gz";
    ASSERT_TRUE(
        run({"tar", "-czf", archive.string(), "-C", new_tree.string(), "d0", "d1", "d2", "d3"}));
    ASSERT_TRUE(run({"minisign", "-S", "-s", release_key_.sec.string(), "-m", archive.string(),
                     "-x", (root_ / "big.sig").string()}));
    manifest("0.2.64", read_file(root_ / "big.sig"), "big.tar.gz");
    const auto program = root_ / "big-program";
    const auto work = root_ / "tmp";
    fs::create_directories(work);
    auto s = settings();
    s.install_dir = program;
    // Checked once in the parent; the children inherit the result and download from the parent's
    // server.
    const auto release = checked(s);

    // The install in a child of its own; its exit status, or SIGKILL's after `kill_after`.
    const auto install_in_child = [&](std::optional<std::chrono::microseconds> kill_after) {
        // Each run starts from a fresh copy of the old tree, whatever the run before left behind.
        fs::remove_all(program);
        fs::copy(old_tree, program, fs::copy_options::recursive);
        const pid_t pid = fork();
        if (pid == 0) {
            ::setenv("TMPDIR", work.c_str(), 1);
            // _exit ends the child here, before it can return into the test and tear down the
            // fixture whose directory and server the parent still uses.
            _exit(download_and_install(s, release).has_value() ? 0 : 1);
        }
        // If the child has already finished, it remains a zombie until waitpid, so its pid cannot
        // yet belong to another process and the signal changes nothing.
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    // "old", "new" or what was found instead.
    const auto state = [&]() -> std::string {
        int old_files = 0, new_files = 0;
        for (int i = 0; i < kFiles; ++i) {
            const auto text = read_file(program / name(i));
            old_files += text.starts_with(fmt::format("old {}\n", i));
            new_files += text.starts_with(fmt::format("new {}\n", i));
        }
        // The mere presence of d3 rules out "old", even with 300 old files. A mixture such as one
        // replaced file is returned as "299 old, 1 new, 0 extras", which then appears in the
        // failure message.
        const bool extras = fs::exists(program / "d3");
        if (old_files == kFiles && !extras) return "old";
        int extra_files = 0;
        for (int i = 0; i < 10; ++i)
            extra_files += read_file(program / "d3" / fmt::format("extra{}", i)) == "extra";
        if (new_files == kFiles && extra_files == 10) return "new";
        return fmt::format("{} old, {} new, {} extras", old_files, new_files, extra_files);
    };
    // Neither tree has a name that starts with a dot, so such an entry in the program directory
    // comes from an install. In the work directory anything at all is a leftover.
    const auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(program))
            if (e.path().filename().string().starts_with(".")) found.push_back(e.path());
        for (const auto& e : fs::directory_iterator(work)) found.push_back(e.path());
        return found;
    };

    // An install that is not killed takes this long here (the faster of two).
    auto took = std::chrono::microseconds::max();
    // The complete runs also prove that the child can install at all, without which the kills
    // below would say nothing. The shorter time is used, to make it likelier that a kill lands
    // during the work.
    for (int i = 0; i < 2; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const int whole = install_in_child(std::nullopt);
        took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - began));
        ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0);
        EXPECT_EQ(state(), "new");
    }

    std::random_device device;
    // Shown in the trace of a failure, so the moments drawn can be matched to a seed; the
    // scheduling of the child still differs from run to run.
    const auto seed = device();
    SCOPED_TRACE(fmt::format("seed {}, an install takes {} us", seed, took.count()));
    std::mt19937 random(seed);
    int killed = 0;
    std::map<std::string, int> outcomes;
    // Twenty kills that land while the install runs: an install that ended before its kill
    // does not count, and the moments to come are drawn from the shorter time it took.
    for (int round = 0; killed < 20 && round < 100; ++round) {
        const auto at = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, took.count())(random));
        // If an install is over by the drawn moment, that moment becomes the new upper bound: with
        // 80000 us and a draw of 70000 that came too late, later draws lie between 0 and 70000.
        // The limit of 100 rounds ends the loop even if kills keep missing, and the count of 20 is
        // then checked after it.
        const int status = install_in_child(at);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++killed;
        else
            took = at;
        // Also run after an install that was not killed, where it must leave the new program as it
        // is.
        recover_interrupted(program, work);
        const auto found = state();
        ++outcomes[found];
        EXPECT_TRUE(found == "old" || found == "new") << "round " << round << ": " << found;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "round " << round;
        // The next start finds nothing more to do.
        EXPECT_EQ(recover_interrupted(program, work), std::vector<std::string>{});
    }
    EXPECT_EQ(killed, 20);
    for (const auto& [found, count] : outcomes) std::printf("%s: %d\n", found.c_str(), count);
}

// A recovery never takes over an install that a live process is running: the directory's lock
// is held, the staging directory is left to it.
TEST_F(Updater, RecoveryLeavesARunningInstallAlone) {
    // Made by hand to look like an install that has unpacked its files but not yet touched the
    // program.
    const auto staging = target_ / ".update-abc123";
    write_file(staging / "new" / "murmelix", "new program");
    // A flock belongs to the open file description, not to the process, so it also stands against
    // a child that inherited this descriptor and opens the directory anew.
    int fd = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const pid_t pid = fork();
    // The child's findings come back as its exit status: 0 if the recovery reported one entry and
    // left the staging directory in place.
    if (pid == 0) _exit(recover_installs(target_).size() == 1 && fs::exists(staging) ? 0 : 1);
    int status = 0;
    // The child shares the locked descriptor through fork, so it must be gone before closing ours
    // can release the lock.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(fd);
    EXPECT_TRUE(fs::exists(staging));
    // Once no process holds it, the staging directory of an install that changed nothing goes.
    const auto report = recover_installs(target_);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_TRUE(report[0].starts_with("removed ")) << report[0];
    expect_untouched();
}

// Artefacts are removed only when their maker is gone: not another live process's, not a
// file of another name.
TEST_F(Updater, RecoveryRemovesOnlyAbandonedArtefacts) {
    const auto work = root_ / "tmp";
    // Yields the pid of a process known to have ended. The wait is needed because an unreaped
    // child still holds its pid.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const auto abandoned = work / fmt::format("murmelix-update-{}-aB3xyZ", gone);
    // Each of these differs from the abandoned name in one respect or has nothing in common with
    // it. getppid() gives the process that started the tests, which is alive and is not this one.
    const std::vector<fs::path> kept = {
        work / fmt::format("murmelix-update-{}-aB3xyZ", getppid()),  // a live maker
        work / "murmelix-update-aB3xyZ",                             // no maker in the name
        work / fmt::format("murmelix-update-{}-aB3", gone),          // not a name we make
        work / "other-file",
    };
    write_file(abandoned, "partial");
    for (const auto& path : kept) write_file(path, "kept");
    // The name fits and its maker is gone, so being a directory is the one thing that protects it.
    fs::create_directories(work / fmt::format("murmelix-update-{}-dirdir", gone));
    const auto report = recover_interrupted(target_, work);
    // The exact list is compared, so a line about any kept entry would fail the test as well.
    EXPECT_EQ(report, std::vector<std::string>{fmt::format(
                          "removed the abandoned update artefact {}", abandoned.string())});
    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(work / fmt::format("murmelix-update-{}-dirdir", gone)));
}

TEST(UpdaterSettings, FromTheBuiltInConfiguration) {
    auto config = config::build_configuration();
    ASSERT_TRUE(config.has_value());
    auto s = settings_from_config(*config, "/tmp");
    ASSERT_TRUE(s.has_value()) << s.error();
    // Expects exactly one endpoint, the first of the updater plugin's list in the configuration.
    EXPECT_EQ(s->endpoints,
              (std::vector<std::string>{config->plugins.at("updater").at("endpoints")[0]}));
    // Comes from the built-in configuration, so this value has to change together with the version
    // there.
    EXPECT_EQ(s->current_version, "0.2.63");
    EXPECT_EQ(s->install_dir, "/tmp");
    // The built-in key is the one kept in resources/updater.
    auto built_in = parse_public_key(s->pubkey);
    ASSERT_TRUE(built_in.has_value()) << built_in.error();
    auto file = parse_public_key(
        read_file(std::string(MURMELIX_SOURCE_DIR) + "/resources/updater/murmelix.pub"));
    ASSERT_TRUE(file.has_value());
    // The parsed id and key are compared instead of the texts, so a difference in layout between
    // the configuration and the file does not matter.
    EXPECT_EQ(built_in->key_id, file->key_id);
    EXPECT_EQ(built_in->key, file->key);
    // Without a directory of its own choosing the updater replaces the running
    // program's files.
    auto own = settings_from_config(*config);
    ASSERT_TRUE(own.has_value());
    // In this process /proc/self/exe is a link to the test program, so its directory is the
    // expected default.
    EXPECT_EQ(own->install_dir, fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace murmelix::updater
