// plugin:resources — closing an object the shell holds for a page.
#include <fmt/format.h>

#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

void close(ShellRuntime& s, PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    if (!rid) return fail(c, rid.error());
    if (!s.resources().close(*rid)) return fail(c, invalid_resource_text(*rid));
    answer(c, nullptr);
}

}  // namespace

Plugin resources_plugin() { return {"resources", {{"close", close}}}; }

}  // namespace murmelix::shell
