/*
 * Runs the process-wide logger through its whole life in one test: calls before installation leave
 * no trace, later ones reach standard output and a file alike, and a flood of lines keeps the file
 * under its cap. The order is fixed, since nothing can be checked as "early" once the sinks exist.
 */
#include "support/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace log = murmelix::support::log;
using testing::HasSubstr;
using testing::Not;

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One test: the logger is process-wide and its sinks are installed once.
TEST(Log, NothingBeforeTheSinksThenLeveledLinesToStdoutAndACappedFile) {
    std::string pattern = (fs::temp_directory_path() / "murmelix-log-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer that can be changed.
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path logs = dir / "logs";

    testing::internal::CaptureStdout();
    log::info(log::kApp, "early line {}", 1);
    log::error(log::kBootstrap, "early error");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    log::install_sinks(logs, "murmelix.log", 40000, 0, log::Level::Info);
    testing::internal::CaptureStdout();
    log::info(log::kApp, "hello {}", "world");
    log::warn(log::kPaths, "careful");
    log::error(log::kBootstrap, "broken");
    log::debug(log::kApp, "too detailed");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string file = slurp(logs / "murmelix.log");
    for (const std::string& text : {out, file}) {
        EXPECT_THAT(text, HasSubstr("[app_lib][info] hello world"));
        EXPECT_THAT(text, HasSubstr("[app_lib::paths][warning] careful"));
        EXPECT_THAT(text, HasSubstr("[app_lib::bootstrap][error] broken"));
        EXPECT_THAT(text, Not(HasSubstr("early")));
        EXPECT_THAT(text, Not(HasSubstr("too detailed")));
    }

    testing::internal::CaptureStdout();
    const std::string filler(200, 'x');
    // At least 200 bytes a line make over 200,000 bytes, five times the cap of 40000.
    for (int i = 0; i < 1000; ++i) log::info(log::kApp, "line {} {}", i, filler);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_LE(fs::file_size(logs / "murmelix.log"), 40000u);
    // The cap must cost old lines, not the newest.
    EXPECT_THAT(slurp(logs / "murmelix.log"), HasSubstr("line 999 "));
    fs::remove_all(dir);
}

}  // namespace
