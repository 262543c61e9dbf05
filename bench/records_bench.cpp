// Reading and writing a long transcript: what every transcription answer and diarization
// argument costs. The document is the one bench/transcript_document.py writes, named by
// MURMELIX_BENCH_TRANSCRIPT (scripts/bench times Python's json module on the same file);
// without it a generated transcript of the same size stands in.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "jobs/records.hpp"
#include "support/json/document.hpp"
#include "support/json/json.hpp"
#include "support/json/reader.hpp"
#include "support/text.hpp"

namespace {

using namespace murmelix::jobs;

// Both benchmarks start from one JSON text, which document() produces on first use and keeps for
// the rest of the process, so file access and generation stay outside the timed loops.
// WriteTranscript parses that text once before its loop and times the serializer alone. The
// generated transcript holds each word twice, in the flat list and in segments of twenty; 20000
// words give 1000 full segments, while a remainder below twenty would appear in the flat list
// only.
TranscriptionResult generated(std::size_t words) {
    TranscriptionResult result;
    result.language = "en";
    Segment segment;
    for (std::size_t i = 0; i < words; ++i) {
        Word w{fmt::format(" word{}", i % 97), i * 0.37, i * 0.37 + 0.29, 0.9321, std::nullopt};
        result.words.push_back(w);
        segment.words.push_back(w);
        if (segment.words.size() == 20) {
            segment.id = result.segments.size();
            segment.start = segment.words.front().start;
            segment.end = segment.words.back().end;
            segment.text = "twenty words of text";
            result.segments.push_back(std::move(segment));
            // The moved-from segment is replaced so that the count to twenty starts from an empty
            // word list.
            segment = Segment{};
        }
    }
    return result;
}

const std::string& document() {
    // If the file cannot be read, the exception leaves the static uninitialised, and the next call
    // tries again.
    static const std::string text = [] {
        const char* path = std::getenv("MURMELIX_BENCH_TRANSCRIPT");
        if (!path || !*path) return write_transcription_result(generated(20000));
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error(fmt::format("cannot read {}", path));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return text;
}

void ReadTranscript(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        auto read = read_transcription_result(text);
        if (!read) state.SkipWithError(read.error().c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadTranscript)->Unit(benchmark::kMillisecond);

void WriteTranscript(benchmark::State& state) {
    const auto result = read_transcription_result(document());
    if (!result) {
        state.SkipWithError(result.error().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_transcription_result(*result);
        // Throughput counts the text written here, whose length may differ from that of the
        // document read.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteTranscript)->Unit(benchmark::kMillisecond);

// The transcript as the object argument of diarize_and_label: the payload checked and its
// members found, then the argument read by the record reader.
void ReadTranscriptArgument(benchmark::State& state) {
    const std::string sent = "{\"transcriptionResult\":" + document() + "}";
    for (auto _ : state) {
        std::string body = sent;
        auto payload = murmelix::support::json::Document::read(std::move(body));
        if (!payload) {
            state.SkipWithError(payload.error().text().c_str());
            break;
        }
        auto read = transcription_result_from_argument(*payload->find("transcriptionResult"));
        if (!read) state.SkipWithError(read.error().c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sent.size()));
}
BENCHMARK(ReadTranscriptArgument)->Unit(benchmark::kMillisecond);

// The document sent whole as one string, as the interface sends an autosave: escaping it is the
// answer's work, reading it back the argument's.
void EscapeDocumentString(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) {
        std::string out;
        murmelix::support::json::append_string(out, text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(EscapeDocumentString)->Unit(benchmark::kMillisecond);

void ReadDocumentString(benchmark::State& state) {
    std::string sent;
    murmelix::support::json::append_string(sent, document());
    for (auto _ : state) {
        auto read = murmelix::support::json::Reader::document(sent);
        if (!read) state.SkipWithError(read.error().text().c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sent.size()));
}
BENCHMARK(ReadDocumentString)->Unit(benchmark::kMillisecond);

void CheckDocumentUtf8(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(murmelix::support::is_valid_utf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CheckDocumentUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
