// The editor in the real window under `xvfb-run -a`, on the real backend service and scripts,
// driven through the page by clicks and key presses (tests/fixtures/e2e/editor/driver.js):
// open the demo recording, transcribe it with the offline engine, strike out two words, undo
// and redo, export SRT captions and a stream-copied cut, then a burst of undo, redo and undo.
// The program is killed as soon as that burst's save has landed; the autosave and the project
// file name the transcript's own file instead of holding it. Started again, the autosaved edit
// is found and restored from that file, and a file dropped on the window is opened (the drop
// event the window sends). A screenshot of each main screen is
// kept under <build>/artefacts/editor-window/.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;
namespace process = support::process;

const fs::path kSource = MURMELIX_SOURCE_DIR;

class EditorWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The killed program's processes become ours to reap, so that none lingers as a zombie
        // whose id the next start's single-instance check would still find running.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The interface's origin is granted the shell's operations only on the standard port.
        port_ = 8001;
        shots_ = fs::path(MURMELIX_BUILD_DIR) / "artefacts" / "editor-window";
        fs::remove_all(shots_);
        fs::create_directories(shots_);
        fs::create_directories(out());
        const fs::path dist = MURMELIX_INTERFACE_DIST;
        ASSERT_TRUE(fs::exists(dist / "index.html"))
            << "this build has no interface: configure with -DMURMELIX_INTERFACE=ON";
        // The real backend directory, with the test's service module in front of the real one.
        const auto backend = resources() / "backend";
        link_entries(kSource / "resources" / "backend", backend);
        fs::rename(backend / "main.py", backend / "service_main.py");
        fs::create_symlink(fixtures() / "main.py", backend / "main.py");
        fs::rename(backend / "transcribe.py", backend / "transcribe_real.py");
        fs::create_symlink(fixtures() / "transcribe.py", backend / "transcribe.py");
        fs::create_directories(resources() / "frontend");
        fs::create_symlink(dist, resources() / "frontend" / "dist");
        const auto python = resources() / ".venv" / "bin" / "python3";
        fs::create_directories(python.parent_path());
        fs::create_symlink(MURMELIX_SYSTEM_PYTHON, python);
        write_file(resources() / ".venv" / ".setup-complete", "");
    }

    static fs::path fixtures() { return fs::path(MURMELIX_FIXTURES_DIR) / "e2e" / "editor"; }
    fs::path resources() const { return root_ / "resources"; }
    fs::path out() const { return root_ / "out"; }
    fs::path data_dir() const { return root_ / "data" / "com.murmelix.app"; }
    fs::path argv_log() const { return root_ / "transcribe-argv.jsonl"; }

    // The command lines transcribe.py was run with, in order.
    std::vector<json> transcriptions() const {
        std::vector<json> runs;
        std::istringstream in(read_file(argv_log()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) runs.push_back(json::parse(line));
        return runs;
    }

    // Runs the program until its page has posted the phase's report, then kills it whole, as a
    // crash or a power cut would end it. Answers the report (empty when none came).
    json run_phase(const std::string& phase) {
        const auto report = root_ / (phase + ".json");
        process::Command program;
        program.program = "setsid";  // a session of its own: one kill ends every process of it
        program.args = {"xvfb-run", "-a", "-s", "-screen 0 1400x900x24", MURMELIX_BINARY};
        program.env_set = {{"HOME", (root_ / "home").string()},
                           {"XDG_DATA_HOME", (root_ / "data").string()},
                           {"XDG_CACHE_HOME", (root_ / "cache").string()},
                           {"XDG_CONFIG_HOME", (root_ / "config").string()},
                           {"MURMELIX_RESOURCE_DIR", resources().string()},
                           {"MURMELIX_PORT", std::to_string(port_)},
                           {"PATH", "/usr/bin:/bin"},
                           {"PYTHONDONTWRITEBYTECODE", "1"},
                           {"NO_AT_BRIDGE", "1"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()},
                           {"E2E_DRIVER", (fixtures() / "driver.js").string()},
                           {"E2E_CONFIG", json({{"phase", phase},
                                                {"out", out().string()},
                                                {"projects", (data_dir() / "Projects").string()}})
                                              .dump()},
                           {"E2E_REPORT", report.string()},
                           {"E2E_ARGV_LOG", argv_log().string()},
                           {"E2E_SHOTS", shots_.string()}};
        program.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "MURMELIX_DEV", "PYTHONPATH",
                              "PYTHONHOME"};
        program.in.kind = process::Stdio::Null;
        program.out.kind = process::Stdio::File;
        program.out.file = root_ / (phase + "-stdout.txt");
        program.err.kind = process::Stdio::File;
        program.err.file = root_ / (phase + "-stderr.txt");
        auto child = process::spawn(program);
        if (!child) {
            ADD_FAILURE() << child.error();
            return {};
        }
        bool ended = false;
        for (int i = 0; i < 2400 && !fs::exists(report) && !ended; ++i) {
            auto state = child->try_wait();
            ended = state && *state;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-child->pid(), SIGKILL);
        (void)child->wait();
        for (int i = 0; i < 100; ++i) {
            const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
            if (reaped < 0) break;  // no children left
            if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        backend::kill_stale_backend(static_cast<std::uint16_t>(port_));
        const auto text = read_file(report);
        if (text.empty()) {
            ADD_FAILURE() << "the page posted no report in phase " << phase << "\n"
                          << read_file(root_ / (phase + "-stderr.txt")) << "\n"
                          << read_file(data_dir() / "backend.log");
            return {};
        }
        return json::parse(text, nullptr, false);
    }

    static double duration_of(const fs::path& media) {
        process::Command probe;
        probe.program = "ffprobe";
        probe.args = {"-v",  "error",   "-show_entries", "format=duration",
                      "-of", "csv=p=0", media.string()};
        probe.out.kind = process::Stdio::Piped;
        probe.err.kind = process::Stdio::Null;
        auto answer = process::output(probe);
        return answer && answer->status.success() ? std::stod(answer->out) : -1;
    }

    // "0:01.9–0:02.3" -> {1.9, 2.3}: the word times the page shows on each word.
    static std::pair<double, double> word_times(const std::string& title) {
        const auto dash = title.find("–");
        auto seconds = [](const std::string& t) {
            const auto colon = t.find(':');
            return std::stod(t.substr(0, colon)) * 60 + std::stod(t.substr(colon + 1));
        };
        return {seconds(title.substr(0, dash)),
                seconds(title.substr(dash + std::string("–").size()))};
    }

    static std::vector<std::string> errors_of(const json& report) {
        return report.value("errors", json::array()).get<std::vector<std::string>>();
    }

    TempDir root_;
    int port_ = 0;
    fs::path shots_;
};

