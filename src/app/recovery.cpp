#include "app/recovery.hpp"

#include "bootstrap/feature_installer.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "updater/updater.hpp"

namespace murmelix::app {

namespace log = support::log;

void recover_interrupted_work() {
    for (const auto& line : updater::recover_interrupted())
        log::warn(log::kApp, "{}", support::lossy_utf8(line));
    // The instance lock is held: no other process writes the autosave of this data directory.
    auto data_dir = paths::app_data_dir();
    if (!data_dir) return;
    // Nothing installs yet: what a killed install left is removed before the page can start one.
    bootstrap::remove_interrupted_install(*data_dir);
    auto removed = support::files::remove_replace_leftovers(*data_dir / "autosave.json");
    if (!removed) {
        log::warn(log::kApp, "Cannot remove what an interrupted autosave left: {}",
                  removed.error());
        return;
    }
    for (const auto& path : *removed)
        log::info(log::kApp, "Removed {}, left by an interrupted autosave",
                  support::lossy_utf8(path.native()));
}

}  // namespace murmelix::app
