/*
 * Keeps two independent tables keyed by window label: the listeners of each event, and the text
 * waiting for each page. Listening and targets work on the first, queueing and taking on the
 * second, and forget clears a window from both. Nothing here is locked, so the calls must all come
 * from one thread.
 */
#include "shell/core/event_bus.hpp"

#include <algorithm>

namespace murmelix::shell {

std::uint64_t EventBus::listen(const std::string& window_label, const std::string& event,
                               std::uint64_t handler) {
    // One counter serves all windows and events, so an event id is not reused after its listener
    // is gone.
    const std::uint64_t id = next_id_++;
    by_window_[window_label][event].push_back({id, handler});
    return id;
}

bool EventBus::unlisten(const std::string& window_label, const std::string& event,
                        std::uint64_t event_id) {
    auto window = by_window_.find(window_label);
    if (window == by_window_.end()) return false;
    auto listeners = window->second.find(event);
    if (listeners == window->second.end()) return false;
    auto& list = listeners->second;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Listener& l) { return l.event_id == event_id; });
    if (it == list.end()) return false;
    list.erase(it);
    // Empty levels are pruned from the inside out: `listeners` points into the window's map, so it
    // has to be erased before that map may go.
    if (list.empty()) window->second.erase(listeners);
    if (window->second.empty()) by_window_.erase(window);
    return true;
}

void EventBus::forget(std::string_view window_label) {
    if (auto it = by_window_.find(window_label); it != by_window_.end()) by_window_.erase(it);
    (void)take_deliveries(window_label);
}

std::size_t EventBus::queue_delivery(std::string_view window_label, std::string_view delivery) {
    auto it =
        std::ranges::find(waiting_, window_label, &std::pair<std::string, std::string>::first);
    // insert may move the list's storage, so the iterator it returns replaces the old one.
    // Queueing "ab" and then "c" for a new window returns 2, then 3.
    if (it == waiting_.end()) it = waiting_.insert(waiting_.end(), {std::string(window_label), {}});
    it->second.append(delivery);
    return it->second.size();
}

std::string EventBus::take_deliveries(std::string_view window_label) {
    auto it =
        std::ranges::find(waiting_, window_label, &std::pair<std::string, std::string>::first);
    if (it == waiting_.end()) return {};
    std::string out = std::move(it->second);
    waiting_.erase(it);
    return out;
}

std::vector<std::pair<std::string, std::string>> EventBus::take_all_deliveries() {
    // Leaves an empty list behind, so whatever is queued while the caller works through the result
    // waits for the next round.
    return std::exchange(waiting_, {});
}

std::vector<EventBus::Target> EventBus::targets(std::string_view event,
                                                std::optional<std::string_view> only_window) const {
    std::vector<Target> out;
    for (const auto& [label, events] : by_window_) {
        if (only_window && *only_window != label) continue;
        auto listeners = events.find(event);
        if (listeners == events.end()) continue;
        Target target{label, {}};
        for (const auto& l : listeners->second) target.handlers.push_back(l.handler);
        out.push_back(std::move(target));
    }
    return out;
}

}  // namespace murmelix::shell