TEST_F(EditorWindow, OpenTranscribeStrikeOutExportAndRestoreAfterAKill) {
    const json edit = run_phase("edit");
    ASSERT_TRUE(edit.is_object());
    ASSERT_FALSE(edit.contains("failure")) << edit.dump(2);
    EXPECT_GT(edit["playerDuration"].get<double>(), 5.0)
        << "the player got the media through the backend";
    EXPECT_EQ(edit.value("playerControls", false), true) << "the player shows its controls";

    const auto words = edit["words"].get<std::vector<std::string>>();
    const auto deleted = edit["deleted"].get<std::vector<int>>();
    ASSERT_GE(words.size(), 4u) << edit.dump(2);
    ASSERT_EQ(deleted.size(), 2u) << edit.dump(2);
    EXPECT_EQ(edit["afterStrike"], edit["deleted"]);
    EXPECT_EQ(edit["afterUndo"], json::array({deleted[0]})) << "undo gave the last word back";

    // Captions: every kept word is there, the struck-out ones are not.
    const auto srt = read_file(out() / "demo.srt");
    EXPECT_EQ(errors_of(edit), std::vector<std::string>{}) << edit.dump(2);
    ASSERT_FALSE(srt.empty()) << edit.dump(2);
    EXPECT_NE(srt.find("-->"), std::string::npos) << srt;
    for (int i : deleted)
        EXPECT_EQ(srt.find(words[i]), std::string::npos) << words[i] << " in\n" << srt;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != std::size_t(deleted[0]) && i != std::size_t(deleted[1])) {
            EXPECT_NE(srt.find(words[i]), std::string::npos) << words[i] << " missing from\n"
                                                             << srt;
        }
    }
    // The cut is shorter by the struck-out words' duration (mp3 frames are 26 ms).
    const double original = duration_of(kSource / "resources" / "demo" / "demo-audio.mp3");
    const double cut = duration_of(out() / "demo-cut.mp3");
    double removed = 0;
    for (int i : deleted) {
        const auto [start, end] = word_times(edit["times"][i].get<std::string>());
        removed += end - start;
    }
    ASSERT_GT(cut, 0) << edit.dump(2);
    EXPECT_NEAR(original - cut, removed, 0.15) << "original " << original << " cut " << cut;

    // What the kill left: the burst's newest state, with the transcript by reference, written
    // once into one whole file beside the project file.
    EXPECT_EQ(edit["deletedAtKill"], json::array({deleted[0]})) << edit.dump(2);
    const auto autosave_text = read_file(data_dir() / "autosave.json");
    const json autosave = json::parse(autosave_text, nullptr, false);
    ASSERT_TRUE(autosave.is_object()) << autosave_text;
    EXPECT_EQ(autosave["version"], 2) << autosave_text;
    EXPECT_FALSE(autosave.contains("transcript")) << autosave_text;
    EXPECT_EQ(autosave["deleted"], edit["deletedAtKill"]) << autosave_text;
    const fs::path projects = data_dir() / "Projects";
    std::vector<fs::path> transcripts;
    std::vector<fs::path> project_files;
    for (const auto& entry : fs::directory_iterator(projects)) {
        const auto name = entry.path().filename().string();
        if (name.find(".transcript-") != std::string::npos) transcripts.push_back(entry.path());
        if (entry.path().extension() == ".murmelix") project_files.push_back(entry.path());
    }
    ASSERT_EQ(transcripts.size(), 1u) << "one transcript file, no temporary left";
    EXPECT_EQ(transcripts[0].extension(), ".json");
    EXPECT_EQ(autosave["transcriptFile"]["path"], transcripts[0].string()) << autosave_text;
    EXPECT_EQ(autosave["transcriptFile"]["words"], words.size()) << autosave_text;
    const json stored = json::parse(read_file(transcripts[0]), nullptr, false);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored["id"], autosave["transcriptFile"]["id"]);
    EXPECT_EQ(stored["transcript"]["words"].size(), words.size());
    ASSERT_EQ(project_files.size(), 1u);
    EXPECT_EQ(json::parse(read_file(project_files[0]), nullptr, false)["transcriptFile"],
              autosave["transcriptFile"]);

    fs::copy_file(kSource / "resources" / "demo" / "demo-audio.mp3", out() / "dropped.mp3",
                  fs::copy_options::overwrite_existing);
    // The recording is gone when the window starts and back before "Restore it" is pressed (the
    // page puts it back): the press asks for it again rather than failing as the first ask did.
    ASSERT_TRUE(fs::remove(autosave["mediaPath"].get<std::string>())) << autosave_text;
    const json reopened = run_phase("reopen");
    ASSERT_TRUE(reopened.is_object());
    ASSERT_FALSE(reopened.contains("failure")) << reopened.dump(2);
    EXPECT_EQ(reopened["words"], edit["words"]);
    EXPECT_EQ(reopened["deleted"], edit["deletedAtKill"]) << "the autosaved edit came back";
    EXPECT_EQ(reopened.value("restoredTitle", ""), "demo-audio.mp3 — Murmelix");
    EXPECT_EQ(errors_of(reopened), std::vector<std::string>{}) << reopened.dump(2);
    EXPECT_EQ(reopened.value("droppedTitle", ""), "dropped.mp3 — Murmelix")
        << "a dropped file is opened";
    // An uncaught error of the page lands in the interface's error log with its stack.
    const auto logged = read_file(data_dir() / "frontend-errors.log");
    EXPECT_NE(logged.find("uncaught probe of the end-to-end test"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\nStack: "), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Stack: (no stack)"), std::string::npos) << logged;

    // Started again on the dropped file's session, whose recording is in place.
    const json restored = run_phase("restore");
    ASSERT_TRUE(restored.is_object());
    ASSERT_FALSE(restored.contains("failure")) << restored.dump(2);
    EXPECT_EQ(restored.value("screenAfterPress", ""), "editor")
        << "restoring shows the editor within the press";
    EXPECT_EQ(errors_of(restored), std::vector<std::string>{}) << restored.dump(2);

    for (const char* screen :
         {"home", "editor", "edited", "export-captions", "export-media", "restore"}) {
        const auto shot = shots_ / fmt::format("{}.png", screen);
        EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0u, 1000u) << screen;
    }
}

