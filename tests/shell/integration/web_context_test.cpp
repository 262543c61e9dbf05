// The web context in a real window: with http_proxy set, pages of 127.0.0.1 load straight from
// their server while other hosts still go through the proxy, and WebKit keeps its own data under
// the application's identifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/ports.hpp"
#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "fixtures/shell/title_server.hpp"
#include "shell/core/runtime.hpp"
#include "support/io/process.hpp"

namespace murmelix::shell {
namespace {

namespace fs = std::filesystem;
using testing::title_server;

// The title of the page at `url` once it has loaded (each server's page names the URL).
std::string title_after_loading(WebKitWebView* view, const std::string& url) {
    webkit_web_view_load_html(view, "<html></html>", "about:blank");
    testing::spin_until([&] {
        const char* t = webkit_web_view_get_title(view);
        return !t || !*t;
    });
    webkit_web_view_load_uri(view, url.c_str());
    testing::spin_until(
        [&] {
            const char* title = webkit_web_view_get_title(view);
            return title && *title && !webkit_web_view_is_loading(view);
        },
        std::chrono::seconds(15));
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
}

TEST(WebContext, LoopbackSkipsTheProxyAndWebKitDataStaysUnderTheIdentifier) {
    testing::GtkSession session("murmelix-web-context");
    ASSERT_TRUE(session.started());
    auto [proxy, proxy_port] = title_server("proxy");
    auto [backend, backend_port] = title_server("direct");
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy_port)).c_str(), 1);

    auto shell = ShellRuntime::create({AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
                                       {},
                                       {},
                                       {},
                                       {},
                                       nullptr,
                                       static_cast<std::uint16_t>(backend_port)});
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(shell->open_window(options).has_value());
    WebKitWebView* view = shell->find_window("main")->webview;

    const std::string port = std::to_string(backend_port);
    EXPECT_EQ(title_after_loading(view, "http://127.0.0.1:" + port + "/"), "direct");
    EXPECT_EQ(title_after_loading(view, "http://localhost:" + port + "/"), "direct");
    EXPECT_EQ(title_after_loading(view, "http://murmelix-test.invalid/"), "proxy");
    ::unsetenv("http_proxy");

    // Local storage makes WebKit write its data.
    ASSERT_TRUE(
        testing::run_in_page(view, "localStorage.setItem('k', 'v'); return null;").has_value());
    shell.reset();
    EXPECT_TRUE(fs::exists(session.home() / "data" / "com.murmelix.app" / "webkit"));
    EXPECT_TRUE(fs::exists(session.home() / "cache" / "com.murmelix.app" / "webkit"));
    // WebKit's default would be a folder named after the program.
    const char* program = g_get_prgname();
    ASSERT_NE(program, nullptr);
    for (const char* dir : {"data", "cache"}) {
        EXPECT_FALSE(fs::exists(session.home() / dir / program)) << dir;
    }
    (void)proxy.kill(SIGKILL);
    (void)backend.kill(SIGKILL);
    (void)proxy.wait();
    (void)backend.wait();
}

}  // namespace
}  // namespace murmelix::shell
