// AI completion and the listing of an Ollama server's models through ai_provider.py. The API key
// reaches only the completion's child, in AI_API_KEY, never its command line. Stateless; runs on
// the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace murmelix::jobs {

inline constexpr double kDefaultTemperature = 0.3;
inline constexpr std::string_view kDefaultOllamaUrl = "http://localhost:11434";

struct CompletionRequest {
    std::string prompt;
    std::string provider;
    std::optional<std::string> model;
    std::optional<std::string> api_key;  // absent: the child inherits whatever AI_API_KEY we have
    std::optional<std::string> base_url;
    std::optional<std::string> system_prompt;
    double temperature = kDefaultTemperature;
};

// The "response" member of the script's answer as a JSON string.
shell::Answer ai_complete(const CompletionRequest& request);
// The string members of the answer's "models" array, as a JSON array.
shell::Answer list_ollama_models(const std::string& base_url);

}  // namespace murmelix::jobs
