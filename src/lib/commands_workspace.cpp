// Placeholder handlers until their bodies land.
#include "lib/command_handlers.hpp"

namespace murmelix::lib::handlers {

// The arguments stay unread here, unlike in the editing handlers that use unavailable_after: a
// malformed call and a correct one get the same error from the handler.
Prepared log_error(const Args&, const shell::AppPtr&) { return unavailable("log_error"); }
// The three autosave handlers touch no file; the job they return only carries the error text.
Prepared read_autosave(const Args&, const shell::AppPtr&) { return unavailable("read_autosave"); }
Prepared write_autosave(const Args&, const shell::AppPtr&) { return unavailable("write_autosave"); }
Prepared delete_autosave(const Args&, const shell::AppPtr&) { return unavailable("delete_autosave"); }
Prepared get_projects_directory(const Args&, const shell::AppPtr&) { return unavailable("get_projects_directory"); }
Prepared read_directory(const Args&, const shell::AppPtr&) { return unavailable("read_directory"); }
Prepared ensure_demo_file(const Args&, const shell::AppPtr&) { return unavailable("ensure_demo_file"); }
Prepared get_align_setting(const Args&, const shell::AppPtr&) { return unavailable("get_align_setting"); }
Prepared set_align_setting(const Args&, const shell::AppPtr&) { return unavailable("set_align_setting"); }
// Neither this nor decrypt_string looks at the text it was given. The job ends in an error, so a
// caller never gets its input back as if it had been converted.
Prepared encrypt_string(const Args&, const shell::AppPtr&) { return unavailable("encrypt_string"); }
Prepared decrypt_string(const Args&, const shell::AppPtr&) { return unavailable("decrypt_string"); }

}  // namespace murmelix::lib::handlers
