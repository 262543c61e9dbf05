#include "support/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace murmelix::support::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

// Guards the installed sinks and the named loggers made from them. Until sinks are installed
// there are none, and every line is dropped.
struct Loggers {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum min_level = spdlog::level::info;
    // The transparent std::less<> lets find() take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target;
};

Loggers& loggers() {
    static Loggers* state = new Loggers;  // lives to the very end: threads may log while exiting
    return *state;
}

// The caller gets shared ownership, so a logger stays usable even if install_sinks() clears the
// map meanwhile.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    auto& state = loggers();
    std::lock_guard lock(state.mutex);
    if (state.sinks.empty()) return nullptr;
    auto found = state.by_target.find(target);
    if (found != state.by_target.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), state.sinks.begin(),
                                                   state.sinks.end());
    logger->set_level(state.min_level);
    logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%^%l%$] %v");
    // Trace is the lowest level, so each line passed on is flushed at once, at the cost of a flush
    // per line.
    logger->flush_on(spdlog::level::trace);
    state.by_target.emplace(std::string(target), logger);
    return logger;
}

}  // namespace

// The message goes in as an argument to "{}", so braces in it, as in "{x}", are printed as they
// stand.
void write(std::string_view target, Level level, std::string_view message) {
    if (auto logger = logger_for(target)) logger->log(to_spdlog(level), "{}", message);
}

void install_sinks(const std::filesystem::path& directory, std::string_view file_name,
                   std::size_t max_bytes, std::size_t keep_files, Level min_level) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (directory / std::string(file_name)).string(), max_bytes, keep_files));
    } catch (const std::exception& e) {
        // Logging still reaches standard output; say once why the file is missing.
        std::fprintf(stderr, "log file unavailable: %s\n", e.what());
    }
    // The sinks are built before locking, so opening the file doesn't hold up threads that log.
    auto& state = loggers();
    std::lock_guard lock(state.mutex);
    state.sinks = std::move(sinks);
    state.min_level = to_spdlog(min_level);
    // Cached loggers keep the old sinks and level; clearing them makes the next write build new
    // ones.
    state.by_target.clear();
}

}  // namespace murmelix::support::log
