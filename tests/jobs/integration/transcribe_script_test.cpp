// The real transcription script, run by Debian's interpreter on speech that espeak-ng makes
// here. faster-whisper is not installed on this machine, so these runs go through the
// pocketsphinx engine; chunks are 2 s long so a few seconds of speech make several of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Runs the transcription script as a child process and checks its exit status, its transcript on
// standard output and its progress lines on standard error. A child is started with both streams
// piped, drained until they close and then reaped, and a watcher may act on the error text while
// it runs. The generated speech, the measured bounds of its silent stretch and one cached
// uninterrupted run are shared across the suite, while a test keeps its state file in a directory
// of its own. The resume and merge tests kill a run partway and compare what the script rebuilds
// from the saved chunks with the cached run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The macro has to expand to a quoted string, since it is joined to the path by literal
// concatenation.
const std::string kScript = MURMELIX_SOURCE_DIR "/resources/backend/transcribe.py";
const std::string kChunkVariable = "MURMELIX_TRANSCRIBE_CHUNK_SECONDS";
// Has to agree with the "-t 3" given to ffmpeg in SetUpTestSuite, because gap_end is computed from
// it and not measured.
constexpr double kSilenceSeconds = 3.0;

// A default Ran counts as failed: the low seven bits of -1 are set, so WIFEXITED is false and
// exit_code() gives -1.
struct Ran {
    int status = -1;  // as from waitpid
    std::string out, err;
    bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // A child ended by a signal gives -1, so it cannot be mistaken for one that exited with 1 or
    // 2.
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// The holder owns the process and both read ends; finish() closes the descriptors and reaps the
// child.
struct Spawned {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts argv[0] (looked up on PATH) with stdin on /dev/null and both output streams piped.
Spawned start(const std::vector<std::string>& argv, const std::string& chunk_seconds = "2") {
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 puts on 1
    // and 2 do not carry the flag, so those stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // An inherited chunk length is dropped so that the value appended below is the one entry
        // of that name. The "=" in the prefix keeps variables whose names merely begin the same
        // way.
        if (std::string_view(*e).starts_with(kChunkVariable + "=")) continue;
        env_text.emplace_back(*e);
    }
    env_text.push_back(kChunkVariable + "=" + chunk_seconds);
    // These arrays point into the strings of env_text and argv_copy, so pointers are taken once
    // those vectors are complete. A later push_back could reallocate them and leave the pointers
    // dangling.
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The spawn call takes pointers to non-const characters, which the const argument list cannot
    // give.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    Spawned child;
    // The error comes back as the return value, not through errno.
    int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends: while one stays open here, read() in finish()
    // would not report end of file and the loop there would not end.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        // No Spawned is returned on this path, so nobody else could close the read ends.
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Reads both streams until both end; `until` is asked after each stderr read and may act.
template <typename Watch>
Ran finish(Spawned child, Watch until) {
    Ran ran;
    // Both pipes are polled together because a child blocks once a pipe is full. Draining one to
    // its end first could leave parent and child waiting for each other.
    std::vector<pollfd> fds{{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (auto& p : fds) {
            // A writer that closes with nothing left to read may raise POLLHUP without POLLIN, so
            // the hang-up has to lead to a read as well; that read returns 0 and retires the
            // stream.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            // End of file and a read error are handled alike: the stream is finished.
            if (n <= 0) {
                close(p.fd);
                // poll() skips negative descriptors, so the entry can stay in the vector while the
                // other stream is still read.
                p.fd = -1;
                --open_streams;
                continue;
            }
            (p.fd == child.out ? ran.out : ran.err).append(buffer, static_cast<size_t>(n));
            // The watcher gets the whole error text so far, not the latest piece, so a phrase
            // split between two reads is still found.
            if (p.fd == child.err) until(child.pid, ran.err);
        }
    }
    // Reaping comes after the draining. A child that closed its streams but still runs is waited
    // for here.
    waitpid(child.pid, &ran.status, 0);
    return ran;
}

// The watcher does nothing, so the call lasts until the child has closed both streams and exited.
Ran run(const std::vector<std::string>& argv, const std::string& chunk_seconds = "2") {
    return finish(start(argv, chunk_seconds), [](pid_t, const std::string&) {});
}

std::vector<std::string> script(std::vector<std::string> args) {
    // The interpreter and script path go in front, so {"--resume", p} becomes {python,
    // transcribe.py, "--resume", p}.
    args.insert(args.begin(), {MURMELIX_SYSTEM_PYTHON, kScript});
    return args;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, so "a\nb\n" gives two entries. A blank line in the
    // middle is kept as an empty string, which the progress grammar then rejects.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened reads as the empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text) {
    // Replaces earlier content. The temporary stream is flushed and closed at the end of the
    // statement, so a child started next sees the full text.
    std::ofstream(path, std::ios::binary) << text;
}

double duration_of(const fs::path& media) {
    // These options reduce the output to a bare number of seconds and a newline, where stod stops
    // reading.
    Ran probe = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", media.string()});
    EXPECT_TRUE(probe.succeeded()) << probe.err;
    return std::stod(probe.out);
}

// Static members hold what is costly to make and the same for the whole suite; the paths set in
// SetUp belong to one test.
class TranscribeScript : public ::testing::Test {
  protected:
    static inline fs::path media_dir;
    static inline fs::path speech;  // first sentence, 3 s of digital silence, second sentence
    // Seconds from the start of the speech file. With a first sentence of 5.2 s, the gap would run
    // from 5.2 to 8.2.
    static inline double gap_start = 0, gap_end = 0, total = 0;
    static inline std::optional<Ran> reference_run;

    static void SetUpTestSuite() {
        // The process id in the name keeps test processes running at the same time out of each
        // other's files.
        media_dir =
            fs::temp_directory_path() / ("murmelix-transcribe-media-" + std::to_string(getpid()));
        fs::create_directories(media_dir);
        auto say = [](const fs::path& wav, const std::string& text) {
            Ran made = run({"espeak-ng", "-v", "en-us", "-s", "150", "-w", wav.string(), text});
            ASSERT_TRUE(made.succeeded()) << made.err;
        };
        say(media_dir / "a.wav",
            "The quick brown fox jumps over the lazy dog. This is a test of the system.");
        say(media_dir / "b.wav", "We are going to check that each chunk is recorded and resumed.");
        speech = media_dir / "speech.mp3";
        // Input 0 is the first sentence, input 1 is generated silence and input 2 the second
        // sentence; the filter joins the three audio streams in that order.
        Ran joined = run({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-i",
                          (media_dir / "a.wav").string(),
                          "-f",
                          "lavfi",
                          "-t",
                          "3",
                          "-i",
                          "anullsrc=r=22050:cl=mono",
                          "-i",
                          (media_dir / "b.wav").string(),
                          "-filter_complex",
                          "[0:a][1:a][2:a]concat=n=3:v=0:a=1",
                          "-c:a",
                          "libmp3lame",
                          "-q:a",
                          "4",
                          speech.string()});
        ASSERT_TRUE(joined.succeeded()) << joined.err;
        // The first sentence opens the joined file, so its length is the moment the silence
        // begins.
        gap_start = duration_of(media_dir / "a.wav");
        gap_end = gap_start + kSilenceSeconds;
        // Measured on the finished file rather than added up, since MP3 encoding can pad the
        // audio.
        total = duration_of(speech);
    }

    static void TearDownTestSuite() {
        // With an error code the removal does not throw, so a failed cleanup does not break the
        // teardown.
        std::error_code ignored;
        fs::remove_all(media_dir, ignored);
    }

    void SetUp() override {
        // Naming the directory after the test keeps the saved states of different tests apart.
        work = media_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work);
        state = work / ".transcription-state.json";
    }

    // The suffix follows the full file name, extension included:
    // ".transcription-state.json.chunks". The resume test checks that the script saves this same
    // path as cache_dir.
    fs::path chunks() const { return fs::path(state.string() + ".chunks"); }

    // An uninterrupted run of the whole file, made once per test process that needs it.
    const Ran& reference() {
        // The first caller pays for the run. A failed run is cached as well, which is why callers
        // check succeeded() before parsing it.
        if (!reference_run) {
            // The run gets a directory of its own, so a test can later check that the script left
            // it empty.
            fs::path own = media_dir / "reference";
            fs::create_directories(own);
            reference_run = run(
                script({speech.string(), "base", "--state-file", (own / "state.json").string()}));
        }
        return *reference_run;
    }

    // A fresh English run killed with SIGKILL as soon as chunk `finished` + 1 begins.
    Ran killed_after(int finished) {
        // killed_after(1) waits for "Transcribing chunk 2 of ". The trailing " of " keeps chunk 1
        // from matching chunk 10 or above.
        std::string mark = "Transcribing chunk " + std::to_string(finished + 1) + " of ";
        bool sent = false;
        Ran ran =
            finish(start(script({speech.string(), "base", "en", "--state-file", state.string()})),
                   [&](pid_t pid, const std::string& err) {
                       // The accumulated text still contains the mark on later reads, so the flag
                       // limits this to one signal.
                       if (!sent && err.find(mark) != std::string::npos) {
                           kill(pid, SIGKILL);
                           sent = true;
                       }
                   });
        // Fails if the run ended before the signal took effect. The child may also have got
        // further than asked, so callers take the number of finished chunks from the saved state
        // and not from the argument.
        EXPECT_TRUE(WIFSIGNALED(ran.status) && WTERMSIG(ran.status) == SIGKILL) << ran.err;
        return ran;
    }

    fs::path work, state;
};

std::string fmt_resuming(size_t done, size_t total) {
    return "Resuming: " + std::to_string(done) + " of " + std::to_string(total) +
           " chunks already done";
}

// Each "Transcribing chunk I of N" line, as (I, N).
std::vector<std::pair<int, int>> chunk_lines(const std::string& err) {
    // "progress:transcribing:42:Transcribing chunk 3 of 7" gives (3, 7).
    static const std::regex pattern(
        R"(^progress:transcribing:\d+:Transcribing chunk (\d+) of (\d+)$)");
    std::vector<std::pair<int, int>> found;
    for (const auto& line : lines_of(err)) {
        std::smatch m;
        // The whole line has to match, so lines of other stages are skipped.
        if (std::regex_match(line, m, pattern))
            found.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    }
    return found;
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    // ordered_json keeps the order of the text it was parsed from, so comparing these lists checks
    // the order of the keys as well as their names.
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

void expect_word_shape(const ordered_json& w, double total) {
    // This comes first because operator[] on a const object requires the key to exist; a wrong
    // shape leaves the helper here.
    ASSERT_EQ(keys_of(w), (std::vector<std::string>{"word", "start", "end", "confidence"}))
        << w.dump();
    EXPECT_TRUE(w["word"].is_string() && !w["word"].get<std::string>().empty()) << w.dump();
    // A time written as 3 instead of 3.0 parses as an integer and fails.
    EXPECT_TRUE(w["start"].is_number_float() && w["end"].is_number_float()) << w.dump();
    EXPECT_GE(w["start"].get<double>(), 0.0) << w.dump();
    EXPECT_LE(w["start"].get<double>(), w["end"].get<double>()) << w.dump();
    // The hundredth of a second allows for rounding at the end of the file.
    EXPECT_LE(w["end"].get<double>(), total + 0.01) << w.dump();
    EXPECT_GE(w["confidence"].get<double>(), 0.0) << w.dump();
    EXPECT_LE(w["confidence"].get<double>(), 1.0) << w.dump();
}

TEST_F(TranscribeScript, TurnsSpeechIntoTimedWordsAndSegmentsWithProgress) {
    const Ran& ran = reference();
    ASSERT_TRUE(ran.succeeded()) << ran.err;
    // The whole of standard output has to be one JSON document; stray text around it makes the
    // parse throw.
    ordered_json result = ordered_json::parse(ran.out);
    ASSERT_EQ(keys_of(result), (std::vector<std::string>{"words", "segments", "language"}));
    EXPECT_EQ(result["language"], "en");

    const auto& words = result["words"];
    ASSERT_GE(words.size(), 8u) << ran.out;
    double previous = 0;
    bool after_gap = false;
    for (const auto& w : words) {
        expect_word_shape(w, total);
        double start = w["start"].get<double>(), end = w["end"].get<double>();
        // Equal starts are allowed, a step back is not.
        EXPECT_GE(start, previous) << "words out of order: " << w.dump();
        previous = start;
        // Nothing was said in the silent stretch; words after it prove each chunk's offset.
        EXPECT_TRUE(end <= gap_start + 0.25 || start >= gap_end - 0.25)
            << "word in the silence: " << w.dump();
        // Without this flag, a transcript that stopped before the silence would pass the check
        // above. For a gap from 5.0 to 8.0 s, a word starting at 7.8 sets it.
        after_gap = after_gap || start >= gap_end - 0.25;
    }
    EXPECT_TRUE(after_gap) << "no words after " << gap_end << " s";

    const auto& segments = result["segments"];
    ASSERT_FALSE(segments.empty());
    // Runs on across segments, so the segments' words laid end to end have to be the flat word
    // list.
    size_t words_in_segments = 0;
    double segment_end = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        ASSERT_EQ(keys_of(s), (std::vector<std::string>{"id", "start", "end", "text", "words"}))
            << s.dump();
        EXPECT_EQ(s["id"].get<long>(), static_cast<long>(i));
        // A segment may begin exactly where the last one ended, but may not overlap it.
        EXPECT_GE(s["start"].get<double>(), segment_end) << s.dump();
        EXPECT_LE(s["start"].get<double>(), s["end"].get<double>()) << s.dump();
        segment_end = s["end"].get<double>();
        EXPECT_FALSE(s["text"].get<std::string>().empty());
        for (const auto& w : s["words"]) {
            expect_word_shape(w, total);
            EXPECT_GE(w["start"].get<double>(), s["start"].get<double>()) << w.dump();
            EXPECT_LE(w["end"].get<double>(), s["end"].get<double>()) << w.dump();
            EXPECT_EQ(w, words[words_in_segments]) << "segment words differ from the word list";
            ++words_in_segments;
        }
    }
    // Catches words that are in the flat list but belong to no segment.
    EXPECT_EQ(words_in_segments, words.size());

    // Standard error holds progress lines only, in the grammar, percent rising to 100.
    static const std::regex grammar(R"(^progress:([a-z]+):(\d{1,3}):([^\n]*)$)");
    auto lines = lines_of(ran.err);
    ASSERT_FALSE(lines.empty());
    int last_percent = 0;
    std::vector<std::string> stages;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, grammar)) << "not a progress line: " << line;
        int percent = std::stoi(m[2]);
        EXPECT_LE(percent, 100);
        // Equal percentages may follow each other; a fall may not.
        EXPECT_GE(percent, last_percent) << line;
        last_percent = percent;
        // Repeats in a row collapse into one entry, while a stage that came back later would be
        // listed twice and fail the comparison below.
        if (stages.empty() || stages.back() != m[1]) stages.push_back(m[1]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"loading", "decoding", "transcribing", "done"}));
    EXPECT_EQ(last_percent, 100);
    auto chunk_numbers = chunk_lines(ran.err);
    // Five chunks of 2 s mean more than 8 s of audio, enough for chunks on both sides of the
    // silence.
    ASSERT_GE(chunk_numbers.size(), 5u);
    for (size_t i = 0; i < chunk_numbers.size(); ++i) {
        // Chunks are announced from 1 without gaps, and with the same total on each line.
        EXPECT_EQ(chunk_numbers[i].first, static_cast<int>(i + 1));
        EXPECT_EQ(chunk_numbers[i].second, static_cast<int>(chunk_numbers.size()));
    }

    // A completed run leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(media_dir / "reference"));
}

