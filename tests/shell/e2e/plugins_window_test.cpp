// The shell's file-system, path, image, menu and tray operations behind the real permission
// authority, in a real `main` window on a private Xvfb: a page at the local origin writes,
// reads, lists, renames, removes and watches files in the application data directory, is
// refused outside its scopes, resolves directories, reads an image's size, builds a menu bar
// and hears an item's activation; a tray icon without a tray host answers its error. The
// scope table calls the operations through the shell's call path (access check included) and
// checks that every refusal leaves the tree as it was.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "fixtures/temp_files.hpp"
#include "shell/core/gobject.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_in_page;
using testing::spin_until;
using testing::wait_for_load;

// The development address, a local origin when the context is built for development.
constexpr const char* kLocal = "http://localhost:5175/";
// A `constexpr` so that the argument literals in C++ can use it; the page scripts below repeat the
// same number as a plain 14, so the two have to change together.
constexpr int kAppData = 14;  // the page's number for the application data directory

// Every path below the trees a page may reach or must not, with its content (files) or kind
// (directories, links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // The map is ordered by path relative to the root, so two snapshots compare equal when the
    // same entries exist with the same contents. Times and permissions are not part of it: a file
    // rewritten with identical bytes goes unnoticed.
    std::map<std::string, std::string> out;
    // One error code serves the four trees. A tree that does not exist sets it when the iterator
    // is built, which skips that tree's loop, and building the next iterator sets it afresh.
    std::error_code ec;
    for (const char* tree : {"data/com.murmelix.app", "home", "outside", "resources"}) {
        // The recursive iterator does not descend through directory links by default, so `escape`
        // is one entry and the contents of `outside` are recorded once, under their own name.
        for (fs::recursive_directory_iterator it(root / tree, ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto rel = fs::relative(it->path(), root).string();
            // The link test has to come before the directory test, because `is_directory` follows
            // links: `escape` points at a directory and would be recorded as "dir", hiding a
            // change of its target.
            if (it->is_symlink()) {
                out[rel] = "link:" + fs::read_symlink(it->path()).string();
            } else if (it->is_directory()) {
                out[rel] = "dir";
            } else {
                // Whatever is neither a link nor a directory is read as a regular file, so a tree
                // given to this function should hold no FIFO: opening one for reading waits for a
                // writer.
                out[rel] = testing::read_file(it->path());
            }
        }
    }
    return out;
}

// A private session bus for one test. GLib's test bus takes DISPLAY away; the window needs it.
class PrivateBus {
  public:
    // DISPLAY is copied into a string here, before the bus starts, as the environment's own
    // pointer would not outlast the changes made to it. It has to be set, since a string cannot be
    // built from a null pointer.
    PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)), display_(g_getenv("DISPLAY")) {
        // Starting the bus puts its address into DBUS_SESSION_BUS_ADDRESS, so session bus
        // connections opened from here on in this process go to the private daemon.
        g_test_dbus_up(bus_);
        g_setenv("DISPLAY", display_.c_str(), TRUE);
    }
    ~PrivateBus() {
        // GLib waits here for the process-wide session connection to be dropped, so a test that
        // took a reference to it has to release it before this object goes out of scope. DISPLAY
        // is put back afterwards because the shutdown clears it too.
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        g_setenv("DISPLAY", display_.c_str(), TRUE);
    }

  private:
    GTestDBus* bus_;
    std::string display_;
};

