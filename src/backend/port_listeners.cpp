// Listeners of a TCP port from /proc: the listening sockets' inodes in /proc/net/tcp and
// /proc/net/tcp6, then the processes whose descriptors are those sockets. Needs no lsof.
#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "backend/service.hpp"
#include "support/io/files.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListenState = "0A";

// The inodes of the sockets listening on `port` in one /proc/net table.
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (state != kListenState) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned value = 0;
        const char* begin = local.data() + colon + 1;
        const char* end = local.data() + local.size();
        auto [at, ec] = std::from_chars(begin, end, value, 16);
        if (ec != std::errc() || at != end || value != port || inode == "0") continue;
        inodes.insert(inode);
    }
}

// Whether one of the process's descriptors is one of the sockets.
bool holds_socket(const fs::path& process, const std::set<std::string>& inodes) {
    std::error_code ec;
    for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(fd->path(), link_ec).native();
        if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
        if (inodes.contains(target.substr(8, target.size() - 9))) return true;
    }
    return false;
}

std::string process_name(const fs::path& process) {
    auto comm = support::files::read_file(process / "comm");
    if (!comm) return {};
    std::string name = support::lossy_utf8(*comm);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

std::vector<PortListener> port_listeners(std::uint16_t port) {
    std::set<std::string> inodes;
    listening_inodes("/proc/net/tcp", port, inodes);
    listening_inodes("/proc/net/tcp6", port, inodes);
    std::vector<PortListener> found;
    if (inodes.empty()) return found;
    std::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const auto name = entry->path().filename().string();
        if (!support::all_digits(name) || !holds_socket(entry->path(), inodes)) continue;
        int pid = 0;
        std::from_chars(name.data(), name.data() + name.size(), pid);
        found.push_back({pid, process_name(entry->path())});
    }
    // A listening socket whose process cannot be seen (another user's) still holds the port.
    if (found.empty()) found.push_back({0, {}});
    return found;
}

std::string port_held_text(std::uint16_t port, const PortListener& holder) {
    if (holder.pid <= 0) return fmt::format("port {} is held by another program", port);
    return fmt::format("port {} is held by another program ({}, pid {})", port, holder.name,
                       holder.pid);
}

}  // namespace murmelix::backend
