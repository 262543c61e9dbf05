// The event bus's bookkeeping: who listens where, and the deliveries waiting for each page.
#include "shell/core/event_bus.hpp"

#include <gtest/gtest.h>

namespace murmelix::shell {
namespace {

TEST(EventBus, WaitingDeliveriesKeepTheirOrderPerWindow) {
    EventBus bus;
    EXPECT_EQ(bus.queue_delivery("main", "a;"), 2u);
    EXPECT_EQ(bus.queue_delivery("other", "x;"), 2u);
    EXPECT_EQ(bus.queue_delivery("main", "b;"), 4u);
    EXPECT_EQ(bus.take_deliveries("main"), "a;b;");
    EXPECT_EQ(bus.take_deliveries("main"), "");
    EXPECT_EQ(bus.queue_delivery("main", "c;"), 2u);
    const auto all = bus.take_all_deliveries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::pair<std::string, std::string>{"other", "x;"}));
    EXPECT_EQ(all[1], (std::pair<std::string, std::string>{"main", "c;"}));
    EXPECT_TRUE(bus.take_all_deliveries().empty());
}

// A page that goes takes its listeners and what waits for it along: the next page of the window
// must not get the old page's events, whose handler ids it may reuse.
TEST(EventBus, AForgottenWindowLosesItsListenersAndWaitingDeliveries) {
    EventBus bus;
    bus.listen("main", "progress", 1);
    bus.listen("other", "progress", 1);
    bus.queue_delivery("main", "a;");
    bus.queue_delivery("other", "x;");
    bus.forget("main");
    const auto targets = bus.targets("progress");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].window_label, "other");
    EXPECT_EQ(bus.take_deliveries("main"), "");
    EXPECT_EQ(bus.take_deliveries("other"), "x;");
}

}  // namespace
}  // namespace murmelix::shell
