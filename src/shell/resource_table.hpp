// Objects the shell holds on a page's behalf, by resource id (what plugin:resources|close
// drops). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace murmelix::shell {

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<void> resource) {
        const std::uint32_t rid = next_++;
        items_.emplace(rid, std::move(resource));
        return rid;
    }
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        auto it = items_.find(rid);
        return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // False when no resource has that id.
    bool close(std::uint32_t rid) { return items_.erase(rid) == 1; }

private:
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<void>> items_;
};

}  // namespace murmelix::shell
