// Placeholder handlers until their bodies land.
#include "lib/command_handlers.hpp"

namespace murmelix::lib::handlers {

// None of the handlers here reads its arguments or the handle. Each returns a job, so the call
// gets through preparation and the error comes when the job runs, for example "get_backend_url is
// not available in this build".
Prepared get_backend_url(const Args&, const shell::AppPtr&) { return unavailable("get_backend_url"); }
Prepared get_setup_status(const Args&, const shell::AppPtr&) { return unavailable("get_setup_status"); }
Prepared check_backend_health(const Args&, const shell::AppPtr&) { return unavailable("check_backend_health"); }
Prepared start_backend(const Args&, const shell::AppPtr&) { return unavailable("start_backend"); }
Prepared install_ml_feature(const Args&, const shell::AppPtr&) { return unavailable("install_ml_feature"); }
Prepared get_backend_port(const Args&, const shell::AppPtr&) { return unavailable("get_backend_port"); }
// The name in the text is a plain literal, not tied to the function; renaming a handler means
// changing both.
Prepared get_ml_status(const Args&, const shell::AppPtr&) { return unavailable("get_ml_status"); }
Prepared is_cuda_available(const Args&, const shell::AppPtr&) { return unavailable("is_cuda_available"); }
Prepared list_models(const Args&, const shell::AppPtr&) { return unavailable("list_models"); }
Prepared delete_model(const Args&, const shell::AppPtr&) { return unavailable("delete_model"); }
Prepared ensure_model(const Args&, const shell::AppPtr&) { return unavailable("ensure_model"); }

}  // namespace murmelix::lib::handlers