// In one long chunk the silence lies inside the chunk: the words after it must keep their place.
TEST_F(TranscribeScript, KeepsWordTimesTrueAcrossSilenceInsideAChunk) {
    // A 30 s chunk holds the whole speech, so one chunk is announced and no chunk offset can place
    // the later words.
    Ran ran = run(script({speech.string(), "base", "--state-file", state.string()}), "30");
    ASSERT_TRUE(ran.succeeded()) << ran.err;
    EXPECT_EQ(chunk_lines(ran.err), (std::vector<std::pair<int, int>>{{1, 1}}));
    ordered_json result = ordered_json::parse(ran.out);
    size_t before = 0, after = 0;
    for (const auto& w : result["words"]) {
        double start = w["start"].get<double>(), end = w["end"].get<double>();
        EXPECT_TRUE(end <= gap_start + 0.25 || start >= gap_end - 0.25)
            << "word in the silence: " << w.dump();
        (start >= gap_end - 0.25 ? after : before) += 1;
    }
    // Both sides need words, or a transcript that lost one sentence would pass.
    EXPECT_GE(before, 3u) << ran.out;
    EXPECT_GE(after, 3u) << ran.out;
}

TEST_F(TranscribeScript, ResumesAKilledRunWithoutRedoingFinishedChunks) {
    killed_after(1);
    ASSERT_TRUE(fs::exists(state));
    ordered_json saved = ordered_json::parse(read_file(state));
    EXPECT_EQ(keys_of(saved),
              (std::vector<std::string>{"file_path", "model_name", "language", "chunks_total",
                                        "chunks_completed", "cache_dir"}));
    EXPECT_EQ(saved["file_path"], fs::absolute(speech).string());
    EXPECT_EQ(saved["model_name"], "base");
    EXPECT_EQ(saved["language"], "en");
    EXPECT_EQ(saved["cache_dir"], chunks().string());
    // Read from the state because the killed run may have finished more than the one chunk asked
    // for.
    size_t total_chunks = saved["chunks_total"].get<size_t>();
    auto done = saved["chunks_completed"].get<std::vector<size_t>>();
    ASSERT_GE(total_chunks, 5u);
    ASSERT_FALSE(done.empty());
    // Something has to be left to do, otherwise the resumed run would prove nothing.
    ASSERT_LT(done.size(), total_chunks);
    EXPECT_EQ(done.front(), 0u);

    // Mark the first finished chunk: a resumed run that redid it would lose the mark.
    fs::path first = chunks() / "chunk-00000.json";
    ordered_json chunk = ordered_json::parse(read_file(first));
    // The mark needs a word to replace, so the first chunk must have one.
    ASSERT_FALSE(chunk["words"].empty());
    std::string original = chunk["words"][0]["word"];
    chunk["words"][0]["word"] = "sentinelword";
    write_file(first, chunk.dump());

    // Resuming gets nothing but the state path; media file, model and language were saved in it.
    Ran resumed = run(script({"--resume", state.string()}));
    ASSERT_TRUE(resumed.succeeded()) << resumed.err;
    EXPECT_NE(resumed.err.find(fmt_resuming(done.size(), total_chunks)), std::string::npos)
        << resumed.err;
    auto redone = chunk_lines(resumed.err);
    // With 7 chunks of which 1 is done, six lines are expected and the first names chunk 2.
    ASSERT_EQ(redone.size(), total_chunks - done.size()) << resumed.err;
    EXPECT_EQ(redone.front().first, static_cast<int>(done.size() + 1));

    ordered_json result = ordered_json::parse(resumed.out);
    ASSERT_FALSE(result["words"].empty());
    EXPECT_EQ(result["words"][0]["word"], "sentinelword");
    // Apart from the mark, the resumed transcript is the uninterrupted one.
    result["words"][0]["word"] = original;
    const Ran& whole = reference();
    ASSERT_TRUE(whole.succeeded()) << whole.err;
    // Compares words, segments and language at once, so a shifted time or a renumbered segment
    // shows up too.
    EXPECT_EQ(result, ordered_json::parse(whole.out));

    // Once the resumed run completes, both the state file and the chunk directory are gone.
    EXPECT_FALSE(fs::exists(state));
    EXPECT_FALSE(fs::exists(chunks()));
}

