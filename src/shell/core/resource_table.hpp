// Objects the shell holds on a page's behalf, by resource id (what plugin:resources|close
// drops). Each id remembers the type it was made with, so an id of one kind handed where
// another is expected finds nothing. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

namespace murmelix::shell {

// What a page gets for a resource id that names nothing (of the expected kind).
inline std::string invalid_resource_text(std::uint64_t rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

class ResourceTable {
  public:
    template <class T>
    std::uint32_t add(std::shared_ptr<T> resource) {
        const std::uint32_t rid = next_++;
        items_.emplace(rid, Item{std::type_index(typeid(T)), std::move(resource)});
        return rid;
    }
    // Nothing when no resource has that id or it holds another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        auto it = items_.find(rid);
        if (it == items_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }
    // A page's id: the resource of type T, or the error invalid_resource_text(rid) when the id
    // is beyond the table's range, names nothing or names another kind.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> find(std::uint64_t rid) const {
        auto found = rid <= UINT32_MAX ? get<T>(static_cast<std::uint32_t>(rid)) : nullptr;
        if (!found) return std::unexpected(invalid_resource_text(rid));
        return found;
    }
    // An id as read from a call's arguments: its reading error passes through.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> find(
        const std::expected<std::uint64_t, std::string>& rid) const {
        if (!rid) return std::unexpected(rid.error());
        return find<T>(*rid);
    }
    // False when no resource has that id.
    bool close(std::uint64_t rid) {
        return rid <= UINT32_MAX && items_.erase(static_cast<std::uint32_t>(rid)) == 1;
    }

  private:
    struct Item {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Item> items_;
};

}  // namespace murmelix::shell
