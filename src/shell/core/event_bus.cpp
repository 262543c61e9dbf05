#include "shell/core/event_bus.hpp"

#include <algorithm>

namespace murmelix::shell {

std::uint64_t EventBus::listen(const std::string& window_label, const std::string& event,
                               std::uint64_t handler) {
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
    if (list.empty()) window->second.erase(listeners);
    if (window->second.empty()) by_window_.erase(window);
    return true;
}

void EventBus::forget(std::string_view window_label) {
    if (auto it = by_window_.find(window_label); it != by_window_.end()) by_window_.erase(it);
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