// The display session, the directory root and the application context are made once for the suite.
// Each test then gets a fresh file tree, a new runtime and a new window with a loaded page, so
// files, resource ids and trays do not carry over through them.
class PluginsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-plugins");
        // An ASSERT in this function returns from it at once, so the later steps can count on a
        // started session.
        ASSERT_TRUE(session_->started());
        // Links in the temporary directory's own path are resolved once here. Tests compare paths
        // as text, for example the answer of `resolve_directory` with `app_data().string()`, and
        // an unresolved root could differ from it in spelling only.
        root_ = fs::canonical(session_->home());
        // HOME and the resource directory are set before the context is built, so a lookup made
        // while building it or later lands in the test tree and not in the home of whoever runs
        // the tests.
        setenv("HOME", (root_ / "home").c_str(), 1);
        fs::create_directories(root_ / "resources" / "backend");
        setenv("MURMELIX_RESOURCE_DIR", (root_ / "resources").c_str(), 1);
        auto context =
            config::build_app_context(config::AssetTable{}, config::RunMode::Development);
        ASSERT_TRUE(context.has_value()) << context.error();
        // The context is const and shared: each test's runtime gets a reference to this one
        // object, and no test can change what the next one is granted.
        context_ = std::make_shared<const config::AppContext>(std::move(*context));
    }
    static void TearDownTestSuite() {
        // Tear-down runs in the reverse order of set-up: the context goes before the session under
        // whose home it was built.
        context_.reset();
        delete session_;
    }

    void SetUp() override {
        std::error_code ec;
        // `remove_all` deletes the `escape` link itself and does not follow it. On the first run
        // the directories may not exist, which is not an error. `resources` is left standing, and
        // its one file is written again below.
        for (const char* dir : {"data", "home", "outside"}) fs::remove_all(root_ / dir, ec);
        fs::create_directories(app_data());
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "outside");
        testing::write_file(root_ / "outside" / "secret.txt", "secret");
        testing::write_file(root_ / "home" / "notes.txt", "home notes");
        testing::write_file(root_ / "resources" / "backend" / "about.txt", "resource");
        testing::write_file(app_data() / "kept.txt", "kept");
        // A link whose own path lies inside the application data directory while its target lies
        // outside. A check on the text of a path would let `escape/secret.txt` through; only
        // resolving the link shows where it leads. Creating it fails if it already exists, hence
        // the clean-up first.
        fs::create_symlink(root_ / "outside", app_data() / "escape");

        // A local copy for the closure below to capture by value, so that the permission check
        // holds its own reference to the context for as long as the runtime keeps the closure.
        auto context = context_;
        // The check calls the context's own authority and not a stub, so the refusals in these
        // tests are the ones the configuration produces. Only the file-system plugin is passed in;
        // the path, image, menu and tray commands are answered without being listed here.
        shell_ = ShellRuntime::create(
            {AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
             [context](const config::AccessRequest& r) { return context->authority.check(r); },
             {fs_plugin()},
             nullptr,
             nullptr,
             context,
             8001});
        const config::WindowSettings* main = context_->config.window("main");
        ASSERT_NE(main, nullptr);
        WindowOptions options = window_options(context_->config, *main);
        // The window takes its settings from the configuration but not its address: the page comes
        // from the HTML text loaded below, so no development server has to be running.
        options.url.clear();
        ASSERT_TRUE(shell_->open_window(options).has_value());
        view_ = shell_->find_window("main")->webview;
        // The last argument becomes the document's base address and thereby its origin, which is
        // what makes the calls from this page count as local.
        webkit_web_view_load_html(view_, "<html><body>plugins</body></html>", kLocal);
        // Scripts may run only once the document has loaded; one started earlier could run in the
        // blank document that this load replaces.
        ASSERT_TRUE(wait_for_load(view_));
    }
    // Dropping the runtime ends the test's window, after which `view_` points at nothing usable
    // until the next SetUp assigns it.
    void TearDown() override { shell_.reset(); }

    static fs::path app_data() { return root_ / "data" / "com.murmelix.app"; }

    // The operation's answer through the shell's call path, as the page would get it (file work
    // answers later, from the main loop).
    json direct(const std::string& command, const json& args) {
        // The answer lives in shared storage because the callback can outlast this function: after
        // a time-out `direct` returns, and an answer arriving later still writes into memory that
        // the callback keeps alive.
        auto answer = std::make_shared<std::optional<Answer>>();
        // The arguments as the page's JSON text gives them.
        shell_->handle_call({command, json::parse(args.dump()), "main", kLocal,
                             [answer](Answer a) { *answer = std::move(a); }});
        // Answers come from the main loop, so it has to be run while waiting. An answer given at
        // once, such as a refusal made before any file work starts, satisfies the condition on the
        // first look.
        spin_until([&] { return answer->has_value(); }, std::chrono::seconds(10));
        // A time-out is returned in the shape of an error, so the comparison in the test fails and
        // prints "no answer" instead of hanging.
        if (!answer->has_value()) return {{"error", "no answer"}};
        return answer_json(**answer);
    }
    static json answer_json(const Answer& answer) {
        // A failed answer carries plain text and becomes an object with the key `error`. A
        // successful one carries JSON text, so an operation without a result parses to null and is
        // compared with `nullptr`.
        if (!answer) return {{"error", answer.error()}};
        return json::parse(*answer);
    }

    // Runs `body` in the page; its JSON result.
    json page(const std::string& body) {
        // A script that fails or does not finish is reported under the key `page`, apart from
        // `error`, which the `call` helper uses for refused commands. The prefix cannot be
        // mistaken for a result, since no JSON text starts with `error: `.
        auto result = run_in_page(view_, body);
        if (!result) return {{"page", "did not finish"}};
        if (result->starts_with("error: ")) return {{"page", *result}};
        return json::parse(*result);
    }

    // Owned by the fixture through a plain pointer: made in SetUpTestSuite, deleted in
    // TearDownTestSuite.
    static inline testing::GtkSession* session_ = nullptr;
    static inline fs::path root_;
    static inline std::shared_ptr<const config::AppContext> context_;
    std::shared_ptr<ShellRuntime> shell_;
    // Borrowed from the window that `shell_` owns; it is never released here.
    WebKitWebView* view_ = nullptr;
};

// The page's helper: the answer as {ok} or {error}.
constexpr const char* kCall =
    "const call = async (c, a) => { try { return {ok: await window.murmelix.invoke(c, a)}; }"
    " catch (e) { return {error: e}; } };\n";

