// The built-in configuration, the application context and building it on its own thread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config/app_context.hpp"

namespace murmelix::config {
namespace {

BuiltinConfig config() {
    auto c = build_configuration();
    EXPECT_TRUE(c.has_value());
    return *c;
}

TEST(ConfigContext, Identity) {
    const auto c = config();
    EXPECT_EQ(c.identity.product_name, "Murmelix");
    EXPECT_EQ(c.identity.version, "0.2.63");
    EXPECT_EQ(c.identity.identifier, "com.murmelix.app");
    EXPECT_FALSE(c.identity.main_binary_name);
}

TEST(ConfigContext, MainWindow) {
    const auto c = config();
    ASSERT_EQ(c.app.windows.size(), 1u);
    const auto& w = c.app.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.title, "Murmelix");
    EXPECT_EQ(w.width, 1400.0);
    EXPECT_EQ(w.height, 900.0);
    EXPECT_EQ(w.min_width, 1024.0);
    EXPECT_EQ(w.min_height, 700.0);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.focus && w.visible && w.drag_drop_enabled);
    EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.transparent);
    EXPECT_EQ(c.window("main"), &c.app.windows[0]);
    EXPECT_EQ(c.window("other"), nullptr);
}

TEST(ConfigContext, WindowAddress) {
    const auto c = config();
    EXPECT_EQ(c.window_address(c.app.windows[0]), "http://localhost:5175/");
    WindowSettings other;
    other.url = "editor.html";
    EXPECT_EQ(c.window_address(other), "http://localhost:5175/editor.html");
    other.url = "http://127.0.0.1:8001/";
    EXPECT_EQ(c.window_address(other), "http://127.0.0.1:8001/");
    EXPECT_EQ(c.build.dev_url.scheme, "http");
    EXPECT_EQ(c.build.dev_url.host, "localhost");
    EXPECT_EQ(c.build.dev_url.port, "5175");
}

TEST(ConfigContext, SecurityPolicy) {
    const auto policy = config().app.security.content_security_policy;
    EXPECT_EQ(
        policy,
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' "
        "https://fonts.googleapis.com; "
        "img-src 'self' data: http://127.0.0.1:*; media-src 'self' http://127.0.0.1:*; "
        "font-src 'self' data: https://fonts.gstatic.com; connect-src 'self' http://127.0.0.1:* "
        "https://api.github.com https://fonts.googleapis.com https://fonts.gstatic.com");
    EXPECT_FALSE(config().app.security.freeze_prototype);
}

TEST(ConfigContext, UpdaterSettings) {
    const auto c = config();
    ASSERT_EQ(c.plugins.size(), 1u);
    const auto& u = c.plugins.at("updater");
    ASSERT_TRUE(u.is_object());
    EXPECT_EQ(u.size(), 3u);
    EXPECT_EQ(u.begin().key(), "active");
    EXPECT_EQ(u.at("active"), true);
    ASSERT_EQ(u.at("endpoints").size(), 1u);
    const auto endpoint = u.at("endpoints")[0].get<std::string>();
    EXPECT_EQ(endpoint.size(), 64u);
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updater.json"));
    const auto pubkey = u.at("pubkey").get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
}

TEST(ConfigContext, Packaging) {
    const auto b = config().bundle;
    EXPECT_EQ(b.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                 "icons/128x128@2x.png", "icons/icon.icns",
                                                 "icons/icon.ico"}));
    EXPECT_EQ(b.external_bin, (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe",
                                                        "binaries/whisper"}));
    EXPECT_EQ(b.rpm_release, "1");
    EXPECT_EQ(b.macos_minimum_system_version, "10.13");
    EXPECT_EQ(b.ios_minimum_system_version, "14.0");
    EXPECT_EQ(b.android_min_sdk_version, 24u);
    EXPECT_EQ(b.dmg_window_width, 660u);
    EXPECT_EQ(b.dmg_applications_folder_position.x, 480);
}

