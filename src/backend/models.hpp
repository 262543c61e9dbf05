// The model commands' bodies: faster-whisper speech models in the Hugging Face hub cache and
// language-model files (.gguf) in <app data>/models, their sizes, their deletion (only where
// models live) and their download through the backend's download_model.py. Stateless; any
// thread (list and delete run on the main thread, the download on the blocking pool).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::backend {

inline constexpr std::string_view kSpeechModelPrefix = "models--Systran--faster-whisper-";

struct ModelInfo {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
    std::string kind;  // "whisper" or "llm"
};

// An entry name of the hub cache that is a speech model: at least 32 bytes, starting with the
// prefix.
bool is_speech_model_name(std::string_view name);
// A name whose extension is exactly "gguf" (a dot that is not the first character, then "gguf").
bool is_language_model_name(std::string_view name);

// <app data>/models
std::expected<std::filesystem::path, std::string> language_model_dir();

// {"name","path","size_bytes","kind"} in that order, as a JSON array.
std::string write_models(const std::vector<ModelInfo>& models);

// <HF_HOME>/hub, else <XDG cache home>/huggingface/hub (paths::xdg_dir), else the relative
// .cache/huggingface/hub when no home is known.
std::filesystem::path hub_cache_dir();

// The lengths of every file under `dir`, links followed; a directory already on the walk's
// path is not entered again, so link cycles end. 0 when `dir` cannot be read.
std::uint64_t dir_size(const std::filesystem::path& dir);

// The speech models, then the language models, each in directory order. The error:
// "No app data directory: {}".
std::expected<std::vector<ModelInfo>, std::string> list_models();

// Removes a model that list_models could list, named by its path; anything else is refused.
std::expected<void, std::string> delete_model(const std::filesystem::path& path);

// Runs download_model.py for `model_name`: "Model '{}' ready at {}".
std::expected<std::string, std::string> ensure_model(const std::string& model_name);

}  // namespace murmelix::backend
