// Reading and writing a long transcript: what every transcription answer and diarization
// argument costs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "jobs/records.hpp"

namespace {

using namespace murmelix::jobs;

TranscriptionResult transcript(std::size_t words) {
    TranscriptionResult result;
    result.language = "en";
    Segment segment;
    for (std::size_t i = 0; i < words; ++i) {
        Word w{fmt::format("word{}", i), i * 0.5, i * 0.5 + 0.4, 0.93, std::nullopt};
        result.words.push_back(w);
        segment.words.push_back(w);
        if (segment.words.size() == 20) {
            segment.id = result.segments.size();
            segment.start = segment.words.front().start;
            segment.end = segment.words.back().end;
            segment.text = "twenty words of text";
            result.segments.push_back(std::move(segment));
            segment = Segment{};
        }
    }
    return result;
}

void ReadTranscript(benchmark::State& state) {
    const auto text = write_transcription_result(transcript(state.range(0)));
    for (auto _ : state) {
        auto read = read_transcription_result(text);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadTranscript)->Arg(1000)->Arg(20000);

void WriteTranscript(benchmark::State& state) {
    const auto result = transcript(state.range(0));
    for (auto _ : state) {
        auto text = write_transcription_result(result);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(WriteTranscript)->Arg(1000)->Arg(20000);

}  // namespace
