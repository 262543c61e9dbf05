// Where the web context keeps WebKit's data and cache, for each form of XDG_DATA_HOME and
// XDG_CACHE_HOME: only an absolute variable counts, else the default under the home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/temp_files.hpp"
#include "fixtures/xdg_cases.hpp"
#include "shell/web/web_context.hpp"

namespace murmelix::shell {
namespace {

namespace fs = std::filesystem;
using testing::xdg_cases;
using testing::xdg_expected;

// Builds a new web context for each pair of directory variable and XDG case and compares the
// folder WebKit reports with the expected one. HOME points into a temporary folder, so the
// fallback paths are known. The variable has to be set before the context is made, since the
// directories are fixed at its creation.
TEST(WebDataDirs, FollowTheXdgRule) {
    testing::GtkSession session("murmelix-web-data-dirs");
    ASSERT_TRUE(session.started());
    testing::TempDir root;
    const fs::path home = root / "home";
    ::setenv("HOME", home.c_str(), 1);
    struct Dir {
        const char* variable;
        fs::path fallback;  // under the home
        // WebKit's getter for the directory that this variable governs, so one loop covers data
        // and cache.
        const gchar* (*of)(WebKitWebsiteDataManager*);
    };
    const Dir dirs[] = {
        {"XDG_DATA_HOME", ".local/share", webkit_website_data_manager_get_base_data_directory},
        {"XDG_CACHE_HOME", ".cache", webkit_website_data_manager_get_base_cache_directory},
    };
    for (const auto& d : dirs) {
        for (const auto& c : xdg_cases(root / d.variable)) {
            testing::apply_xdg_case(d.variable, c);
            auto context = make_web_context("com.murmelix.app");
            WebKitWebsiteDataManager* manager =
                webkit_web_context_get_website_data_manager(context.get());
            // An ephemeral manager stores nothing on disk and has no directories to compare.
            ASSERT_FALSE(webkit_website_data_manager_is_ephemeral(manager));
            const gchar* dir = d.of(manager);
            ASSERT_NE(dir, nullptr) << d.variable << " " << c.name;
            // With the fallback, the data folder is home/.local/share/com.murmelix.app/webkit.
            EXPECT_EQ(fs::path(dir),
                      xdg_expected(c, home / d.fallback) / "com.murmelix.app" / "webkit")
                << d.variable << " " << c.name;
        }
        ::setenv(d.variable, (session.home() / "restored").c_str(), 1);
    }
}

}  // namespace
}  // namespace murmelix::shell