TEST(ConfigContext, BuiltOnItsOwnThread) {
    auto built = build_app_context_on_thread({});
    ASSERT_TRUE(built.has_value()) << built.error();
    const auto& ctx = **built;
    EXPECT_EQ(ctx.package.name, "Murmelix");
    EXPECT_EQ(ctx.package.version.major, 0u);
    EXPECT_EQ(ctx.package.version.minor, 2u);
    EXPECT_EQ(ctx.package.version.patch, 63u);
    EXPECT_TRUE(ctx.package.version.pre.empty());
    EXPECT_EQ(ctx.package.authors, "you");
    EXPECT_EQ(ctx.package.description, "Murmelix - AI-powered video editor");
    EXPECT_EQ(ctx.package.package_name, "app");
    EXPECT_EQ(ctx.default_window_icon.width, 32u);
    EXPECT_EQ(ctx.default_window_icon.height, 32u);
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
    EXPECT_FALSE(ctx.app_icon || ctx.tray_icon || ctx.plugin_scripts);
    ASSERT_TRUE(ctx.assets);
    EXPECT_FALSE(ctx.assets->get("index.html"));
    EXPECT_TRUE(ctx.assets->list().empty());
    EXPECT_TRUE(ctx.assets->hashes_of("index.html").empty());
    EXPECT_FALSE(ctx.config_dir.empty());
    EXPECT_EQ(ctx.authority.catalogue.size(), 14u);
    EXPECT_EQ(ctx.authority.allowed.size(), 127u);
}

// Without room for an 8 MiB stack the builder's thread cannot start; the caller gets the text.
// Runs in a fresh copy of this test program (no thread stacks cached from earlier tests)
// whose address space is capped just above what it already uses.
TEST(ConfigContext, ThreadThatCannotBeCreated) {
    if (std::getenv("CONFIG_CONTEXT_CAPPED")) {
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long long vm_kib = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) vm_kib = std::stoull(line.substr(7));
        const rlim_t limit = (vm_kib + 2048) * 1024;
        rlimit rl{limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
        auto built = build_app_context_on_thread({});
        std::fprintf(stderr, "RESULT[%s]\n", built ? "built" : built.error().c_str());
        return;
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        setenv("CONFIG_CONTEXT_CAPPED", "1", 1);
        execl("/proc/self/exe", "config_context_test",
              "--gtest_filter=ConfigContext.ThreadThatCannotBeCreated",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The system's reason follows the fixed text.
    const auto at = text.find("RESULT[unable to create thread with 8MiB stack: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("(os error ", at), std::string::npos) << text;
}

}  // namespace
}  // namespace murmelix::config

namespace murmelix::config {
namespace {

// Only development mode loads and trusts the development URL; a normal start shows the shell's
// own page, which is then the local origin.
TEST(RunModes, DecideTheFirstAddressAndTheLocalOrigin) {
    struct Case {
        RunMode mode;
        const char* first_address;
        bool dev_url_local;
    };
    for (const Case c : {Case{RunMode::Normal, "murmelix://localhost/", false},
                         Case{RunMode::Development, "http://localhost:5175/", true}}) {
        auto built = build_app_context({}, c.mode);
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_EQ(first_address(*built, built->config.app.windows.at(0)), c.first_address);
        EXPECT_EQ(built->authority.is_local("http://localhost:5175"), c.dev_url_local);
        EXPECT_TRUE(built->authority.is_local("murmelix://localhost"));
        EXPECT_FALSE(built->authority.is_local("http://localhost:5176"));
        const auto write = built->authority.check(
            {"write_autosave", "main", "main", "http://localhost:5175", 8001});
        EXPECT_EQ(write.has_value(), c.dev_url_local);
        EXPECT_TRUE(built->authority.check(
            {"write_autosave", "main", "main", "murmelix://localhost", 8001}));
    }
}

}  // namespace
}  // namespace murmelix::config
