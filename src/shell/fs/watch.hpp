// Watching files and directories for a page: GIO file monitors on the watched paths (and,
// when recursive, on every directory below them), whose changes are gathered for a short
// delay and then sent as one "fs-watch" event to the watching window: {"rid", "paths"}.
// Directories created later under a recursive watch are watched too, if the scope allows them.
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/gobject.hpp"
#include "shell/fs/scope.hpp"

namespace murmelix::shell {

class ShellRuntime;

inline constexpr std::string_view kFsWatchEvent = "fs-watch";

class FsWatch {
  public:
    FsWatch(ShellRuntime& shell, std::string window_label, std::vector<std::filesystem::path> paths,
            bool recursive, unsigned delay_ms, FsScope scope);
    ~FsWatch();
    FsWatch(const FsWatch&) = delete;
    FsWatch& operator=(const FsWatch&) = delete;

    std::expected<void, std::string> start();
    void set_rid(std::uint32_t rid) { rid_ = rid; }

  private:
    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                           gpointer self);
    static gboolean on_delay_over(gpointer self);
    std::expected<void, std::string> monitor(const std::filesystem::path& path);
    void note(const std::filesystem::path& path);

    ShellRuntime& shell_;
    std::string window_label_;
    std::vector<std::filesystem::path> paths_;
    bool recursive_;
    unsigned delay_ms_;
    FsScope scope_;
    std::uint32_t rid_ = 0;
    std::vector<GObjectPtr<GFileMonitor>> monitors_;
    std::vector<std::string> pending_;
    guint timer_ = 0;
};

}  // namespace murmelix::shell
