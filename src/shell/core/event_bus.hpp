// Who listens to which event in which window's page. Pure bookkeeping (no GTK): the shell
// owns one and uses it on the main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    // Drops every listener of a window (its page navigated away, or it closed).
    void forget(std::string_view window_label);

    // The windows that listen to `event` (only `only_window` when given), with their handlers.
    std::vector<Target> targets(std::string_view event,
                                std::optional<std::string_view> only_window = std::nullopt) const;

  private:
    struct Listener {
        std::uint64_t event_id;
        std::uint64_t handler;
    };
    std::uint64_t next_id_ = 1;
    // window label -> event -> listeners
    std::map<std::string, std::map<std::string, std::vector<Listener>, std::less<>>, std::less<>>
        by_window_;
};

}  // namespace murmelix::shell
