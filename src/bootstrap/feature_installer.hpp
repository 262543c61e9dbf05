// The optional-feature installer: pip runs into the interpreter of find_python for the five
// package features (with the PyTorch prerequisite of three of them; a shipped runtime the user
// cannot write to gets the per-user feature environment over it), and the download and
// unpack of the llama.cpp server. One run per accepted install request, on a plain thread of
// its own; it reports only through the ml-feature-* events, the markers in the application data
// directory, FEATURES (always false again when it ends) and the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace murmelix::bootstrap {

// PyTorch's wheel index; the CUDA 12.8 and CPU indexes are <base>/whl/cu128 and <base>/whl/cpu.
inline constexpr std::string_view torch_index_base = "https://download.pytorch.org";
// Where the llama.cpp project publishes its release assets.
inline constexpr std::string_view llama_release_base =
    "https://github.com/ggml-org/llama.cpp/releases/download";
inline constexpr std::string_view kLlamaTag = "b10078";

// What the llama.cpp server's unpack may write at most.
inline constexpr std::uint64_t kLlamaUnpackLimit = std::uint64_t{4} << 30;  // 4 GiB

struct FeatureSettings {
    std::string torch_index_base;
    std::string llama_release_base;
    std::uint64_t llama_unpack_limit = kLlamaUnpackLimit;
};

FeatureSettings builtin_feature_settings();

// <llama_release_base>/b10078/llama-b10078-bin-ubuntu-x64.tar.gz
std::string llama_server_url(std::string_view release_base);

// What install_ml_feature hands to the installer.
struct FeatureJob {
    shell::AppPtr app;
    std::string name;
    std::filesystem::path data_dir;     // the application data directory
    std::filesystem::path backend_dir;  // <resource dir>/backend
    std::filesystem::path log_path;     // <app data>/backend.log, where pip's standard error goes
    std::string requirements;           // file name in backend_dir; empty for llama-server
    std::string label;
};

// Runs the installation to its end on the calling thread.
void ml_feature_worker(const FeatureJob& job, const FeatureSettings& settings);

// Removes what a llama.cpp server install cut short left in the application data directory
// (its archive and work directory). At start, before any install can run.
void remove_interrupted_install(const std::filesystem::path& data_dir);

}  // namespace murmelix::bootstrap
