// Resource ids handed to pages: an id only finds the kind of object it was made for, so a page
// that passes the id of a pending release where a verified download is expected gets nothing.
#include <gtest/gtest.h>

#include <string>

#include "shell/core/resource_table.hpp"

namespace murmelix::shell {
namespace {

struct Release {
    std::string version;
};
struct Download {
    std::string file;
    std::uint64_t size = 0;
};

TEST(ShellResources, IdsFindOnlyTheirOwnKind) {
    ResourceTable table;
    const auto release = table.add(std::make_shared<Release>(Release{"0.2.64"}));
    const auto download = table.add(std::make_shared<Download>(Download{"/tmp/u", 7}));
    EXPECT_NE(release, download);

    ASSERT_TRUE(table.get<Release>(release));
    EXPECT_EQ(table.get<Release>(release)->version, "0.2.64");
    ASSERT_TRUE(table.get<Download>(download));
    EXPECT_EQ(table.get<Download>(download)->size, 7u);

    EXPECT_FALSE(table.get<Download>(release));
    EXPECT_FALSE(table.get<Release>(download));
    EXPECT_FALSE(table.get<Release>(release + download + 1));
}

TEST(ShellResources, ClosingDropsTheObjectOnce) {
    ResourceTable table;
    auto held = std::make_shared<Release>(Release{"1.0.0"});
    const auto rid = table.add(held);
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_TRUE(table.close(rid));
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(table.get<Release>(rid));
    EXPECT_FALSE(table.close(rid));
}

TEST(ShellResources, FindByAPageIdAnswersTheOneMessage) {
    ResourceTable table;
    const auto release = table.add(std::make_shared<Release>(Release{"0.2.64"}));
    auto found = table.find<Release>(std::uint64_t{release});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)->version, "0.2.64");

    struct Case {
        std::uint64_t rid;
        std::string message;
    };
    const Case cases[] = {
        {release + 1, "resource id " + std::to_string(release + 1) + " is invalid"},  // nothing
        {std::uint64_t{UINT32_MAX} + release, "resource id 4294967296 is invalid"},   // too large
        {0, "resource id 0 is invalid"},
    };
    for (const auto& c : cases) {
        auto missing = table.find<Release>(c.rid);
        ASSERT_FALSE(missing) << c.rid;
        EXPECT_EQ(missing.error(), c.message);
    }
    // Another kind under the id.
    auto other = table.find<Download>(std::uint64_t{release});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "resource id 1 is invalid");
    // An id that could not be read keeps its reading error.
    auto unread = table.find<Release>(
        std::expected<std::uint64_t, std::string>(std::unexpected(std::string("no rid"))));
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "no rid");
    // Closing takes a page's id too; a too large one closes nothing.
    EXPECT_FALSE(table.close(std::uint64_t{UINT32_MAX} + release));
    EXPECT_TRUE(table.close(std::uint64_t{release}));
}

}  // namespace
}  // namespace murmelix::shell
