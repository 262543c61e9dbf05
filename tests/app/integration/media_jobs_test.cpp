// Diarization, video information, the exports, audio cleaning and background removal through
// the command table, against recording stand-ins of their scripts: the arguments each script
// gets, the argument errors that start no script, and how the script's answer becomes the reply.
#include "fixtures/jobs/editing_calls.hpp"

namespace murmelix::testing {
namespace {

// Each test drives commands with JSON payloads and checks one or both ends of the script run.
// expect_args() goes through a table in which a case names either the argv the script must get or
// the error that comes back with no run; its last two arguments are what the script prints and the
// reply due for it. expect_answers() keeps the payload fixed and varies the script's output, exit
// status and error text instead. Payload variants are built by laying changes over a valid base,
// so a case differs from a good call only in what it names.
class MediaJobs : public EditingCalls {};

// Differs on purpose from the form the script gets: other member order, a whole number as "end",
// and an unknown member "x".
const json kTranscript = json::parse(
    R"({"language":"en","segments":[],"words":[{"word":"Hi","start":0.5,"end":1,"confidence":0.75,"x":[1]}]})");
// The same transcript as the command writes it: words, segments, language in that order, "end" as
// 1.0 and "x" gone. A payload passed through unchanged would not match this text.
const std::string kTranscriptText =
    R"({"words":[{"word":"Hi","start":0.5,"end":1.0,"confidence":0.75}],"segments":[],"language":"en"})";

TEST_F(MediaJobs, DiarizeAndLabelArguments) {
    const std::string cmd = "diarize_and_label";
    const json base = {{"transcriptionResult", kTranscript}, {"audioPath", "/media/a b.wav"}};
    // Builds the full argument list with the three optional values as text. All of them have a
    // place even when the payload leaves them out, because the script reads its arguments by
    // position.
    const auto argv = [&](std::string token, std::string speakers, std::string gpu) {
        return std::vector<std::string>{cmd,   kTranscriptText, "/media/a b.wav",
                                        token, speakers,        gpu};
    };
    // An optional value that is absent or null becomes the text "null", or "true" for useGpu,
    // while an empty token stays an empty argument. numSpeakers must be an integer from 0 to
    // 4294967295: 4294967296 and -1 are out of range, and 2.0 is refused although it is whole.
    // Cases with an empty argv expect the error and no script run.
    const std::vector<ArgCase> cases = {
        {"defaults", base, argv("null", "null", "true")},
        {"all null",
         with(base, {{"hfToken", nullptr}, {"numSpeakers", nullptr}, {"useGpu", nullptr}}),
         argv("null", "null", "true")},
        {"token", with(base, {{"hfToken", "hf_abc"}}), argv("hf_abc", "null", "true")},
        {"empty token", with(base, {{"hfToken", ""}}), argv("", "null", "true")},
        {"zero speakers", with(base, {{"numSpeakers", 0}}), argv("null", "0", "true")},
        {"most speakers", with(base, {{"numSpeakers", 4294967295u}}),
         argv("null", "4294967295", "true")},
        {"no gpu", with(base, {{"useGpu", false}}), argv("null", "null", "false")},
        {"gpu", with(base, {{"useGpu", true}, {"numSpeakers", 2}}), argv("null", "2", "true")},
        {"negative speakers",
         with(base, {{"numSpeakers", -1}}),
         {},
         arg_error(cmd, "numSpeakers", "invalid value: integer `-1`, expected u32")},
        {"fraction speakers",
         with(base, {{"numSpeakers", 2.5}}),
         {},
         arg_error(cmd, "numSpeakers", "invalid type: floating point `2.5`, expected u32")},
        {"whole float speakers",
         with(base, {{"numSpeakers", 2.0}}),
         {},
         arg_error(cmd, "numSpeakers", "invalid type: floating point `2.0`, expected u32")},
        {"too many speakers",
         with(base, {{"numSpeakers", 4294967296u}}),
         {},
         arg_error(cmd, "numSpeakers", "invalid value: integer `4294967296`, expected u32")},
        {"transcript without language",
         with(base,
              {{"transcriptionResult", {{"words", json::array()}, {"segments", json::array()}}}}),
         {},
         arg_error(cmd, "transcriptionResult", "missing field `language`")},
        {"transcript null",
         with(base, {{"transcriptionResult", nullptr}}),
         {},
         arg_error(cmd, "transcriptionResult",
                   "invalid type: null, expected struct TranscriptionResult")},
        {"no transcript", {{"audioPath", "/a.wav"}}, {}, missing(cmd, "transcriptionResult")},
        {"no audio", {{"transcriptionResult", kTranscript}}, {}, missing(cmd, "audioPath")},
        {"token not text",
         with(base, {{"hfToken", 5}}),
         {},
         arg_error(cmd, "hfToken", "invalid type: integer `5`, expected a string")},
        {"gpu not a flag",
         with(base, {{"useGpu", "yes"}}),
         {},
         arg_error(cmd, "useGpu", "invalid type: string \"yes\", expected a boolean")},
    };
    expect_args(cmd, "diarization.py", cases, "@value:1", kTranscriptText);
}

TEST_F(MediaJobs, DiarizeAndLabelAnswerIsTheTranscriptWrittenAnew) {
    const json payload = {{"transcriptionResult", kTranscript}, {"audioPath", "/a.wav"}};
    // The script's output is read into the record and written again, not forwarded. Times given as
    // 0 and 1 come back as 0.0 and 1.0 while the id stays 7, "n" and "extra" are dropped, a null
    // speaker disappears, and white space around the JSON does no harm. A missing member is
    // reported at the closing brace, here column 26 of 26. With exit status 1 the error text
    // becomes the reply and the printed "{}" is not used.
    expect_answers(
        "diarize_and_label", payload,
        {
            {" \n{\"segments\":[{\"id\":7,\"start\":0,\"end\":1,\"text\":\"Hi\",\"words\":[],"
             "\"speaker\":\"SPEAKER_00\",\"n\":{}}],"
             "\"language\":\"en\",\"words\":[{\"word\":\"Hi\",\"start\":0.5,\"end\":1,"
             "\"confidence\":1,\"speaker\":null}],\"extra\":true}\n",
             R"({"words":[{"word":"Hi","start":0.5,"end":1.0,"confidence":1.0}],"segments":[{"id":7,"start":0.0,"end":1.0,"text":"Hi","words":[],"speaker":"SPEAKER_00"}],"language":"en"})"},
            {"", failed("Failed to parse JSON: EOF while parsing a value at line 1 column 0")},
            {R"({"words":[],"segments":[]})",
             failed("Failed to parse JSON: missing field `language` at line 1 column 26")},
            {"{}", failed("Python script failed: no audio\n"), 1, "no audio\n"},
        });
}

TEST_F(MediaJobs, GetVideoInfoArguments) {
    const std::string cmd = "get_video_info";
    // An empty path is still a string and goes to the script; only a missing path or one of
    // another type stops the command.
    const std::vector<ArgCase> cases = {
        {"path", {{"inputPath", "/v/clip one.mp4"}}, {cmd, "/v/clip one.mp4"}},
        {"empty path", {{"inputPath", ""}}, {cmd, ""}},
        {"no path", json::object(), {}, missing(cmd, "inputPath")},
        {"null path",
         {{"inputPath", nullptr}},
         {},
         arg_error(cmd, "inputPath", "invalid type: null, expected a string")},
        {"number path",
         {{"inputPath", 5}},
         {},
         arg_error(cmd, "inputPath", "invalid type: integer `5`, expected a string")},
    };
    // Already in the member order and number form of the reply, so the same text can serve as the
    // script's output and as the expected answer.
    const std::string info =
        R"({"duration":12.5,"size":1000,"format":"mp4","width":1920,"height":1080,"codec":"h264","fps":30.0})";
    expect_args(cmd, "video_editor.py", cases, info, info);
}

TEST_F(MediaJobs, GetVideoInfoAnswerIsReadAsTheRecord) {
    // The one reply expected for both accepted shapes below: an object in any member order, and an
    // array of the seven values in this order. In both, fps arrives as 30 and leaves as 30.0.
    const std::string written =
        R"({"duration":12.5,"size":1000,"format":"mp4","width":1920,"height":1080,"codec":"h264","fps":30.0})";
    // This prefix marks output that could not be read, as opposed to "Python script failed" for a
    // run that ended with an error status.
    const auto parse_failed = [](const std::string& reason) {
        return failed("Failed to parse JSON: " + reason);
    };
    // The column tells where reading stopped. A wrong value is reported at its last character:
    // 1920.0 ends at column 50, and -1 at column 23. A missing member or a short array is reported
    // at the closing bracket, as with the six values that end at column 34. The width must be
    // written as an integer, so 1920.0 fails even though its value would fit.
    expect_answers(
        "get_video_info", {{"inputPath", "/v.mp4"}},
        {
            {R"({"fps":30,"codec":"h264","height":1080,"width":1920,"format":"mp4","size":1000,"duration":12.5,"bitrate":[1,{}]})",
             written},
            {R"([12.5,1000,"mp4",1920,1080,"h264",30])"
             "\n",
             written},
            {R"([12.5,1000,"mp4",1920,1080,"h264"])",
             parse_failed("invalid length 6, expected struct VideoInfo with 7 elements at line 1 "
                          "column 34")},
            {R"({"error":"no such file"})",
             parse_failed("missing field `duration` at line 1 column 24")},
            {R"({"duration":1,"size":1,"format":"m","width":1920.0,"height":1,"codec":"c","fps":1})",
             parse_failed(
                 "invalid type: floating point `1920.0`, expected u32 at line 1 column 50")},
            {R"({"duration":1,"size":-1,"format":"m","width":1,"height":1,"codec":"c","fps":1})",
             parse_failed("invalid value: integer `-1`, expected u64 at line 1 column 23")},
            {R"({"duration":1,"size":1,"format":"m","width":1,"height":1,"fps":1})",
             parse_failed("missing field `codec` at line 1 column 65")},
            {R"("probe failed")", parse_failed("invalid type: string \"probe failed\", expected "
                                               "struct VideoInfo at line 1 column 14")},
        });
}

TEST_F(MediaJobs, ExportArgumentsKeepStretchesThird) {
    // The stretches mix integers and fractions and have spaces after the commas, to show what the
    // command keeps of them and what it does not.
    const json base = json::parse(
        R"({"inputPath":"/in put.mp4","outputPath":"/out.mp4","keepSegments":[[0, 1.5], [3.25, 10]]})");
    const std::string printed = R"({"output_path":"/out.mp4"})";
    // Compact, but with 0 and 10 still integers: unlike the times of a transcript, these numbers
    // are not turned into floats.
    const std::string keep = "[[0,1.5],[3.25,10]]";
    {
        const std::string cmd = "export_stream_copy";
        // Only the third value after the sub-command varies in these cases; the two paths stay as
        // in the base, including the space in the input path.
        const auto kept = [&](const char* text) {
            return std::vector<std::string>{cmd, "/in put.mp4", "/out.mp4", text};
        };
        // keepSegments is passed on as whatever JSON it holds, so null, an object or a string
        // reach the script too, and only leaving it out is an error. Its text is written anew: 2e0
        // becomes 2.0, 1e2 becomes 100.0, and the escaped letter and slash come out as plain
        // UTF-8. Integers keep every digit up to 18446744073709551615, the largest unsigned 64-bit
        // value, which a double could not hold exactly.
        const std::vector<ArgCase> cases = {
            {"stretches", base, kept("[[0,1.5],[3.25,10]]")},
            {"empty list", with(base, json::parse(R"({"keepSegments":[]})")), kept("[]")},
            {"null", with(base, json::parse(R"({"keepSegments":null})")), kept("null")},
            {"floats stay floats", with(base, json::parse(R"({"keepSegments":[[1.0, 2e0]]})")),
             kept("[[1.0,2.0]]")},
            {"members sorted", with(base, json::parse(R"({"keepSegments":{"b": 1, "a": 2}})")),
             kept(R"({"a":2,"b":1})")},
            {"last duplicate wins", with(base, json::parse(R"({"keepSegments":{"a": 1, "a": 2}})")),
             kept(R"({"a":2})")},
            {"integers kept",
             with(base, json::parse(R"({"keepSegments":[-3, 18446744073709551615, 1e2]})")),
             kept("[-3,18446744073709551615,100.0]")},
            {"string", with(base, json::parse(R"({"keepSegments":"\u00e9\/x"})")),
             kept("\"\xC3\xA9/x\"")},
            {"no stretches",
             {{"inputPath", "a"}, {"outputPath", "b"}},
             {},
             missing(cmd, "keepSegments")},
            {"null output",
             with(base, {{"outputPath", nullptr}}),
             {},
             arg_error(cmd, "outputPath", "invalid type: null, expected a string")},
        };
        // The reply is the path alone as a JSON string, hence the quotes inside the expected text.
        expect_args(cmd, "video_editor.py", cases, printed, "\"/out.mp4\"");
    }
    {
        const std::string cmd = "export_reencode";
        const json full = with(base, {{"resolution", "720p"}, {"formatHint", "mp4"}});
        // Both texts are required here, so null is an error and not a default, while an empty text
        // is passed on in its place. The last case lacks resolution and formatHint alike, and the
        // error names resolution, the earlier of the two.
        const std::vector<ArgCase> cases = {
            {"all", full, {cmd, "/in put.mp4", "/out.mp4", keep, "720p", "mp4"}},
            {"empty texts",
             with(full, {{"resolution", ""}, {"formatHint", ""}}),
             {cmd, "/in put.mp4", "/out.mp4", keep, "", ""}},
            {"null resolution",
             with(full, {{"resolution", nullptr}}),
             {},
             arg_error(cmd, "resolution", "invalid type: null, expected a string")},
            {"number hint",
             with(full, {{"formatHint", 4}}),
             {},
             arg_error(cmd, "formatHint", "invalid type: integer `4`, expected a string")},
            {"no hint", base, {}, missing(cmd, "resolution")},
        };
        expect_args(cmd, "video_editor.py", cases, printed, "\"/out.mp4\"");
    }
    {
        const std::string cmd = "export_reencode_with_subs";
        const json full = with(
            base, {{"subtitlePath", "/s.srt"}, {"resolution", "original"}, {"formatHint", "webm"}});
        // The subtitle path goes between the stretches and the resolution. When several values are
        // missing, the first in argument order is named: with only the two paths given, that is
        // keepSegments, not subtitlePath.
        const std::vector<ArgCase> cases = {
            {"all", full, {cmd, "/in put.mp4", "/out.mp4", keep, "/s.srt", "original", "webm"}},
            {"empty subtitles",
             with(full, {{"subtitlePath", ""}}),
             {cmd, "/in put.mp4", "/out.mp4", keep, "", "original", "webm"}},
            {"no subtitles",
             with(base, {{"resolution", "original"}, {"formatHint", "webm"}}),
             {},
             missing(cmd, "subtitlePath")},
            {"keep before subtitles",
             {{"inputPath", "a"}, {"outputPath", "b"}},
             {},
             missing(cmd, "keepSegments")},
        };
        expect_args(cmd, "video_editor.py", cases, printed, "\"/out.mp4\"");
    }
}

TEST_F(MediaJobs, ExportAnswersTheOutputPathMember) {
    const json payload = json::parse(R"({"inputPath":"a","outputPath":"b","keepSegments":[]})");
    // Output that is valid JSON but has no text under "output_path" gives an empty string, not an
    // error, and so does a bare string, even one that looks like the path. Errors come only from
    // output that is not JSON or from a failed run. Exit status 3 does not appear in the message,
    // which carries the script's error text.
    expect_answers(
        "export_stream_copy", payload,
        {
            {R"({"output_path":"/o.mp4","ok":false})", "\"/o.mp4\""},
            {R"({"output_path":null})", "\"\""},
            {"{}", "\"\""},
            {R"("/o.mp4")", "\"\""},
            {"", failed("Failed to parse JSON: EOF while parsing a value at line 1 column 0")},
            {"{}", failed("Python script failed: ffmpeg: bad cut\n"), 3, "ffmpeg: bad cut\n"},
        });
}

// The output is compared with the input as a file: a path with "." steps or a link to the input
// is refused before any script runs; another file, existing or not, goes through.
TEST_F(MediaJobs, ExportsNeverWriteOverTheirInput) {
    TempDir dir;
    const auto input = (dir.path() / "talk.mp3").string();
    write_file(input, "sound");
    write_file(dir.path() / "old-cut.mp3", "an earlier cut");
    std::filesystem::create_symlink(input, dir.path() / "link.mp3");
    // Joining paths does not remove the "." step, so this spelling differs from the input as text
    // while naming the same file.
    const std::string dotted = (dir.path() / "." / "talk.mp3").string();
    const std::string linked = (dir.path() / "link.mp3").string();
    const std::string other = (dir.path() / "old-cut.mp3").string();
    const std::string fresh = (dir.path() / "new.mp3").string();
    // The message repeats the output path exactly as the caller gave it, so the dotted and linked
    // spellings must show up unresolved.
    const auto refused = [](const std::string& output) {
        return output + " is the recording being exported: choose another file to save to.";
    };
    // The other arguments each command requires. Without them the command would fail over a
    // missing argument and the check of the paths would not be seen.
    const std::vector<std::pair<std::string, json>> commands = {
        {"export_stream_copy", {{"keepSegments", json::array()}}},
        {"export_reencode",
         {{"keepSegments", json::array()}, {"resolution", "original"}, {"formatHint", "mp3"}}},
        {"export_reencode_with_subs",
         {{"keepSegments", json::array()},
          {"subtitlePath", "/s.ass"},
          {"resolution", "original"},
          {"formatHint", "mp3"}}},
        {"clean_audio", json::object()},
        {"remove_background_on_export", {{"replacement", "blur"}, {"replacementValue", "20"}}},
    };
    for (const auto& [command, rest] : commands) {
        // The same file under three names: its own path, one with a "." step and a symbolic link.
        // Comparing the texts would catch only the first.
        for (const auto& output : {input, dotted, linked}) {
            SCOPED_TRACE(command + " onto " + output);
            auto got = run(command, with(rest, {{"inputPath", input}, {"outputPath", output}}));
            EXPECT_EQ(shown(got.answer), shown(failed(refused(output))));
            EXPECT_FALSE(got.call) << "a script ran";
        }
        // One of these exists already and one does not, so a check that refused every existing
        // output would fail here.
        for (const auto& output : {other, fresh}) {
            SCOPED_TRACE(command + " onto " + output);
            auto got = run(command, with(rest, {{"inputPath", input}, {"outputPath", output}}),
                           R"({"output_path":")" + output + "\"}");
            EXPECT_TRUE(got.call) << "no script ran";
            EXPECT_EQ(shown(got.answer), shown(json(output).dump()));
        }
    }
    // Read after all five commands have gone through both loops, so a change made by any of them
    // would show.
    EXPECT_EQ(read_file(input), "sound");
}

TEST_F(MediaJobs, TreatmentArguments) {
    {
        const std::string cmd = "clean_audio";
        // Two empty paths are equal as text and yet must reach the script, so comparing strings
        // alone would wrongly refuse this case.
        const std::vector<ArgCase> cases = {
            {"paths",
             {{"inputPath", "/in.wav"}, {"outputPath", "/out clean.wav"}},
             {cmd, "/in.wav", "/out clean.wav"}},
            {"empty paths", {{"inputPath", ""}, {"outputPath", ""}}, {cmd, "", ""}},
            {"no output", {{"inputPath", "/in.wav"}}, {}, missing(cmd, "outputPath")},
            {"null input",
             {{"inputPath", nullptr}, {"outputPath", "/o"}},
             {},
             arg_error(cmd, "inputPath", "invalid type: null, expected a string")},
        };
        expect_args(cmd, "audio_cleaner.py", cases, R"({"output_path":"/out clean.wav"})",
                    "\"/out clean.wav\"");
    }
    {
        const std::string cmd = "remove_background_on_export";
        const json full = {{"inputPath", "/in.mp4"},
                           {"outputPath", "/out.mp4"},
                           {"replacement", "color"},
                           {"replacementValue", "#00ff00"}};
        // The value is text whatever the replacement is, so the number 5 is refused and not turned
        // into "5". An empty value keeps its place as the last argument.
        const std::vector<ArgCase> cases = {
            {"in order", full, {cmd, "/in.mp4", "/out.mp4", "color", "#00ff00"}},
            {"empty value",
             with(full, {{"replacementValue", ""}}),
             {cmd, "/in.mp4", "/out.mp4", "color", ""}},
            {"no value",
             {{"inputPath", "a"}, {"outputPath", "b"}, {"replacement", "blur"}},
             {},
             missing(cmd, "replacementValue")},
            {"number value",
             with(full, {{"replacementValue", 5}}),
             {},
             arg_error(cmd, "replacementValue", "invalid type: integer `5`, expected a string")},
        };
        expect_args(cmd, "background_removal.py", cases, R"({"output_path":"/out.mp4"})",
                    "\"/out.mp4\"");
        // As with the exports, a missing path or one that is not text, such as 7, makes the reply
        // an empty string.
        expect_answers(cmd, full,
                       {{R"({"path":"/out.mp4"})", "\"\""}, {R"({"output_path":7})", "\"\""}});
    }
}

TEST_F(MediaJobs, AvailabilityIsTheScriptsFlagAndAFailureStaysAnError) {
    // The command's name and the script's sub-command are kept apart because they differ for
    // background removal, where the script knows the check as "is_available".
    const struct {
        const char* command;
        const char* script;
        const char* sub_command;
    } commands[] = {
        {"is_deepfilter_available", "audio_cleaner.py", "is_deepfilter_available"},
        {"is_background_removal_available", "background_removal.py", "is_available"},
    };
    for (const auto& c : commands) {
        // These commands take no arguments: a payload with an unknown member neither fails nor
        // adds anything to argv.
        expect_args(c.command, c.script,
                    {{"no arguments", json::object(), {c.sub_command}},
                     {"any payload", {{"x", 1}}, {c.sub_command}}},
                    R"({"available":true,"method":"keying"})", "true");
        // Only the JSON value true counts as available. "yes", 1, a missing member and an array
        // around true all give false, with no error. A failed run or unreadable output stays an
        // error, so the caller can tell "not available" from "could not find out".
        expect_answers(
            c.command, json::object(),
            {
                {R"({"available":"yes"})", "false"},
                {R"({"available":1})", "false"},
                {"{}", "false"},
                {"[true]", "false"},
                {"{}", failed("Python script failed: no model\n"), 1, "no model\n"},
                {"maybe", failed("Failed to parse JSON: expected value at line 1 column 1")},
            });
    }
}

}  // namespace
}  // namespace murmelix::testing
