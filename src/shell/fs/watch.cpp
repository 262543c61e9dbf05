#include "shell/fs/watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace fs = std::filesystem;

FsWatch::FsWatch(ShellRuntime& shell, std::string window_label, std::vector<fs::path> paths,
                 bool recursive, unsigned delay_ms, FsScope scope)
    : shell_(shell),
      window_label_(std::move(window_label)),
      paths_(std::move(paths)),
      recursive_(recursive),
      delay_ms_(delay_ms),
      scope_(std::move(scope)) {}

FsWatch::~FsWatch() {
    if (timer_) g_source_remove(timer_);
    for (auto& m : monitors_) {
        g_signal_handlers_disconnect_by_data(m.get(), this);
        g_file_monitor_cancel(m.get());
    }
}

std::expected<void, std::string> FsWatch::monitor(const fs::path& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    GObjectPtr<GFileMonitor> m(
        g_file_monitor(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw));
    GErrorPtr error(raw);
    if (!m)
        return std::unexpected(fmt::format("failed to watch path: {} with error: {}", path.string(),
                                           error ? error->message : "?"));
    g_signal_connect(m.get(), "changed", G_CALLBACK(on_changed), this);
    monitors_.push_back(std::move(m));
    return {};
}

std::expected<void, std::string> FsWatch::start() {
    for (const auto& path : paths_) {
        std::error_code ec;
        if (!fs::exists(path, ec))
            return std::unexpected(fmt::format("failed to watch path: {} with error: {}",
                                               path.string(),
                                               "No such file or directory (os error 2)"));
        if (auto ok = monitor(path); !ok) return ok;
        if (!recursive_ || !fs::is_directory(path, ec)) continue;
        // Links are not followed, so the watch stays inside the tree it was given.
        for (fs::recursive_directory_iterator
                 it(path, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                if (auto ok = monitor(it->path()); !ok) return ok;
            }
        }
    }
    return {};
}

void FsWatch::note(const fs::path& path) {
    std::string text = path.string();
    if (std::find(pending_.begin(), pending_.end(), text) == pending_.end())
        pending_.push_back(std::move(text));
    if (!timer_) timer_ = g_timeout_add(delay_ms_, on_delay_over, this);
}

void FsWatch::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                         gpointer data) {
    auto* self = static_cast<FsWatch*>(data);
    if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT) return;
    for (GFile* f : {file, other}) {
        if (!f) continue;
        GCharPtr path(g_file_get_path(f));
        if (!path) continue;
        const fs::path changed(path.get());
        self->note(changed);
        std::error_code ec;
        const bool new_dir =
            event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN;
        if (self->recursive_ && new_dir && f == file &&
            fs::is_directory(fs::symlink_status(changed, ec))) {
            if (auto resolved = resolve_path(changed); resolved && self->scope_.allows(*resolved)) {
                (void)self->monitor(changed);
            }
        }
    }
}

gboolean FsWatch::on_delay_over(gpointer data) {
    auto* self = static_cast<FsWatch*>(data);
    self->timer_ = 0;
    const nlohmann::json payload = {{"rid", self->rid_}, {"paths", std::move(self->pending_)}};
    self->pending_.clear();
    self->shell_.emit(kFsWatchEvent,
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      self->window_label_);
    return G_SOURCE_REMOVE;
}

}  // namespace murmelix::shell
