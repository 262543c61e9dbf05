// The Python command builder: which interpreter runs the backend's scripts and with which
// environment changes, plus the path of a script in the backend directory. Nothing is cached;
// each call reads the environment and the file system anew. Stateless; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/process.hpp"

namespace murmelix::backend {

// What the builder decides from; `python_command` gathers these from the path rules.
struct PythonCommandInputs {
    std::filesystem::path interpreter;
    std::filesystem::path resource_dir;
    std::optional<std::filesystem::path> data_home;  // XDG data home, when known
    std::optional<std::filesystem::path> ffmpeg;     // the ffmpeg executable, when found
    std::optional<std::string> path_env;             // the program's PATH as raw bytes, when set
};

// True when `path` lies inside `dir`, comparing whole components as written (no symbolic link
// followed, nothing made canonical): ".venv312/bin/python" is not inside ".venv".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

// True when the interpreter belongs to one of the program's own runtimes: a shipped one, the
// managed one or the per-user feature environment.
bool is_own_runtime(const PythonCommandInputs& inputs);

// Hands the application data directory (paths::app_data_dir) to a backend process in
// paths::kDataDirVariable; when it is unknown the variable is removed, so an inherited value
// does not stand in for it.
void pass_data_dir(support::process::Command& command,
                   const std::expected<std::filesystem::path, std::string>& data_dir);

// The command for `inputs`: program = interpreter, no arguments, PATH with the ffmpeg directory
// in front, PYTHONHOME/PYTHONPATH removed for interpreters that are not the program's own.
support::process::Command build_python_command(const PythonCommandInputs& inputs);

// `build_python_command` of the current environment and file system, with the application data
// directory passed on. Cannot fail.
support::process::Command python_command();

// <resource_dir>/backend/<name>
std::filesystem::path backend_script_path(std::string_view name);

}  // namespace murmelix::backend
