// The access check that every page call passes before it is dispatched.
#include <benchmark/benchmark.h>

#include "config/app_context.hpp"

namespace {

using namespace murmelix::config;

const PermissionAuthority& authority() {
    static const auto context = build_app_context({});
    return context->authority;
}

void CheckGrantedOperation(benchmark::State& state) {
    const AccessRequest request{"plugin:window|is_maximized", "main", "main", "http://localhost:5175"};
    for (auto _ : state) {
        auto granted = authority().check(request);
        benchmark::DoNotOptimize(granted);
    }
}
BENCHMARK(CheckGrantedOperation);

void CheckApplicationCommand(benchmark::State& state) {
    const AccessRequest request{"transcribe_audio", "main", "main", "http://127.0.0.1:8001"};
    for (auto _ : state) {
        auto granted = authority().check(request);
        benchmark::DoNotOptimize(granted);
    }
}
BENCHMARK(CheckApplicationCommand);

void CheckRefusedOperation(benchmark::State& state) {
    const AccessRequest request{"plugin:window|set_title", "main", "main", "https://example.com"};
    for (auto _ : state) {
        auto refused = authority().check(request);
        benchmark::DoNotOptimize(refused);
    }
}
BENCHMARK(CheckRefusedOperation);

}  // namespace