// Two recordings edited one after the other: the demo, and a copy of it with five seconds of
// silence after the last word. Each keeps its own struck words and speaker names and gets them
// back when reopened from the recent list; the second transcription goes with the model and
// language chosen for it; the cut of the second keeps the silence at its end (the length is
// ffprobe's, not the last word's); captions of renamed speakers carry the names; an export onto
// an existing file asks first; an error shown over an open panel can be dismissed.
TEST_F(EditorWindow, EachRecordingKeepsItsOwnProjectAndExportsAskBeforeReplacing) {
    const auto second = out() / "second.mp3";
    {
        process::Command pad;
        pad.program = "ffmpeg";
        pad.args = {"-nostdin",
                    "-loglevel",
                    "error",
                    "-i",
                    (kSource / "resources" / "demo" / "demo-audio.mp3").string(),
                    "-af",
                    "apad=pad_dur=5",
                    "-c:a",
                    "libmp3lame",
                    second.string()};
        auto made = process::output(pad);
        ASSERT_TRUE(made && made->status.success());
    }
    // In the projects folder, where the window may look whether a file exists.
    const auto projects = data_dir() / "Projects";
    fs::create_directories(projects);
    write_file(projects / "existing.vtt", "an earlier file\n");
    const json seen = run_phase("projects");
    ASSERT_TRUE(seen.is_object());
    ASSERT_FALSE(seen.contains("failure")) << seen.dump(2);

    // Each reopened recording shows its own edit and names.
    EXPECT_EQ(seen["firstAgain"]["deleted"], seen["first"]["deleted"]) << seen.dump(2);
    EXPECT_EQ(seen["firstAgain"]["names"], json::array({"Ada"})) << seen.dump(2);
    EXPECT_EQ(seen["secondAgain"]["deleted"], seen["second"]["deleted"]) << seen.dump(2);
    EXPECT_EQ(seen["secondAgain"]["names"], json::array({"Bob"})) << seen.dump(2);
    EXPECT_NE(seen["first"]["deleted"], seen["second"]["deleted"]);
    EXPECT_TRUE(seen.value("secondStartedEmpty", false))
        << "the second file began with no transcript";
    EXPECT_EQ(seen["projectItems"].size(), 2u)
        << "both projects are in the projects folder: " << seen.dump(2);
    // One transcript file per recording: the demo's diarized transcript replaced its first one,
    // which went once nothing named it any more.
    std::map<std::string, int> transcript_files;
    for (const auto& entry : fs::directory_iterator(projects)) {
        const auto name = entry.path().filename().string();
        if (const auto at = name.find(".transcript-"); at != std::string::npos)
            ++transcript_files[name.substr(0, at)];
    }
    EXPECT_EQ(transcript_files.size(), 2u);
    for (const auto& [stem, count] : transcript_files) EXPECT_EQ(count, 1) << stem;

    // The choice shown is the choice sent, the second time too.
    const auto runs = transcriptions();
    ASSERT_EQ(runs.size(), 2u) << read_file(argv_log());
    auto has = [](const json& argv, const std::string& value) {
        return std::find(argv.begin(), argv.end(), json(value)) != argv.end();
    };
    EXPECT_TRUE(has(runs[0], "base")) << runs[0].dump();
    EXPECT_TRUE(has(runs[1], "tiny")) << runs[1].dump();
    EXPECT_FALSE(has(runs[1], "base")) << runs[1].dump();
    EXPECT_TRUE(has(runs[1], "en")) << runs[1].dump();
    EXPECT_FALSE(has(runs[0], "en")) << "the first run detected its language: " << runs[0].dump();

    // The replace question came, and after Replace the captions carry the speaker's name.
    EXPECT_NE(seen.value("askedToReplace", "").find("existing.vtt already exists"),
              std::string::npos)
        << seen.dump(2);
    EXPECT_FALSE(seen.value("askedForNewFile", true)) << "a new file is written without a question";
    const auto vtt = read_file(projects / "existing.vtt");
    EXPECT_NE(vtt.find("<v Bob>"), std::string::npos) << vtt;
    // The window replaced it through a sibling of its own, and left none behind.
    for (const auto& entry : fs::directory_iterator(projects))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    // A folder that is a plain file is named as such, before anything runs.
    EXPECT_NE(seen.value("folderError", "").find("existing.vtt is not a folder that exists"),
              std::string::npos)
        << seen.dump(2);
    // The recording itself is never a target.
    EXPECT_NE(seen.value("ownPathError", "").find("is the opened recording itself"),
              std::string::npos)
        << seen.dump(2);
    EXPECT_GT(fs::file_size(second), 10000u);

    // The cut with nothing struck out is as long as the recording, silence included.
    const double whole = duration_of(second);
    const double cut = duration_of(projects / "second-cut.mp3");
    EXPECT_NEAR(cut, whole, 0.15) << "cut " << cut << " of " << whole;
    EXPECT_NEAR(seen.value("keptShown", 0.0), whole, 0.15) << seen.dump(2);

    // The error shown over the open panel was dismissed there.
    EXPECT_TRUE(seen.value("errorOverPanelDismissed", false)) << seen.dump(2);
}

}  // namespace
