/*
 * Runs one optional-feature install to its end on the caller's thread: ml_feature_worker sends
 * llama-server to install_llama_server and other names to install_packages. The package route
 * finds the interpreter, installs PyTorch first where the feature needs it, then runs pip on the
 * requirements file, both through run_logged. Whichever step fails reports through
 * FeatureRun::fail and the run stops there, so it ends in one fail or one succeed, and both clear
 * the installing flag.
 */
#include "bootstrap/feature_installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bootstrap/feature_run.hpp"
#include "bootstrap/features.hpp"
#include "paths/paths.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/log.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
namespace log = support::log;
namespace process = support::process;
using support::json::Value;

namespace {

constexpr std::array<std::string_view, 3> kNeedTorch{"torch", "whisperx", "omnivoice"};

bool needs_torch(std::string_view name) {
    return std::find(kNeedTorch.begin(), kNeedTorch.end(), name) != kNeedTorch.end();
}

// CUDA is assumed only when nvidia-smi (looked up on PATH) starts and exits with 0.
bool cuda_present() {
    process::Command probe;
    probe.program = "nvidia-smi";
    probe.out.kind = process::Stdio::Null;
    probe.err.kind = process::Stdio::Null;
    auto result = process::output(probe);
    // `result` holds no value when the program could not be started, so a machine without
    // nvidia-smi falls to the CPU wheels.
    return result && result->status.success();
}

// PyTorch from its own wheel index; false once the failure was reported.
bool install_torch(const FeatureRun& run, const fs::path& python, const FeatureSettings& settings) {
    const auto& job = run.job();
    const auto index =
        fmt::format("{}/whl/{}", settings.torch_index_base, cuda_present() ? "cu128" : "cpu");
    const bool gpu = index.find("cu128") != std::string::npos;
    log::info(log::kBootstrap, "Installing torch ({} variant) for {}", gpu ? "GPU" : "CPU",
              job.name);
    // --index-url takes the place of pip's default index, which is how the CUDA or the CPU build
    // gets chosen. The 300 is pip's network timeout in seconds, not a limit on the whole install.
    auto status = run_logged(
        python,
        {"-m", "pip", "install", "--timeout", "300", "torch", "torchaudio", "--index-url", index},
        job.log_path);
    if (!status || !status->success()) {
        const auto reason =
            status ? fmt::format("pip exit code {}", status->text()) : status.error();
        run.fail(fmt::format("Torch install failed ({})", reason));
        return false;
    }
    // install_packages tests this marker: once torch is installed, a later whisperx run skips the
    // PyTorch step.
    run.mark("torch");
    return true;
}

void install_packages(const FeatureRun& run, const FeatureSettings& settings) {
    const auto& job = run.job();
    const auto python = feature_python(job);
    if (!python) {
        run.fail(fmt::format("{} install failed ({})", job.label, python.error()));
        return;
    }
    // The tests run left to right, so pip starts here only when the feature needs PyTorch and no
    // marker is there. install_torch has already reported its failure; a second fail would send a
    // second ml-feature-error.
    if (needs_torch(job.name) && !paths::exists(job.data_dir / ".torch-complete") &&
        !install_torch(run, *python, settings))
        return;
    const auto requirements = job.backend_dir / job.requirements;
    if (paths::exists(requirements)) {
        auto status = run_logged(*python,
                                 {"-m", "pip", "install", "--prefer-binary", "--timeout", "300",
                                  "-r", requirements.native()},
                                 job.log_path);
        if (!status || !status->success()) {
            // A pip that cannot start leaves the parentheses empty.
            run.fail(fmt::format("{} install failed ({})", job.label,
                                 status ? status->text() : std::string()));
            return;
        }
    }
    // The marker comes before succeed, so that a status query prompted by ml-feature-done already
    // finds the feature installed.
    run.mark(job.name);
    run.succeed(fmt::format("{} installed successfully", job.label));
}

}  // namespace

// pip's standard error goes straight into the log, appended; discarded when the log cannot be
// opened.
std::expected<process::ExitStatus, std::string> run_logged(const fs::path& python,
                                                           std::vector<std::string> args,
                                                           const fs::path& log_path) {
    process::Command command;
    command.program = python.native();
    command.args = std::move(args);
    command.out.kind = process::Stdio::Null;
    // Opened to create the file and to find out whether it can be written; the command is given
    // the path, not this descriptor.
    const support::io::Fd log(
        ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (log.is_open()) {
        command.err = {process::Stdio::File, log_path, true};
    } else {
        command.err.kind = process::Stdio::Null;
    }
    auto child = process::spawn(command);
    // Only a failed start or wait is an error here; a pip that ran and failed comes back as a
    // value, so callers test both.
    if (!child) return std::unexpected(child.error());
    return child->wait();
}

FeatureSettings builtin_feature_settings() {
    return {std::string(torch_index_base), std::string(llama_release_base)};
}

std::string llama_server_url(std::string_view release_base) {
    return fmt::format("{}/{}/llama-{}-bin-ubuntu-x64.tar.gz", release_base, kLlamaTag, kLlamaTag);
}

// Does not end the run by itself: callers must return right after it.
void FeatureRun::fail(const std::string& message) const {
    log::error(log::kBootstrap, "{}", message);
    job_.app->emit("ml-feature-error",
                   support::json::write(Value{{"feature", job_.name}, {"error", message}}));
    set_feature_flag(job_.name, false);
}

// The flag goes down before the event, so a listener that asks for the status on ml-feature-done
// no longer sees the feature as installing.
void FeatureRun::succeed(const std::string& line) const {
    set_feature_flag(job_.name, false);
    job_.app->emit("ml-feature-done", support::json::write(Value{{"feature", job_.name}}));
    log::info(log::kBootstrap, "{}", line);
}

void FeatureRun::progress(Value payload) const {
    payload["feature"] = job_.name;
    job_.app->emit("ml-feature-progress", support::json::write(payload));
}

void FeatureRun::mark(std::string_view name) const {
    (void)support::files::write_file(job_.data_dir / fmt::format(".{}-complete", name), "",
                                     O_TRUNC);
}

void ml_feature_worker(const FeatureJob& job, const FeatureSettings& settings) {
    // `run` keeps a reference to `job`, which must stay alive until this function returns.
    const FeatureRun run(job);
    if (job.name == "llama-server")
        install_llama_server(run, settings);
    else
        install_packages(run, settings);
}

}  // namespace murmelix::bootstrap
