// The progress-line grammar of the transcription script and the event payload it becomes.
#include "jobs/progress.hpp"

#include <gtest/gtest.h>

namespace murmelix::jobs {
namespace {

// The defaults let a refused row give just its line and false; the loop skips the remaining
// members for such rows.
struct LineCase {
    const char* line;
    bool progress;
    const char* stage = "";
    int percent = 0;
    const char* message = "";
};

TEST(ProgressLine, ParsesTheGrammar) {
    // The first two colons after the prefix end the stage and the percent, and the rest is the
    // message, so a:b:c keeps its colons. The percent has to fit 0 to 255 and is not capped at
    // 100: 255 passes, 256 does not. A plus sign and leading zeros are taken, a space or an empty
    // number is not. White space is trimmed at the two ends of the line, not around the parts.
    const LineCase cases[] = {
        {"progress:S:5:M", true, "S", 5, "M"},
        {"progress:S:5:a:b:c", true, "S", 5, "a:b:c"},
        {"progress:S:75", true, "S", 75, ""},
        {"progress:S:75:", true, "S", 75, ""},
        {"progress::0:M", true, "", 0, "M"},
        {"progress:S:+7:M", true, "S", 7, "M"},
        {"progress:S:007:M", true, "S", 7, "M"},
        {"progress:S:200:M", true, "S", 200, "M"},
        {"progress:S:255:M", true, "S", 255, "M"},
        {" \tprogress:S:5:M  \t", true, "S", 5, "M"},
        {"progress:S:5:M\r", true, "S", 5, "M"},
        {"\xE2\x80\x83progress:S:5:M\xC2\xA0", true, "S", 5, "M"},  // Unicode white space
        {"progress:S", false},
        {"progress:S: 5:M", false},
        {"progress:S:256:M", false},
        {"progress:S:-1:M", false},
        {"progress:S:5.5:M", false},
        {"progress:S::M", false},
        {"progress:S:+:M", false},
        {"progress:S:++5:M", false},
        {"progress:S:99999999999999999999:M", false},
        {"Progress:S:5:M", false},
        {"xprogress:S:5:M", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_progress_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.progress) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->stage, c.stage) << c.line;
        EXPECT_EQ(parsed->percent, c.percent) << c.line;
        EXPECT_EQ(parsed->message, c.message) << c.line;
    }
}

TEST(ProgressLine, WritesCompactPayloadInDeclaredOrder) {
    EXPECT_EQ(write_transcription_progress({"align", 75, "say \"hi\"\n"}),
              R"({"stage":"align","percent":75,"message":"say \"hi\"\n"})");
    // The message ends in a parenthesis followed by a quote, which would close a plain raw string
    // early, hence the delimiter j.
    EXPECT_EQ(
        write_transcription_progress(heartbeat_progress()),
        R"j({"stage":"transcribing","percent":0,"message":"Transcribing audio... (still working)"})j");
    EXPECT_EQ(write_transcription_progress(cancelled_progress()),
              R"({"stage":"cancelled","percent":0,"message":"Cancelled"})");
}

}  // namespace
}  // namespace murmelix::jobs
