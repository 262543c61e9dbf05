// The access check that every page call passes before it is dispatched.
#include <benchmark/benchmark.h>

#include "config/app_context.hpp"

namespace {

using namespace murmelix::config;

const PermissionAuthority& authority() {
    static const auto context = build_app_context({}, RunMode::Development);
    return context->authority;
}

void Check(benchmark::State& state, AccessRequest request) {
    for (auto _ : state) {
        auto answer = authority().check(request);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK_CAPTURE(Check, GrantedOperation,
                  AccessRequest{"plugin:window|is_maximized", "main", "main",
                                "http://localhost:5175"});
// The longest grant list: three copies of the triple, one of them scoped.
BENCHMARK_CAPTURE(Check, LongestGrantList,
                  AccessRequest{"plugin:fs|read_text_file", "main", "main",
                                "http://localhost:8001"});
BENCHMARK_CAPTURE(Check, ApplicationCommand,
                  AccessRequest{"transcribe_audio", "main", "main", "http://127.0.0.1:8001"});
BENCHMARK_CAPTURE(Check, RefusedOperation,
                  AccessRequest{"plugin:window|set_title", "main", "main", "https://example.com"});

}  // namespace
