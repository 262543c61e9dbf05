/*
 * Turns the path rules and the current environment into a command that callers extend with a
 * script and its arguments. python_command gathers the inputs, build_python_command decides from
 * them alone, and pass_data_dir then adds the data directory. The decisions can thus be exercised
 * with made-up inputs.
 */
#include "backend/python_command.hpp"

#include <cstdlib>

#include "paths/paths.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace fs = std::filesystem;

bool lies_inside(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        // A trailing separator of `dir` shows up as an empty last component.
        if (d->empty() && std::next(d) == dir.end()) return true;
        // The end test must come before the dereference. A path shorter than `dir` is outside it;
        // one equal to `dir` counts as inside.
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

bool is_own_runtime(const PythonCommandInputs& inputs) {
    const fs::path& res = inputs.resource_dir;
    for (const auto& layout : paths::kShippedLayouts) {
        if (lies_inside(inputs.interpreter, res / layout.dir)) return true;
    }
    // With no data home, only the shipped layouts can match.
    if (!inputs.data_home) return false;
    const auto data_dir = *inputs.data_home / paths::kIdentifier;
    return lies_inside(inputs.interpreter, data_dir / "python") ||
           lies_inside(inputs.interpreter, data_dir / paths::kFeatureEnvDir);
}

void pass_data_dir(support::process::Command& command,
                   const std::expected<fs::path, std::string>& data_dir) {
    const std::string name(paths::kDataDirVariable);
    if (data_dir) {
        command.env_set.emplace_back(name, data_dir->native());
    } else {
        command.env_remove.push_back(name);
    }
}

support::process::Command build_python_command(const PythonCommandInputs& inputs) {
    support::process::Command command;
    command.program = inputs.interpreter.string();
    // If any part is missing, PATH is left out of the changes. Otherwise "/opt/f/ffmpeg" and
    // "/usr/bin" give "/opt/f:/usr/bin".
    if (inputs.ffmpeg && inputs.ffmpeg->has_parent_path() && inputs.path_env &&
        support::is_valid_utf8(*inputs.path_env)) {
        std::string dir = support::lossy_utf8(inputs.ffmpeg->parent_path().string());
        command.env_set.emplace_back("PATH", dir + ":" + *inputs.path_env);
    }
    if (!is_own_runtime(inputs)) {
        // Assigns the whole list, so pass_data_dir has to run afterwards or its removal would be
        // lost.
        command.env_remove = {"PYTHONHOME", "PYTHONPATH"};
    }
    return command;
}

support::process::Command python_command() {
    PythonCommandInputs inputs;
    inputs.interpreter = paths::find_python();
    inputs.resource_dir = paths::resource_dir();
    inputs.data_home = paths::xdg_data_home();
    inputs.ffmpeg = paths::find_ffmpeg();
    if (const char* path = std::getenv("PATH")) inputs.path_env = std::string(path);
    auto command = build_python_command(inputs);
    pass_data_dir(command, paths::app_data_dir());
    return command;
}

fs::path backend_script_path(std::string_view name) {
    return paths::resource_dir() / "backend" / name;
}

}  // namespace murmelix::backend