// Each row names one path out of reach and the exact path its refusal has to quote. That is the
// path as the caller gave it, joined to the base directory where there is one, and not the place
// it resolves to.
TEST_F(PluginsTest, EveryPathIsCheckedAgainstItsScopesBeforeAnythingIsTouched) {
    const std::string outside = (root_ / "outside" / "new.txt").string();
    const std::string secret = (root_ / "outside" / "secret.txt").string();
    // Spelled inside the application data directory, but it leads through the link to
    // `outside/secret.txt`.
    const std::string escape = (app_data() / "escape" / "secret.txt").string();
    // Joining paths does not normalise them, so the dots survive: from `data/com.murmelix.app` the
    // first `..` gives `data`, the second gives the root, and the rest names `outside/secret.txt`.
    // A check of the leading text alone would accept it.
    const std::string dotdot = (app_data() / ".." / ".." / "outside" / "secret.txt").string();
    const std::string kept = (app_data() / "kept.txt").string();
    const std::string home_notes = (root_ / "home" / "notes.txt").string();
    const json base = {{"baseDir", kAppData}};
    struct Case {
        const char* command;
        json args;
        std::string refused;  // the path the refusal names
    };
    // `copy_file` and `rename` appear twice, once with the source out of reach and once with the
    // target, so checking just one of the two paths would fail a row. Relative rows show the
    // joining: `escape/secret.txt` with the base is refused as the full path of `escape`.
    const Case refused[] = {
        {"copy_file", {{"fromPath", kept}, {"toPath", outside}}, outside},
        {"copy_file", {{"fromPath", secret}, {"toPath", kept}}, secret},
        {"create", {{"path", outside}}, outside},
        {"exists", {{"path", secret}}, secret},
        {"lstat", {{"path", escape}}, escape},
        {"stat", {{"path", dotdot}}, dotdot},
        {"mkdir",
         {{"path", (root_ / "outside" / "d").string()}, {"options", {{"recursive", true}}}},
         (root_ / "outside" / "d").string()},
        {"open", {{"path", escape}, {"options", {{"write", true}, {"truncate", true}}}}, escape},
        {"read_dir",
         {{"path", (app_data() / "escape").string()}},
         (app_data() / "escape").string()},
        {"read_file",
         {{"path", home_notes}},
         home_notes},  // the home tree is open to text reads only
        {"read_text_file",
         {{"path", "../../outside/secret.txt"}, {"options", base}},
         (app_data() / "../../outside/secret.txt").string()},
        {"read_text_file_lines", {{"path", secret}}, secret},
        {"remove", {{"path", secret}}, secret},
        {"remove", {{"path", escape}, {"options", {{"recursive", true}}}}, escape},
        {"rename", {{"oldPath", kept}, {"newPath", outside}}, outside},
        {"rename", {{"oldPath", secret}, {"newPath", kept}}, secret},
        {"truncate", {{"path", escape}}, escape},
        {"watch", {{"paths", json::array({secret})}}, secret},
        {"write_file",
         {{"path", (root_ / "home" / "x.bin").string()}, {"data", json::array({1, 2})}},
         (root_ / "home" / "x.bin").string()},
        {"write_file",
         {{"path", "escape/secret.txt"}, {"data", json::array({1})}, {"options", base}},
         escape},
        {"write_text_file", {{"path", dotdot}, {"data", "x"}}, dotdot},
        {"write_text_file",
         {{"path", (root_ / "resources" / "backend" / "x.txt").string()}, {"data", "x"}},
         (root_ / "resources" / "backend" / "x.txt").string()},
    };
    for (const auto& c : refused) {
        const std::string command = std::string("plugin:fs|") + c.command;
        SCOPED_TRACE(command + " " + c.args.dump());
        // Taken anew for each row, so damage is blamed on the row that did it. The `open` row asks
        // for truncation, for example: were the file opened before the check, `secret.txt` would
        // be empty in the second snapshot.
        const auto before = snapshot(root_);
        // The whole answer is compared, so a system error such as a missing file does not pass for
        // a refusal.
        EXPECT_EQ(direct(command, c.args), json({{"error", "forbidden path: " + c.refused}}));
        EXPECT_EQ(snapshot(root_), before);
    }
    EXPECT_EQ(direct("plugin:image|from_path", {{"path", secret}}),
              json({{"error", "forbidden path: " + secret}}));

    // Inside the scopes: the application's directories, and text files in the home tree.
    EXPECT_EQ(direct("plugin:fs|exists", {{"path", kept}}), true);
    // Neither the file nor its parents exist, yet the path can be judged: the answer is a plain
    // false, not a refusal and not an error.
    EXPECT_EQ(direct("plugin:fs|exists", {{"path", "not/yet/there.txt"}, {"options", base}}),
              false);
    EXPECT_EQ(
        direct("plugin:fs|mkdir",
               {{"path", "new/deeper"}, {"options", {{"baseDir", kAppData}, {"recursive", true}}}}),
        nullptr);
    // The disk is examined directly after the command, so the test does not depend on the shell's
    // own reading to confirm the shell's writing.
    EXPECT_TRUE(fs::is_directory(app_data() / "new" / "deeper"));
    EXPECT_EQ(direct("plugin:fs|write_text_file",
                     {{"path", "new/deeper/a.txt"}, {"data", "A"}, {"options", base}}),
              nullptr);
    EXPECT_EQ(testing::read_file(app_data() / "new" / "deeper" / "a.txt"), "A");
    EXPECT_EQ(direct("plugin:fs|read_text_file", {{"path", home_notes}}), "home notes");
    EXPECT_EQ(direct("plugin:fs|read_text_file",
                     {{"path", (root_ / "resources" / "backend" / "about.txt").string()}}),
              "resource");
    // The same tree refused `write_file` for `home/x.bin` above: the grant depends on the command
    // as well as on the path.
    EXPECT_EQ(direct("plugin:fs|write_text_file",
                     {{"path", (root_ / "home" / "written.txt").string()}, {"data", "w"}}),
              nullptr);
    EXPECT_EQ(testing::read_file(root_ / "home" / "written.txt"), "w");
    // The link itself lies inside: removing it removes the link, not what it points to.
    EXPECT_EQ(direct("plugin:fs|remove", {{"path", "escape"}, {"options", base}}), nullptr);
    // `symlink_status` looks at the link itself. Plain `exists` follows it, and would also answer
    // false for a link that is still there but whose target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_data() / "escape")));
    EXPECT_EQ(testing::read_file(root_ / "outside" / "secret.txt"), "secret");
    // A missing parent is the system's error, not a refusal.
    const json missing = direct("plugin:fs|write_text_file",
                                {{"path", "no/such/dir/x.txt"}, {"data", "x"}, {"options", base}});
    // Only the system's part of the message is looked for, so the wording around it may change
    // without failing the test.
    EXPECT_NE(missing.value("error", "").find("No such file or directory"), std::string::npos)
        << missing;
    // `size` is catalogued without a grant.
    EXPECT_EQ(direct("plugin:fs|size", {{"path", kept}}),
              json({{"error", "Command plugin:fs|size not allowed by ACL"}}));
}

