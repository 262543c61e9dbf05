// The shape of a shell plugin: a name and a table of operations. An operation answers its call
// exactly once, at once or later from any thread. Tables are built once at start; operations
// are called on the main thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "permissions/authority.hpp"

namespace murmelix::shell {

class ShellRuntime;

using Reply = std::function<void(Answer)>;

struct PluginCall {
    std::string command;    // as the page sent it, "plugin:<name>|<operation>"
    std::string operation;  // the part after "|"
    Payload payload;
    std::string window_label;
    std::string origin;
    Reply reply;
    // The grants that allowed the call, in list order; plugins with scopes read their ids.
    std::vector<const config::CommandGrant*> grants;
};

using Operation = void (*)(ShellRuntime& shell, PluginCall& call);

struct Plugin {
    std::string name;
    std::map<std::string, Operation, std::less<>> operations;
};

// Plugins that the application registers (the core plugins are part of the shell).
Plugin dialog_plugin();
Plugin fs_plugin();
Plugin updater_plugin();
Plugin log_plugin();

}  // namespace murmelix::shell
