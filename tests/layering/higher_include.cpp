// Built by the layering test against the jobs module alone: the shell lies above jobs, so its
// header must not be found.
#include "shell/core/runtime.hpp"