// `create` and `open` answer with a number, and later calls name the open file by that number
// instead of a path. The position belongs to the handle, so the order of the calls below matters.
TEST_F(PluginsTest, OpenFilesAreResourcesAndTextFilesStreamLineByLine) {
    const json base = {{"baseDir", kAppData}};
    const json rid = direct("plugin:fs|create", {{"path", "handle.bin"}, {"options", base}});
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    // The five numbers are the bytes of "hello"; the answer is the count written, and the position
    // is now 5.
    EXPECT_EQ(
        direct("plugin:fs|write", {{"rid", rid}, {"data", json::array({104, 101, 108, 108, 111})}}),
        5);
    // Offset 1 counted from the start moves the position back to 1, which is also the answer.
    EXPECT_EQ(direct("plugin:fs|seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}), 1);
    // From position 1, three bytes of "hello" are "ell", that is 101, 108, 108. The answer pairs
    // the bytes with their count.
    EXPECT_EQ(direct("plugin:fs|read", {{"rid", rid}, {"len", 3}}),
              json::array({json::array({101, 108, 108}), 3}));
    EXPECT_EQ(direct("plugin:fs|ftruncate", {{"rid", rid}, {"len", 2}}), nullptr);
    EXPECT_EQ(direct("plugin:fs|fstat", {{"rid", rid}})["size"], 2);
    // Closing goes through the general resource command, not a file one. Afterwards the number is
    // unknown, so the read that follows is an error rather than an empty result.
    EXPECT_EQ(direct("plugin:resources|close", {{"rid", rid}}), nullptr);
    EXPECT_EQ(direct("plugin:fs|read", {{"rid", rid}, {"len", 1}}),
              json({{"error", "resource id " + rid.dump() + " is invalid"}}));
    EXPECT_EQ(testing::read_file(app_data() / "handle.bin"), "he");

    // One file holds the line-ending cases together: a carriage return with a newline, a plain
    // newline, an empty line, and a last line with no newline at all.
    testing::write_file(app_data() / "lines.txt", "first\r\nsecond\n\nlast");
    const json lines =
        direct("plugin:fs|read_text_file_lines", {{"path", "lines.txt"}, {"options", base}});
    ASSERT_TRUE(lines.is_number_unsigned()) << lines;
    std::vector<json> seen;
    // Six calls for four lines: the fifth answers null with the flag true for the end, and doing
    // so also releases the resource, so the sixth finds the number invalid.
    for (int i = 0; i < 6; ++i)
        seen.push_back(direct("plugin:fs|read_text_file_lines_next", {{"rid", lines}}));
    EXPECT_EQ(seen[0], json::array({"first", false}));
    EXPECT_EQ(seen[1], json::array({"second", false}));
    EXPECT_EQ(seen[2], json::array({"", false}));
    EXPECT_EQ(seen[3], json::array({"last", false}));
    EXPECT_EQ(seen[4], json::array({nullptr, true}));
    EXPECT_EQ(seen[5], json({{"error", "resource id " + lines.dump() + " is invalid"}}));

    const json opened =
        direct("plugin:fs|open",
               {{"path", "lines.txt"}, {"options", {{"baseDir", kAppData}, {"append", true}}}});
    ASSERT_TRUE(opened.is_number_unsigned()) << opened;
    // An object with index keys is what JSON makes of a typed array, so this form has to be
    // accepted as bytes too. 33 is "!", and append mode puts it after "last" without a seek.
    EXPECT_EQ(direct("plugin:fs|write", {{"rid", opened}, {"data", {{"0", 33}}}}), 1);
    EXPECT_EQ(testing::read_file(app_data() / "lines.txt"), "first\r\nsecond\n\nlast!");
    // Truncation by path, without a handle: the first five bytes of the file are "first", which
    // the copy below then carries over.
    EXPECT_EQ(direct("plugin:fs|truncate", {{"path", "lines.txt"}, {"len", 5}, {"options", base}}),
              nullptr);
    EXPECT_EQ(direct("plugin:fs|stat", {{"path", "lines.txt"}, {"options", base}})["size"], 5);
    EXPECT_EQ(direct("plugin:fs|copy_file",
                     {{"fromPath", "lines.txt"},
                      {"toPath", "copy.txt"},
                      {"options", {{"fromPathBaseDir", kAppData}, {"toPathBaseDir", kAppData}}}}),
              nullptr);
    EXPECT_EQ(testing::read_file(app_data() / "copy.txt"), "first");
}

TEST_F(PluginsTest, APageWorksWithFilesInTheApplicationDataDirectory) {
    // The script collects the answers and judges nothing. `call` turns a rejection into a value,
    // so a failing step does not stop the ones after it and the report shows each of them.
    const json report = page(std::string(kCall) + R"JS(
        const A = 14, o = {baseDir: A};
        const r = {};
        r.mkdir = await call('plugin:fs|mkdir', {path: 'proj', options: {baseDir: A, recursive: true}});
        r.write = await call('plugin:fs|write_text_file', {path: 'proj/a.txt', data: 'héllo', options: o});
        r.read = await call('plugin:fs|read_text_file', {path: 'proj/a.txt', options: o});
        r.bytes_write = await call('plugin:fs|write_file', {path: 'proj/b.bin', data: new Uint8Array([0, 7, 255]), options: o});
        r.bytes = await call('plugin:fs|read_file', {path: 'proj/b.bin', options: o});
        r.rename = await call('plugin:fs|rename', {oldPath: 'proj/a.txt', newPath: 'proj/c.txt',
                                                   options: {oldPathBaseDir: A, newPathBaseDir: A}});
        r.list = await call('plugin:fs|read_dir', {path: 'proj', options: o});
        if (r.list.ok) r.list.ok.sort((x, y) => x.name < y.name ? -1 : 1);
        r.remove = await call('plugin:fs|remove', {path: 'proj/b.bin', options: o});
        r.gone = await call('plugin:fs|exists', {path: 'proj/b.bin', options: o});
        r.refused = await call('plugin:fs|write_text_file', {path: '/tmp/murmelix-refused.txt', data: 'x'});
        r.dir = await call('plugin:path|resolve_directory', {directory: A});
        r.joined = await call('plugin:path|join', {paths: ['a', 'b', '..', 'c.txt']});
        r.ext = await call('plugin:path|extname', {path: 'movie.mp4'});
        return r;)JS");
    // Checked first: if the script itself failed, the report holds only the reason, and the
    // lookups below would compare null values.
    EXPECT_FALSE(report.contains("page")) << report;
    EXPECT_EQ(report["mkdir"], json({{"ok", nullptr}}));
    EXPECT_EQ(report["write"], json({{"ok", nullptr}}));
    EXPECT_EQ(report["read"], json({{"ok", "héllo"}}));
    EXPECT_EQ(report["bytes_write"], json({{"ok", nullptr}}));
    // The bytes 0 and 255 are the ends of the range, so a transfer that treated the data as text
    // would not bring them back unchanged.
    EXPECT_EQ(report["bytes"], json({{"ok", {0, 7, 255}}}));
    EXPECT_EQ(report["rename"], json({{"ok", nullptr}}));
    // A directory is listed in no fixed order, so the script sorts by name before returning.
    // `a.txt` is absent because the rename to `c.txt` came before the listing.
    EXPECT_EQ(
        report["list"]["ok"],
        json::array(
            {{{"name", "b.bin"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
             {{"name", "c.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}}));
    EXPECT_EQ(report["remove"], json({{"ok", nullptr}}));
    EXPECT_EQ(report["gone"], json({{"ok", false}}));
    EXPECT_EQ(report["refused"], json({{"error", "forbidden path: /tmp/murmelix-refused.txt"}}));
    // The error alone would not show that the write was withheld, so the absence of the file is
    // checked as well.
    EXPECT_FALSE(fs::exists("/tmp/murmelix-refused.txt"));
    EXPECT_EQ(report["dir"], json({{"ok", app_data().string()}}));
    // `a`, `b`, `..`, `c.txt` are joined by their text: `..` cancels `b`, leaving `a/c.txt`, and
    // none of these directories has to exist.
    EXPECT_EQ(report["joined"], json({{"ok", "a/c.txt"}}));
    EXPECT_EQ(report["ext"], json({{"ok", "mp4"}}));
    EXPECT_EQ(testing::read_file(app_data() / "proj" / "c.txt"), "héllo");
    EXPECT_FALSE(fs::exists(app_data() / "proj" / "b.bin"));
}

TEST_F(PluginsTest, AWatchedDirectorySendsItsChanges) {
    fs::create_directories(app_data() / "watched");
    // The order matters: the page listens first, then the watch starts, and only after its answer
    // is the file written below. A change made earlier could pass unseen.
    const json started = page(std::string(kCall) + R"JS(
        window.changes = [];
        await window.murmelix.listen('fs-watch', (e) => window.changes.push(e.payload));
        return await call('plugin:fs|watch', {paths: ['watched'], options: {baseDir: 14, delayMs: 50}});)JS");
    ASSERT_TRUE(started.contains("ok")) << started;
    testing::write_file(app_data() / "watched" / "new.txt", "x");
    json changes;
    spin_until(
        [&] {
            // The event reaches the page some time after the write, so its list is read repeatedly
            // for up to ten seconds. A failed script yields a non-empty object, which is why the
            // array test comes before the one for emptiness.
            changes = page("return window.changes;");
            return changes.is_array() && !changes.empty();
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(changes.empty()) << "no change event arrived";
    // The event carries the number that `watch` answered with, which lets a page with several
    // watches tell them apart.
    EXPECT_EQ(changes[0]["rid"], started["ok"]);
    // Searched in the text of the list, because the entries may be full paths and there may be
    // more than one.
    EXPECT_NE(changes[0]["paths"].dump().find("new.txt"), std::string::npos) << changes;
    EXPECT_EQ(direct("plugin:fs|unwatch", {{"rid", started["ok"]}}), nullptr);
}

TEST_F(PluginsTest, AnImageReadsItsSizeAndPixels) {
    // Eight bits per channel with alpha, three wide and two high: the unequal sides would reveal a
    // swap of width and height.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2));
    // GdkPixbuf reads the colour as red, green, blue, alpha from the highest byte down, so
    // 0x10203040 gives the bytes 0x10, 0x20, 0x30, 0x40. The page has to get them in that order
    // after the PNG has been written and decoded.
    gdk_pixbuf_fill(pixbuf.get(), 0x10203040);
    ASSERT_TRUE(
        gdk_pixbuf_save(pixbuf.get(), (app_data() / "icon.png").c_str(), "png", nullptr, nullptr));
    const json report = page(std::string(kCall) + R"JS(
        const r = {};
        const rid = await call('plugin:image|from_path', {path: 'icon.png', options: {baseDir: 14}});
        r.size = await call('plugin:image|size', {rid: rid.ok});
        r.first = (await call('plugin:image|rgba', {rid: rid.ok})).ok.slice(0, 4);
        const made = await call('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
        r.made = await call('plugin:image|size', {rid: made.ok});
        r.bad = await call('plugin:image|new', {rgba: [1, 2, 3], width: 1, height: 1});
        r.junk = await call('plugin:image|from_bytes', {bytes: [1, 2, 3]});
        return r;)JS");
    EXPECT_EQ(report["size"], json({{"ok", {{"width", 3}, {"height", 2}}}})) << report;
    EXPECT_EQ(report["first"], json::array({0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(report["made"], json({{"ok", {{"width", 1}, {"height", 1}}}}));
    // A pixel takes four bytes, so a 1x1 image needs 1 * 1 * 4 = 4, and three are refused before
    // an image is made.
    EXPECT_EQ(report["bad"], json({{"error", "the rgba data has 3 bytes, a 1x1 image needs 4"}}));
    // Three bytes are no image in any format; that an error comes back is required, its wording is
    // not.
    EXPECT_TRUE(report["junk"].contains("error")) << report;
}

// The menu bar item of the window whose label reads `text`.
GtkMenuItem* bar_item(GtkWindow* window, const std::string& text) {
    // The function relies on the window's layout: its child is a box, and the menu bar is the
    // first thing in that box. A window without a menu bar gives null, and the caller asserts on
    // it.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (!GTK_IS_BOX(box)) return nullptr;
    // GTK returns a new list that the caller has to free, while the widgets in it still belong to
    // the container. The list is therefore freed and the item returned without a reference of its
    // own.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    // An empty box gives a null list, so the pointer is tested before its first element is read.
    GtkWidget* bar =
        children && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    if (!bar) return nullptr;
    GtkMenuItem* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* l = items; l; l = l->next) {
        // Only the top level is searched: an item inside a submenu is not found. With equal labels
        // the last one wins.
        if (gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)) == text) found = GTK_MENU_ITEM(l->data);
    }
    g_list_free(items);
    return found;
}

TEST_F(PluginsTest, AMenuBarItemActivationReachesThePage) {
    // The listener is in place before the menu exists, so no activation can be missed. The menu
    // starts as Save, separator, Wrap; the submenu More is appended, and the separator at position
    // 1 is removed before the menu becomes the window's bar.
    const json built = page(std::string(kCall) + R"JS(
        window.menuEvents = [];
        await window.murmelix.listen('menu-event', (e) => window.menuEvents.push(e.payload));
        const r = {};
        const menu = await call('plugin:menu|new', {kind: 'Menu', options: {id: 'main-menu', items: [
            {id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S'},
            {item: 'Separator'},
            {id: 'wrap', text: 'Wrap', checked: false}]}});
        r.menu = menu;
        const [rid] = menu.ok;
        r.items = (await call('plugin:menu|items', {rid, kind: 'Menu'})).ok.map((i) => i[2]);
        const sub = await call('plugin:menu|new', {kind: 'Submenu', options: {text: 'More', items: [{id: 'deep', text: 'Deep'}]}});
        r.append = await call('plugin:menu|append', {rid, kind: 'Menu', items: [[sub.ok[0], 'Submenu']]});
        r.get = await call('plugin:menu|get', {rid, kind: 'Menu', id: 'deep'});
        const save = await call('plugin:menu|get', {rid, kind: 'Menu', id: 'save'});
        r.text = await call('plugin:menu|text', {rid: save.ok[0], kind: 'MenuItem'});
        r.set_text = await call('plugin:menu|set_text', {rid: save.ok[0], kind: 'MenuItem', text: 'Save all'});
        r.bad_accel = await call('plugin:menu|set_accelerator', {rid: save.ok[0], kind: 'MenuItem', accelerator: 'Hyper+Q'});
        const wrap = await call('plugin:menu|get', {rid, kind: 'Menu', id: 'wrap'});
        r.set_checked = await call('plugin:menu|set_checked', {rid: wrap.ok[0], kind: 'Check', checked: true});
        r.is_checked = await call('plugin:menu|is_checked', {rid: wrap.ok[0], kind: 'Check'});
        r.removed = await call('plugin:menu|remove_at', {rid, kind: 'Menu', position: 1});
        r.bar = await call('plugin:menu|set_as_window_menu', {rid});
        r.nsapp = await call('plugin:menu|set_as_help_menu_for_nsapp', {rid});
        return r;)JS");
    EXPECT_FALSE(built.contains("page")) << built;
    EXPECT_EQ(built["menu"]["ok"][1], "main-menu") << built;
    // The third element of each entry is its kind; the separator reports itself as "Predefined"
    // and the entry given a `checked` value as "Check".
    EXPECT_EQ(built["items"], json::array({"MenuItem", "Predefined", "Check"})) << built;
    EXPECT_EQ(built["append"], json({{"ok", nullptr}}));
    // `deep` sits inside the appended submenu, so finding it from the top menu shows that the
    // search goes below the first level.
    EXPECT_EQ(built["get"]["ok"][1], "deep") << built;
    EXPECT_EQ(built["text"], json({{"ok", "Save"}}));
    EXPECT_EQ(built["bad_accel"],
              json({{"error", "invalid accelerator `Hyper+Q`: unknown modifier `Hyper`"}}));
    EXPECT_EQ(built["is_checked"], json({{"ok", true}}));
    // Positions count from zero, so position 1 is the separator between Save and Wrap, and the
    // removed entry is what the command answers with.
    EXPECT_EQ(built["removed"]["ok"][2], "Predefined") << built;
    EXPECT_EQ(built["bar"], json({{"ok", nullptr}}));
    // The setter for the macOS help menu answers null here as well, so a page can call it without
    // asking for the platform first.
    EXPECT_EQ(built["nsapp"], json({{"ok", nullptr}}));

    GtkWindow* window = shell_->find_window("main")->window;
    // The item was created as "Save" and renamed before the bar was made. Finding it by the new
    // label shows that the rename reached the widget.
    GtkMenuItem* save = bar_item(window, "Save all");
    ASSERT_NE(save, nullptr) << "the window has no menu bar item 'Save all'";
    ASSERT_NE(bar_item(window, "More"), nullptr);
    // Emits the item's activation directly, with no pointer or key event, so the test needs no
    // window manager and no focus.
    gtk_menu_item_activate(save);
    json heard;
    spin_until(
        [&] {
            heard = page("return window.menuEvents;");
            return heard.is_array() && !heard.empty();
        },
        std::chrono::seconds(10));
    // Exactly one event, and it names the item by its id, which stayed `save` when the text
    // changed.
    EXPECT_EQ(heard, json::array({{{"id", "save"}}}));
    // The page still works after its web view moved below the menu bar.
    EXPECT_EQ(
        page(std::string(kCall) + "return await call('plugin:path|basename', {path: '/a/b.txt'});"),
        json({{"ok", "b.txt"}}));
}

TEST_F(PluginsTest, ATrayIconWithoutATrayHostAnswersItsError) {
    const std::string no_host =
        "cannot create a tray icon: no tray host is running (no StatusNotifierWatcher on the "
        "session bus)";
    {
        // A session bus on which no tray host has registered.
        PrivateBus bus;
        EXPECT_EQ(direct("plugin:tray|new", {{"options", {{"id", "t"}}}}),
                  json({{"error", no_host}}));
        // The failed creation left nothing behind: the id is not registered, and an unknown id is
        // answered with null, not with an error.
        EXPECT_EQ(direct("plugin:tray|get_by_id", {{"id", "t"}}), nullptr);
    }
    // No session bus at all.
    const fs::path runtime = root_ / "runtime";
    // Without an address in the environment, GLib falls back to a socket named `bus` in
    // XDG_RUNTIME_DIR. This directory has none, so the bus of the machine running the test cannot
    // be found by accident.
    fs::create_directories(runtime);
    const char* saved_runtime = g_getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from the environment may no longer be valid once the variable is
    // changed. After that, `saved_runtime` only tells whether the variable was set.
    const std::string before = saved_runtime ? saved_runtime : "";
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    EXPECT_EQ(direct("plugin:tray|new", {{"options", {{"id", "t"}}}}), json({{"error", no_host}}));
    // A variable that was not set is removed again instead of being set to an empty text, which
    // programs can tell apart.
    if (saved_runtime) {
        g_setenv("XDG_RUNTIME_DIR", before.c_str(), TRUE);
    } else {
        g_unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(direct("plugin:tray|set_title", {{"rid", 4242}, {"title", "x"}}),
              json({{"error", "resource id 4242 is invalid"}}));
}

// No desktop panel can run here: the test's own bus connection takes the tray host's name,
// which is all that the shell looks for before it makes the icon.
TEST_F(PluginsTest, ATrayIconIsMadeWhereATrayHostRuns) {
    // Declared first so that it is destroyed last, after the name and the connection taken on it
    // have been given up.
    PrivateBus bus;
    // GLib keeps one shared session connection for the process, and since the private bus is
    // already up, this one leads to it.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    // The callback writes through this variable's address, so it has to live until the name is
    // given up at the end of the test.
    bool owned = false;
    const guint name = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer done) { *static_cast<bool*>(done) = true; },
        nullptr, &owned, nullptr);
    // Owning the name is confirmed only while the main loop runs. Creating the tray before that
    // could still meet the answer that no host is running.
    ASSERT_TRUE(spin_until([&] { return owned; }, std::chrono::seconds(10)));

    const json menu =
        direct("plugin:menu|new",
               {{"kind", "Menu"},
                {"options", {{"items", json::array({{{"id", "quit"}, {"text", "Quit"}}})}}}});
    ASSERT_TRUE(menu.is_array()) << menu;
    const json icon = direct(
        "plugin:image|new", {{"rgba", json::array({255, 0, 0, 255})}, {"width", 1}, {"height", 1}});
    // The icon is passed as the number of an image resource, here a single opaque red pixel, and
    // the menu as a pair of its number and kind. The answer is a pair again: the tray's number and
    // its id.
    const json tray = direct("plugin:tray|new", {{"options",
                                                  {{"id", "main-tray"},
                                                   {"icon", icon},
                                                   {"tooltip", "Murmelix"},
                                                   {"menu", json::array({menu[0], "Menu"})}}}});
    ASSERT_TRUE(tray.is_array()) << tray;
    EXPECT_EQ(tray[1], "main-tray");
    // Ids are unique among living trays: the second request is refused, and the lookup below still
    // gives the first tray's pair.
    EXPECT_EQ(direct("plugin:tray|new", {{"options", {{"id", "main-tray"}}}}),
              json({{"error", "a tray icon with the id `main-tray` already exists"}}));
    EXPECT_EQ(direct("plugin:tray|get_by_id", {{"id", "main-tray"}}), tray);
    const json rid = tray[0];
    // Each setter works on the same tray and answers null. Two rows reach past plain values: a
    // null menu is accepted in place of a pair, and the directory row names a path inside the
    // application data directory, which the scopes allow.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"set_title", {{"rid", rid}, {"title", "2 jobs"}}},
             {"set_tooltip", {{"rid", rid}, {"tooltip", "Transcribing"}}},
             {"set_icon", {{"rid", rid}, {"icon", icon}}},
             {"set_menu", {{"rid", rid}, {"menu", nullptr}}},
             {"set_visible", {{"rid", rid}, {"visible", false}}},
             {"set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}},
             {"set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", true}}},
             {"set_temp_dir_path", {{"rid", rid}, {"path", (app_data() / "icons").string()}}},
         }) {
        EXPECT_EQ(direct("plugin:tray|" + command, args), nullptr) << command;
    }
    // A directory for icon files is a path like any other, so one outside the scopes is refused
    // with the same text as a file command.
    EXPECT_EQ(direct("plugin:tray|set_temp_dir_path",
                     {{"rid", rid}, {"path", (root_ / "outside").string()}}),
              json({{"error", "forbidden path: " + (root_ / "outside").string()}}));
    // Its icon reached the tray host as a file in the icon directory.
    bool icon_file = false;
    // The file's name is not fixed by the test, only its ending. If the directory itself is
    // missing, the iterator throws and the test fails there.
    for (const auto& entry :
         fs::directory_iterator(root_ / "cache" / "com.murmelix.app" / "tray-icons")) {
        icon_file = icon_file || entry.path().extension() == ".png";
    }
    EXPECT_TRUE(icon_file);
    // Removal by id also ends the resource: the lookup gives null, and the number that worked in
    // the loop above is invalid from here on.
    EXPECT_EQ(direct("plugin:tray|remove_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_EQ(direct("plugin:tray|get_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_EQ(direct("plugin:tray|set_title", {{"rid", rid}, {"title", "x"}}),
              json({{"error", "resource id " + rid.dump() + " is invalid"}}));

    // The name and the connection reference have to go before `bus` is destroyed, as taking the
    // test bus down waits for the shared connection to disappear.
    g_bus_unown_name(name);
    g_object_unref(connection);
}

// Wrongly typed arguments, and a temporary directory that does not exist, are each answered
// with their error; the page's next call is answered as before.
TEST_F(PluginsTest, WronglyTypedArgumentsAreAnsweredAndThePageGoesOn) {
    const char* saved = g_getenv("TMPDIR");
    const std::string saved_tmp = saved ? saved : "";
    // Points at a directory whose parents do not exist either, so a request for a temporary
    // directory during the page's calls fails.
    g_setenv("TMPDIR", (root_ / "no" / "such" / "tmp").c_str(), TRUE);
    // The awaits in the object run in the order written, so `after` is called only once the three
    // failing calls have been answered.
    const json report = page(std::string(kCall) + R"JS(
        return {
            trayId: await call('plugin:tray|new', {options: {id: 5}}),
            itemKind: await call('plugin:menu|new',
                                 {kind: 'Menu', options: {items: [{kind: 5, text: 'x'}]}}),
            missingTmp: await call('plugin:tray|new', {options: {}}),
            after: await call('plugin:path|basename', {path: '/a/b.txt'}),
        };)JS");
    // Put back before the first check, so a failing expectation cannot leave the broken directory
    // to the tests that follow.
    if (saved) {
        g_setenv("TMPDIR", saved_tmp.c_str(), TRUE);
    } else {
        g_unsetenv("TMPDIR");
    }
    EXPECT_EQ(report["trayId"], json({{"error", "invalid args `options.id`: expected a text"}}));
    EXPECT_EQ(report["itemKind"],
              json({{"error", "invalid args `options.kind`: expected a text"}}));
    // Past its arguments: here no tray host runs, which is what it says.
    const std::string error = report["missingTmp"].value("error", "");
    // An empty options object passes the argument checks. Only the start of the message is
    // compared, because the test asks for an answered error and not for one particular cause.
    EXPECT_TRUE(error.starts_with("cannot create a tray icon")) << report["missingTmp"];
    EXPECT_EQ(report["after"], json({{"ok", "b.txt"}}));
}

// A path holding a NUL names nothing: no operation touches the file named by its first part.
TEST_F(PluginsTest, APathHoldingANulNamesNothing) {
    const std::string kept = (app_data() / "kept.txt").string();
    // The NUL is added as a string of length one, since a literal with a NUL in it would be cut
    // there when converted. A C function given this path would stop at the NUL and see exactly
    // `kept.txt`, an existing file within reach.
    const std::string nul = kept + std::string(1, '\0') + "tail";
    // The same trick with a file that does not exist: cut at the NUL, the write would create
    // `fresh.txt`, which the snapshot would show as a new entry.
    const std::string fresh = (app_data() / "fresh.txt").string() + std::string(1, '\0') + "x";
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // The last column is the argument the error has to name. For `copy_file` the NUL is in the
    // target and for `rename` in the source, so the answer must blame the right one of the two.
    const Case cases[] = {
        {"write_text_file", {{"path", nul}, {"data", "overwritten"}}, "path"},
        {"write_text_file", {{"path", fresh}, {"data", "new"}}, "path"},
        {"write_file", {{"path", nul}, {"data", json::array({1})}}, "path"},
        {"read_text_file", {{"path", nul}}, "path"},
        {"read_file", {{"path", nul}}, "path"},
        {"exists", {{"path", nul}}, "path"},
        {"stat", {{"path", nul}}, "path"},
        {"truncate", {{"path", nul}}, "path"},
        {"remove", {{"path", nul}}, "path"},
        {"open", {{"path", nul}, {"options", {{"write", true}, {"truncate", true}}}}, "path"},
        {"create", {{"path", nul}}, "path"},
        {"copy_file", {{"fromPath", kept}, {"toPath", nul}}, "toPath"},
        {"rename", {{"oldPath", nul}, {"newPath", kept + ".moved"}}, "oldPath"},
        {"watch", {{"paths", json::array({nul})}}, "paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The cut path would be allowed by the scopes, so no refusal would stop these calls; an
        // unchanged tree shows that the NUL was noticed before any file work.
        const auto before = snapshot(root_);
        EXPECT_EQ(direct(std::string("plugin:fs|") + c.command, c.args),
                  json({{"error", std::string("invalid args `") + c.key + "` for command `" +
                                      c.command + "`: the path holds a NUL character"}}));
        EXPECT_EQ(snapshot(root_), before);
    }
    // The snapshots compare before with after in each row; this compares with the content SetUp
    // wrote, across the whole table.
    EXPECT_EQ(testing::read_file(app_data() / "kept.txt"), "kept");
    EXPECT_EQ(direct("plugin:image|from_path", {{"path", nul}}),
              json({{"error",
                     "invalid args `path` for command `from_path`: the path holds a NUL "
                     "character"}}));
}

// Below a missing directory, ".." climbs back to where links are followed again: a link out of
// the scope is still seen as one.
TEST_F(PluginsTest, ALinkAfterAMissingDirectoryAndDotDotIsStillResolved) {
    // `missing` does not exist and `..` leads back out of it, so the remainder is
    // `escape/secret.txt` in the application data directory, which ends in `outside`. If resolving
    // stopped for good at the first missing part, the link after it would be taken for an ordinary
    // name.
    const std::string through = (app_data() / "missing" / ".." / "escape" / "secret.txt").string();
    EXPECT_EQ(direct("plugin:fs|read_text_file", {{"path", through}}),
              json({{"error", "forbidden path: " + through}}));
}

// A FIFO is not read (it would wait for a writer), a 40 000-component path is answered at once,
// and the page's other calls are answered meanwhile.
TEST_F(PluginsTest, FileWorkNeitherWaitsOnAFifoNorHoldsThePage) {
    const fs::path fifo = app_data() / "pipe";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and no one
    // does here. One such wait on the main thread would stop the page's other calls.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string deep = app_data().string();
    // 40000 times two characters makes about 80 KB, far beyond the 4096 bytes Linux accepts for a
    // path. It also makes any work that grows faster than the number of components show up in the
    // time taken.
    for (int i = 0; i < 40000; ++i) deep += "/d";
    deep += "/x.txt";
    const auto started = std::chrono::steady_clock::now();
    // Dumping the paths as JSON gives quoted and escaped JavaScript literals. The file calls are
    // started without `await`, so they are all under way when `basename` is called; its answer is
    // awaited first.
    const json report = page(std::string(kCall) + "const fifo = " + json(fifo.string()).dump() +
                             ", deep = " + json(deep).dump() + ";\n" + R"JS(
        const slow = ['read_text_file', 'read_file', 'read_text_file_lines'].map(
            c => call('plugin:fs|' + c, {path: fifo}));
        const opened = call('plugin:fs|open', {path: fifo, options: {read: true}});
        const long = call('plugin:fs|read_text_file', {path: deep});
        const copied = call('plugin:fs|copy_file', {fromPath: fifo, toPath: fifo + '.copy'});
        const image = call('plugin:image|from_path', {path: fifo});
        const small = await call('plugin:path|basename', {path: '/a/b.txt'});
        return {small, answers: await Promise.all(slow), opened: await opened,
                long: await long, copied: await copied, image: await image};)JS");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(report["small"], json({{"ok", "b.txt"}}));
    const std::string not_regular = "with error: not a regular file";
    for (const auto& answer : report["answers"]) {
        EXPECT_NE(answer.value("error", "").find(not_regular), std::string::npos) << answer;
    }
    EXPECT_NE(report["opened"].value("error", "").find(not_regular), std::string::npos)
        << report["opened"];
    EXPECT_NE(report["copied"].value("error", "").find(not_regular), std::string::npos)
        << report["copied"];
    // The source is examined before the target is created, so the refused copy leaves no empty
    // file.
    EXPECT_FALSE(fs::exists(fifo.string() + ".copy"));
    EXPECT_NE(report["image"].value("error", "").find(not_regular), std::string::npos)
        << report["image"];
    // The long path names nothing there is.
    EXPECT_TRUE(report["long"].contains("error")) << report["long"].dump().substr(0, 200);
    // A limit well above what the calls need, yet low enough to catch one that waits on the FIFO
    // or a path check that grows out of hand.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A name that is not valid UTF-8 is left out of a listing (it could not be named again).
TEST_F(PluginsTest, ANameThatIsNotUtf8IsLeftOutOfTheListing) {
    fs::create_directories(app_data() / "listing");
    // The bytes 0xff and 0xfe never occur in UTF-8, though Linux allows them in a file name. A
    // JSON text has to be valid Unicode, so such a name cannot be sent to the page unchanged.
    testing::write_file(app_data() / "listing" / "bad-\xff\xfe.txt", "x");
    // Two-byte characters in correct UTF-8: this name has to stay, which shows that names are
    // judged by validity and not by being plain ASCII.
    testing::write_file(app_data() / "listing" / "gr\xc3\xbc\xc3\x9f.txt", "y");
    testing::write_file(app_data() / "listing" / "plain.txt", "z");
    const json listed =
        direct("plugin:fs|read_dir", {{"path", "listing"}, {"options", {{"baseDir", kAppData}}}});
    ASSERT_TRUE(listed.is_array()) << listed;
    std::vector<std::string> names;
    for (const auto& entry : listed) names.push_back(entry["name"]);
    // Sorted because a directory is read in no fixed order. The plain byte order puts "gr" before
    // "pl", as in the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"gr\xc3\xbc\xc3\x9f.txt", "plain.txt"}));
}

}  // namespace
}  // namespace murmelix::shell
