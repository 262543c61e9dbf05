// What a killed earlier run left behind, settled once at start while the instance lock is held:
// an update install cut off midway (finished or undone), its staging directories and download
// artefacts, and the temporary files of an interrupted autosave write. Main thread.
#pragma once

namespace murmelix::app {

// Logs each thing it found and what became of it.
void recover_interrupted_work();

}  // namespace murmelix::app