TEST_F(TranscribeScript, MergesTheFinishedChunksOfAPartialRunAndKeepsItsState) {
    killed_after(2);
    ASSERT_TRUE(fs::exists(state));
    // Kept as raw text so the later comparison is byte for byte.
    std::string saved = read_file(state);
    size_t done = ordered_json::parse(saved)["chunks_completed"].size();
    ASSERT_GE(done, 2u);

    Ran merged = run(script({"--merge-state", state.string()}));
    ASSERT_TRUE(merged.succeeded()) << merged.err;
    ordered_json partial = ordered_json::parse(merged.out);
    ASSERT_EQ(keys_of(partial), (std::vector<std::string>{"words", "segments", "language"}));
    EXPECT_EQ(partial["language"], "en");
    // Ids count from 0 in the merged result, not anew for each chunk.
    for (size_t i = 0; i < partial["segments"].size(); ++i)
        EXPECT_EQ(partial["segments"][i]["id"], i);

    // The finished chunks are the start of the file: their words begin the full transcript.
    const Ran& whole = reference();
    ASSERT_TRUE(whole.succeeded()) << whole.err;
    ordered_json full = ordered_json::parse(whole.out);
    ASSERT_FALSE(partial["words"].empty());
    // Strictly fewer words, because the run was killed before its last chunks.
    ASSERT_LT(partial["words"].size(), full["words"].size());
    for (size_t i = 0; i < partial["words"].size(); ++i)
        EXPECT_EQ(partial["words"][i], full["words"][i]) << i;

    // Merging changes nothing and can be asked again.
    EXPECT_EQ(read_file(state), saved);
    EXPECT_TRUE(fs::is_directory(chunks()));
    Ran again = run(script({"--merge-state", state.string()}));
    ASSERT_TRUE(again.succeeded()) << again.err;
    EXPECT_EQ(again.out, merged.out);
}

