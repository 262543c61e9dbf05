// SIGTERM, SIGINT and SIGHUP end the application the way a window close does: the windows are
// asked to close, so the backend is stopped and a running transcription is ended with its saved
// state kept. Main thread, before the shell's loop runs.
#pragma once

namespace murmelix::app {

void stop_on_signals();

}  // namespace murmelix::app
