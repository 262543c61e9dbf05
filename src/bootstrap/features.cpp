/*
 * Joins a fixed table of optional features with two kinds of state: in-memory installing flags and
 * marker files on disk. Writers change a flag under the lock, while feature_status_map copies the
 * flags and then looks for the marker of each table row. A flag says nothing about the marker, so
 * a feature can be installed and installing at once.
 */
#include "bootstrap/features.hpp"

#include <fmt/format.h>

#include <array>

#include "paths/paths.hpp"

namespace murmelix::bootstrap {

namespace {

// The first column is both the key of the flag map and the middle of the marker file name, so
// renaming a row makes its existing marker go unseen.
constexpr std::array<MlFeature, 6> kCatalog{{
    {"torch", "requirements-torch.txt", "AI engine (PyTorch)", "~800 MB"},
    {"whisperx", "requirements-whisperx.txt", "AI transcription & diarization", "~500 MB"},
    {"kokoro", "requirements-kokoro.txt", "Lightweight TTS (Kokoro-82M)", "~50 MB"},
    {"omnivoice", "requirements-omnivoice.txt", "Voice cloning (OmniVoice)", "~300 MB"},
    {"deepfilter", "requirements-df.txt", "Noise reduction (DeepFilterNet)", "~50 MB"},
    {"llama-server", "", "Local LLM server (llama.cpp)", "~16 MB"},
}};

std::mutex& features_mutex() {
    static std::mutex mutex;
    return mutex;
}

FeatureFlags& feature_flags() {
    static FeatureFlags flags;
    return flags;
}

}  // namespace

std::span<const MlFeature> ml_feature_catalog() { return kCatalog; }

FeaturesLock::FeaturesLock() : lock_(features_mutex()), flags_(&feature_flags()) {}

void set_feature_flag(std::string_view name, bool installing) {
    auto features = lock_features();
    features->insert_or_assign(std::string(name), installing);
}

bool is_feature_installed(std::string_view name) {
    auto data_dir = paths::app_data_dir();
    if (!data_dir) return false;
    return paths::exists(*data_dir / fmt::format(".{}-complete", name));
}

std::map<std::string, FeatureStatus> feature_status_map() {
    FeatureFlags flags;
    {
        // This scope drops the lock before the marker checks, so slow file access does not hold up
        // threads that set flags.
        auto features = lock_features();
        flags = *features;
    }
    std::map<std::string, FeatureStatus> status;
    for (const auto& row : kCatalog) {
        auto it = flags.find(row.name);
        status[std::string(row.name)] = {is_feature_installed(row.name),
                                         it != flags.end() && it->second};
    }
    return status;
}

}  // namespace murmelix::bootstrap
