// Who listens to which event in which window's page, and the deliveries waiting to be handed to
// each page. Pure bookkeeping (no GTK): the shell owns one and uses it on the main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelix::shell {

class EventBus {
  public:
    struct Target {
        std::string window_label;
        std::vector<std::uint64_t> handlers;  // the page's handler ids, in listen order
    };

    // Registers the page handler `handler` of `window_label` for `event`; returns the event id
    // that unlisten takes.
    std::uint64_t listen(const std::string& window_label, const std::string& event,
                         std::uint64_t handler);
    // False when no such listener exists.
    bool unlisten(const std::string& window_label, const std::string& event,
                  std::uint64_t event_id);
    // Drops every listener of a window and what waits to be delivered to it (its page navigated
    // away, or it closed): a new page must not get the old page's events.
    void forget(std::string_view window_label);

    // The windows that listen to `event` (only `only_window` when given), with their handlers.
    std::vector<Target> targets(std::string_view event,
                                std::optional<std::string_view> only_window = std::nullopt) const;

    // Deliveries (as text) wait here, joined in the order they came, until the shell hands each
    // window's page all of its own in one script. Returns how many bytes now wait for the window.
    std::size_t queue_delivery(std::string_view window_label, std::string_view delivery);
    // What waits for the window (empty when nothing does), taken away.
    std::string take_deliveries(std::string_view window_label);
    // Every window's waiting deliveries (label, joined text), taken away.
    std::vector<std::pair<std::string, std::string>> take_all_deliveries();

  private:
    struct Listener {
        std::uint64_t event_id;
        std::uint64_t handler;
    };
    std::uint64_t next_id_ = 1;
    // window label -> event -> listeners
    std::map<std::string, std::map<std::string, std::vector<Listener>, std::less<>>, std::less<>>
        by_window_;
    // window label -> its deliveries, joined in order (few windows: a list)
    std::vector<std::pair<std::string, std::string>> waiting_;
};

}  // namespace murmelix::shell
