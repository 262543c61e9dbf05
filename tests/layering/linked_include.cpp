// Built by the layering test against the jobs module alone: jobs links the host interface, the
// backend and support, so their headers are found.
#include "backend/service.hpp"
#include "host/app_handle.hpp"
#include "jobs/script_run.hpp"
#include "support/text.hpp"
