/*
 * Turns each request into one run of the script with its arguments in a fixed order, and returns a
 * single named member of the script's answer.
 */
#include "jobs/ai.hpp"

#include "jobs/cli_values.hpp"
#include "jobs/script_run.hpp"

namespace murmelix::jobs {

namespace {

constexpr const char* kScript = "ai_provider.py";
// A long meeting's transcript makes a prompt too long for one argument.
constexpr std::size_t kPromptIndex = 1;
// Both indices count from 0 over the arguments built in ai_complete, sub-command included, so an
// argument inserted before one of them shifts it.
constexpr std::size_t kSystemPromptIndex = 5;

}  // namespace

shell::Answer ai_complete(const CompletionRequest& request) {
    ScriptRequest run{kScript,
                      {"complete", request.prompt, request.provider, cli::text(request.model),
                       cli::text(request.base_url), cli::text(request.system_prompt),
                       cli::real(request.temperature)},
                      {},
                      {kPromptIndex, kSystemPromptIndex}};
    if (request.api_key) run.extra_env.emplace_back("AI_API_KEY", *request.api_key);
    return answer_text_member(run, "response");
}

shell::Answer list_ollama_models(const std::string& base_url) {
    return answer_list_member({kScript, {"list_ollama_models", base_url}, {}}, "models");
}

}  // namespace murmelix::jobs
