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

}  // namespace
}  // namespace murmelix::shell