// The audio a killed run was decoding is removed when the next run starts.
TEST_F(TranscribeScript, StartsByRemovingTheAudioAKilledRunWasDecoding) {
    const fs::path staged = chunks().string() + ".part";
    // Both runs fail early, one on a missing media file and one on a resume for which this test
    // wrote no state. The leftover has to be gone even so, which puts its removal ahead of those
    // failures.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{(work / "none.wav").string(), "base", "--state-file",
                                   state.string()},
          std::vector<std::string>{"--resume", state.string()}}) {
        // Written again for each run, as the one before should have removed it.
        write_file(staged, std::string(4096, 'a'));
        Ran ran = run(script(args));
        EXPECT_EQ(ran.exit_code(), 1) << ran.err;
        EXPECT_FALSE(fs::exists(staged)) << args[0];
    }
}

TEST_F(TranscribeScript, RefusesWhatItCannotDoWithAClearMessageAndKeepsAnEarlierState) {
    const std::string earlier =
        R"({"file_path":"/earlier.wav","model_name":"base","language":null,"chunks_total":3,"chunks_completed":[0],"cache_dir":null})";
    fs::path notes = work / "notes.wav";
    write_file(notes, "this is not audio\n");
    fs::path missing = work / "missing.wav";
    fs::path torn = work / "torn.json";
    // The JSON stops in the middle of a key, like a file whose writing was cut off.
    write_file(torn, R"({"file_path": "/x", "mod)");
    // The code is 2 for a command line without a state path and 1 for the other cases. The message
    // is a part of standard error, not the whole of it.
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"other language",
         {speech.string(), "base", "de", "--state-file", state.string()},
         1,
         "Language 'de' is not supported"},
        {"missing file",
         {missing.string(), "base", "--state-file", state.string()},
         1,
         "File not found: " + missing.string()},
        {"not media",
         {notes.string(), "base", "--state-file", state.string()},
         1,
         "Could not decode " + notes.string()},
        {"resume without state",
         {"--resume", (work / "none.json").string()},
         1,
         "No saved transcription state at"},
        {"merge without state",
         {"--merge-state", (work / "none.json").string()},
         1,
         "No saved transcription state at"},
        {"torn state", {"--resume", torn.string()}, 1, "Cannot read saved transcription state"},
        {"no state path", {speech.string(), "base"}, 2, "--state-file are required"},
        {"a name beginning with -",
         {"-missing take.wav", "base", "--state-file", state.string()},
         1,
         "File not found: -missing take.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored before each case, so a case that damaged the state cannot affect the next.
        write_file(state, earlier);
        Ran ran = run(script(c.args));
        EXPECT_EQ(ran.exit_code(), c.code) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        // A refused run prints nothing on standard output, so a caller cannot take its output for
        // a transcript.
        EXPECT_TRUE(ran.out.empty()) << ran.out;
        EXPECT_EQ(read_file(state), earlier);
        EXPECT_FALSE(fs::exists(fs::path(chunks().string() + ".part")));
    }
}

