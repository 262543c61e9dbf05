/*
 * Runs one transcription as a child process and returns its parsed result, holding the calling
 * thread until then. The child starts in the slot; a detached thread collects its standard output
 * while the calling thread reads progress and error lines from standard error. Both pipes are
 * drained at once because a child blocked on a full pipe would not end. When standard error
 * closes, the slot is polled for an exit or a cancel. The collected output is taken and parsed
 * after a successful exit alone.
 */
#include "jobs/transcribe.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "backend/python_command.hpp"
#include "jobs/progress.hpp"
#include "jobs/script_run.hpp"
#include "jobs/transcription_slot.hpp"
#include "paths/paths.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
#include "support/text.hpp"

namespace murmelix::jobs {

namespace process = support::process;
using Clock = std::chrono::steady_clock;

bool no_align_switch() {
    // Being set is what counts, not the content: "0" and even an empty value give true. A value
    // that is not UTF-8 leaves the decision to the marker file below.
    if (const char* value = std::getenv("MURMELIX_NO_ALIGN");
        value && support::is_valid_utf8(value)) {
        return true;
    }
    auto data = paths::app_data_dir();
    return data && paths::exists(*data / "no-align");
}

std::vector<std::string> transcribe_arguments(const std::string& file_path,
                                              const std::string& model_name,
                                              const std::optional<std::string>& language,
                                              bool resume, bool no_align,
                                              const std::string& state_path) {
    // Resuming passes the state path and nothing else; file, model, language and no_align are
    // ignored here.
    if (resume) return {"--resume", state_path};
    std::vector<std::string> args;
    if (no_align) args.emplace_back("--no-align");
    args.push_back(file_path);
    args.push_back(model_name);
    // Positional, so it must directly follow the model: "a.wav", "base", "de" gives a.wav base de
    // --state-file and the path. When absent, no empty placeholder is passed.
    if (language) args.push_back(*language);
    args.emplace_back("--state-file");
    args.push_back(state_path);
    return args;
}

namespace {

// Reads the child's standard output to its end on a plain detached thread and hands the bytes
// over once; a job that stopped waiting simply never asks for them.
std::future<std::string> read_stdout_detached(int fd) {
    // Owned by this function and by the thread. If the thread cannot start, both owners go away
    // without a value, and get() on the future then throws a future_error.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    try {
        std::thread([owned = support::io::Fd(fd), promise]() mutable {
            // A read error ends the output there, as an end of file would.
            std::string bytes;
            (void)support::files::append_to_end(owned.get(), bytes);
            // Closed before the value is set, so whoever is woken by the future finds the
            // descriptor already released.
            owned.reset();
            promise->set_value(std::move(bytes));
        }).detach();
    } catch (const std::system_error&) {
        // No reader (the descriptor closed with the task): the promise is dropped unfulfilled,
        // so the job ends with "Failed to read stdout" instead of leaving its child in the slot
        // behind an exception.
    }
    return future;
}

// Standard error, line by line: the line feed and one carriage return before it are dropped,
// a last line without a line feed counts.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    std::optional<std::string> next() {
        for (;;) {
            // The search starts behind the bytes already looked at, so a long line arriving in
            // pieces is not scanned anew each time. After "ab" and then "c\nd", it starts at 2,
            // returns "abc" and keeps "d".
            if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                // The rest of the buffer may hold further complete lines that were not searched
                // yet, so the next search starts at its front.
                scanned_ = 0;
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            scanned_ = buffer_.size();
            if (eof_) {
                // An empty rest is no line: "a\n" yields one line, "a\nb" two. The buffer is
                // emptied after the last one, so further calls keep returning nothing.
                if (buffer_.empty()) return std::nullopt;
                std::string line = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return line;
            }
            char chunk[8192];
            ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                // A signal interrupted the read before any data came; the stream is still open, so
                // it is tried again.
                continue;
            } else {
                eof_ = true;  // end of stream, or a read error that ends it
            }
        }
    }

  private:
    support::io::Fd fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
};

std::string text_of(const std::filesystem::path& path) {
    return support::lossy_utf8(path.string());
}

}  // namespace

std::expected<TranscriptionResult, std::string> transcribe_blocking(
    shell::AppHandle& app, const std::string& file_path, const std::string& model_name,
    const std::optional<std::string>& language, bool resume) {
    std::string script = text_of(backend::backend_script_path(kTranscribeScript));
    std::string state = text_of(paths::transcription_state_path());

    process::Command command = backend::python_command();
    command.args.push_back(script);
    auto options =
        transcribe_arguments(file_path, model_name, language, resume, no_align_switch(), state);
    command.args.insert(command.args.end(), options.begin(), options.end());
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    command.own_group = true;  // a cancel ends its decoding too

    auto started = start_in_slot(command);
    if (!started) return std::unexpected(started.error());
    // Must come before the loop over standard error, which lasts until that pipe closes: a child
    // with much to print would otherwise stall on standard output while this thread waits for it.
    auto stdout_bytes = read_stdout_detached(started->out_fd);

    auto last_event = Clock::now();
    auto send = [&](const TranscriptionProgress& progress) {
        emit_transcription_progress(app, progress);
        // Each event sent restarts the quiet period that the heartbeat below measures.
        last_event = Clock::now();
    };

    std::vector<std::string> error_lines;
    {
        // The inner block ends the reader, and with it the descriptor, before the polling starts.
        LineReader lines(started->err_fd);
        while (auto line = lines.next()) {
            if (!support::is_valid_utf8(*line)) continue;  // counts as an empty line
            // Progress lines are forwarded and not kept, so the failure text below holds just the
            // other non-empty lines.
            if (auto progress = parse_progress_line(*line)) {
                send(*progress);
            } else if (!line->empty()) {
                error_lines.push_back(std::move(*line));
            }
        }
    }

    process::ExitStatus status;
    // The end of standard error does not prove that the child has ended, so its status is asked
    // for until the slot reports an exit or a cancel.
    for (;;) {
        auto poll = poll_slot(started->job);
        if (!poll) return std::unexpected(poll.error());
        // Returning here leaves the output unread without waiting: a future made from a promise
        // does not block when destroyed, and the detached thread shares ownership of what it still
        // uses.
        if (poll->state == SlotPoll::State::Cancelled) {
            send(cancelled_progress());
            return std::unexpected(std::string("Cancelled"));
        }
        if (poll->state == SlotPoll::State::Exited) {
            status = poll->status;
            break;
        }
        // Checked about every half second, so in a silent stretch of this loop a heartbeat follows
        // the last event after roughly 3 to 3.5 seconds.
        if (Clock::now() - last_event >= std::chrono::seconds(3)) send(heartbeat_progress());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    if (!status.success()) {
        std::string joined;
        // Line feeds go between the lines, with none after the last: "a" and "b" become "a\nb".
        for (std::size_t i = 0; i < error_lines.size(); ++i) {
            if (i) joined += '\n';
            joined += error_lines[i];
        }
        return std::unexpected(
            fmt::format("Transcription failed (exit {})\n{}", status.text(), joined));
    }

    std::string bytes;
    try {
        // Waits until the thread has read to the end of the output, which can be later than the
        // child's exit if another process still holds the pipe.
        bytes = stdout_bytes.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("Failed to read stdout"));
    }
    std::string text(support::trim_unicode_whitespace(support::lossy_utf8(bytes)));
    auto result = read_transcription_result(text);
    if (!result) return std::unexpected(parse_failure(result.error()));
    return result;
}

}  // namespace murmelix::jobs