// The shared script module's failures keep the script's own wording.
TEST_F(TranscribeScript, NamesAMissingFfmpegAndASystemErrorInItsOwnWords) {
    const fs::path tools = work / "no-ffmpeg";
    fs::create_directories(tools);
    // env changes PATH for the script alone and leaves the test's own as it is. It also looks its
    // command up on the new PATH, so the interpreter has to be given with its directory.
    std::vector<std::string> without_ffmpeg = {"/usr/bin/env", "PATH=" + tools.string()};
    for (const auto& arg : script({speech.string(), "base", "--state-file", state.string()}))
        without_ffmpeg.push_back(arg);
    Ran ran = run(without_ffmpeg);
    EXPECT_EQ(ran.exit_code(), 1) << ran.err;
    // The newline is part of the expected text, so nothing may follow the message on its line.
    EXPECT_NE(ran.err.find("ffmpeg was not found on PATH; it is needed to decode the media\n"),
              std::string::npos)
        << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;

    // The state's directory cannot be made under a plain file.
    const fs::path blocked = work / "plain-file";
    // A plain file stands where the script needs a directory, so creating that directory fails
    // with "File exists".
    write_file(blocked, "");
    ran = run(script({speech.string(), "base", "--state-file", (blocked / "state.json").string()}));
    EXPECT_EQ(ran.exit_code(), 1) << ran.err;
    EXPECT_NE(ran.err.find("Transcription failed: File exists (" + blocked.string() + ")\n"),
              std::string::npos)
        << ran.err;
}

}  // namespace
