#!/usr/bin/env python3
"""Transcribes a media file in chunks, keeping a resumable state as it goes.

  transcribe.py [--no-align] FILE MODEL [LANGUAGE] --state-file PATH
  transcribe.py --resume PATH
  transcribe.py --merge-state PATH

Progress goes to standard error as "progress:<stage>:<percent>:<message>" lines, the
TranscriptionResult {words, segments, language} to standard output as one JSON document.
Exit status 0 on success; otherwise a message on standard error and status 1 (2 for a
wrong command line).
"""

import argparse
import math
import mmap
import os
import subprocess
import sys
import tempfile
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support  # noqa: E402
from common import transcribe_state as state_store  # noqa: E402
from common.script_support import ScriptError  # noqa: E402
from common.transcribe_engines import (SAMPLE_RATE, EngineError, choose_engine, engine_label,  # noqa: E402
                                normalise_language)
from common.transcribe_state import StateError  # noqa: E402

CHUNK_SECONDS = 30.0
CHUNK_SECONDS_VARIABLE = "MURMELIX_TRANSCRIBE_CHUNK_SECONDS"
MIN_CHUNK_SECONDS = 0.5
# A chunk ends at the quietest 20 ms inside its last stretch of this length (at most a
# quarter of the chunk), so words are rarely cut in two.
CUT_SEARCH_SECONDS = 3.0
BYTES_PER_SAMPLE = 2

# Overall percent: loading the engine 0, decoding 1-12, the chunks 12-99, done 100.
LOAD_PERCENT = 0
DECODE_SPAN = (1, 12)
CHUNKS_SPAN = (12, 99)


def progress(stage, percent, message):
    message = " ".join(str(message).split())
    sys.stderr.write(f"progress:{stage}:{int(percent)}:{message}\n")
    sys.stderr.flush()


def span(bounds, fraction):
    low, high = bounds
    return low + int((high - low) * min(max(fraction, 0.0), 1.0))


def chunk_seconds_setting():
    text = os.environ.get(CHUNK_SECONDS_VARIABLE)
    if text is None or not text.strip():
        return CHUNK_SECONDS
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < MIN_CHUNK_SECONDS:
        raise ScriptError(f"{CHUNK_SECONDS_VARIABLE} must be a number of seconds of at least "
                              f"{MIN_CHUNK_SECONDS}, not '{text}'")
    return value


# --- decoding -------------------------------------------------------------------------

def probe_duration(file_path):
    """The media's duration in seconds, or None when ffprobe cannot tell (it only paces the
    decoding progress)."""
    try:
        value = script_support.duration(script_support.probe(file_path))
    except ScriptError:
        return None
    return value if value > 0 else None


def decode_audio(file_path, out_path):
    """Decodes any media to 16 kHz mono s16le at out_path; returns the number of samples."""
    command = script_support.pcm_command(file_path, SAMPLE_RATE, "to decode the media")
    duration = probe_duration(file_path)
    expected = duration * SAMPLE_RATE * BYTES_PER_SAMPLE if duration else None
    progress("decoding", DECODE_SPAN[0], "Decoding audio")
    written, reported = 0, DECODE_SPAN[0]
    with tempfile.TemporaryFile() as errors, open(out_path, "wb") as out:
        try:
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=errors)
        except OSError as e:
            raise ScriptError(f"Failed to start ffmpeg: {e.strerror or e}") from None
        with child:
            while True:
                block = child.stdout.read(1 << 20)
                if not block:
                    break
                out.write(block)
                written += len(block)
                if expected:
                    percent = span(DECODE_SPAN, written / expected)
                    if percent > reported:
                        reported = percent
                        progress("decoding", percent, "Decoding audio")
        status = child.returncode
        if status != 0:
            errors.seek(0)
            detail = script_support.tail(errors.read())
            raise ScriptError(f"Could not decode {file_path}: {detail or f'ffmpeg exit status {status}'}")
        # A dangling odd byte would shift every later sample.
        written -= written % BYTES_PER_SAMPLE
        out.truncate(written)
        out.flush()
        os.fsync(out.fileno())
    progress("decoding", DECODE_SPAN[1], "Audio decoded")
    return written // BYTES_PER_SAMPLE


def _frame_energy(samples, start, length):
    return sum(x * x for x in samples[start:start + length:2])


def chunk_bounds(audio_path, total, chunk_seconds):
    """Sample offsets [0, cut1, ..., total]; each cut at the quietest spot near its nominal place."""
    if total == 0:
        return [0]
    length = max(1, int(chunk_seconds * SAMPLE_RATE))
    search = int(min(CUT_SEARCH_SECONDS, chunk_seconds / 4) * SAMPLE_RATE)
    frame, step = SAMPLE_RATE // 50, SAMPLE_RATE // 100
    bounds = [0]
    with open(audio_path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as audio:
        while total - bounds[-1] > length:
            nominal = bounds[-1] + length
            first = nominal - search
            samples = array("h")
            samples.frombytes(audio[first * BYTES_PER_SAMPLE:(nominal + frame) * BYTES_PER_SAMPLE])
            if sys.byteorder != "little":
                samples.byteswap()
            best, best_energy = nominal, None
            for at in range(0, search + 1, step):
                energy = _frame_energy(samples, at, frame)
                if best_energy is None or energy <= best_energy:
                    best, best_energy = first + at + frame // 2, energy
            bounds.append(min(max(best, bounds[-1] + 1), total - 1))
    bounds.append(total)
    return bounds


def read_chunk(audio_path, bounds, number):
    with open(audio_path, "rb") as f:
        f.seek(bounds[number] * BYTES_PER_SAMPLE)
        return f.read((bounds[number + 1] - bounds[number]) * BYTES_PER_SAMPLE)


# --- runs -----------------------------------------------------------------------------

def merge(cache_dir, numbers, language):
    """One TranscriptionResult of the finished chunks, in chunk order, segments numbered from 0."""
    words, segments, found = [], [], None
    for number in sorted(set(numbers)):
        chunk = state_store.load_chunk(cache_dir, number)
        if chunk is None:
            sys.stderr.write(f"warning: finished chunk {number} is missing from {cache_dir}; left out\n")
            continue
        found = found or chunk.get("language") or None
        words.extend(chunk["words"])
        for segment in chunk["segments"]:
            segments.append({"id": len(segments), "start": segment["start"], "end": segment["end"],
                             "text": segment["text"], "words": segment["words"]})
    return {"words": words, "segments": segments, "language": found or language or ""}


class Run:
    """One transcription with its state file; fresh and resumed runs meet in finish()."""

    def __init__(self, state_path, file_path, model_name, language):
        self.state_path = state_path
        self.cache_dir = state_store.cache_dir_for(state_path)
        self.audio_path = os.path.join(self.cache_dir, state_store.AUDIO_NAME)
        self.file_path, self.model_name, self.language = file_path, model_name, language
        self.bounds, self.no_align, self.done = [0], False, set()

    @property
    def total(self):
        return len(self.bounds) - 1

    def save(self):
        state_store.save_state(self.state_path, self.file_path, self.model_name, self.language,
                               self.total, self.done, self.cache_dir)

    def prepare(self, chunk_seconds):
        """Decodes the media and cuts it into chunks; forgets any finished chunk."""
        script_support.require_file(self.file_path, "File")
        # The audio is staged beside the chunk directory: an earlier state is dropped only
        # once the new run can really start.
        staged = self.cache_dir + ".part"
        os.makedirs(os.path.dirname(os.path.abspath(self.state_path)), exist_ok=True)
        try:
            total = decode_audio(self.file_path, staged)
            self.bounds = chunk_bounds(staged, total, chunk_seconds)
        except BaseException:
            try:
                os.unlink(staged)
            except OSError:
                pass
            raise
        problem = state_store.remove_state(self.state_path, self.cache_dir)
        if problem:
            raise ScriptError(f"Cannot replace the earlier transcription state: {problem}")
        os.makedirs(self.cache_dir)
        os.replace(staged, self.audio_path)
        self.done = set()
        state_store.save_run(self.cache_dir, {"bounds": self.bounds, "sample_rate": SAMPLE_RATE,
                                              "chunk_seconds": chunk_seconds, "no_align": self.no_align})
        self.save()

    def load_engine(self, engine_class):
        # Before any decoding, so a model that cannot load fails fast and replaces no state.
        progress("loading", LOAD_PERCENT, f"Loading {engine_label(engine_class)}")
        return engine_class(self.model_name, self.language or self._first_language(), not self.no_align)

    def finish(self, engine):
        for number in [n for n in range(self.total) if n not in self.done]:
            progress("transcribing", span(CHUNKS_SPAN, len(self.done) / self.total),
                     f"Transcribing chunk {number + 1} of {self.total}")
            start, end = self.bounds[number], self.bounds[number + 1]
            transcript = engine.transcribe(read_chunk(self.audio_path, self.bounds, number),
                                           start / SAMPLE_RATE, (end - start) / SAMPLE_RATE)
            state_store.save_chunk(self.cache_dir, number, transcript)
            self.done.add(number)
            self.save()
        progress("transcribing", CHUNKS_SPAN[1], "Merging chunks")
        result = merge(self.cache_dir, self.done, self.language)
        script_support.emit(result)
        # Only a delivered transcript ends the saved state.
        problem = state_store.remove_state(self.state_path, self.cache_dir)
        if problem:
            sys.stderr.write(f"warning: could not remove the transcription state: {problem}\n")
        progress("done", 100, "Transcription complete")

    def _first_language(self):
        for number in sorted(self.done):
            chunk = state_store.load_chunk(self.cache_dir, number)
            if chunk and chunk.get("language"):
                return chunk["language"]
        return None


def fresh(file_path, model_name, language, no_align, state_path):
    language = normalise_language(language)
    chunk_seconds = chunk_seconds_setting()
    script_support.require_file(file_path, "File")
    engine_class = choose_engine(language)  # refuses an unsupported language before any work
    run = Run(state_path, os.path.abspath(file_path), model_name, language)
    run.no_align = no_align
    engine = run.load_engine(engine_class)
    run.prepare(chunk_seconds)
    run.finish(engine)


def resume(state_path):
    saved = state_store.load_state(state_path)
    run = Run(state_path, saved["file_path"], saved["model_name"], normalise_language(saved["language"]))
    engine_class = choose_engine(run.language)
    plan = state_store.load_run(run.cache_dir)
    if plan is not None:
        run.no_align = bool(plan.get("no_align"))
    audio_ok = plan is not None and os.path.isfile(run.audio_path) and \
        os.path.getsize(run.audio_path) == plan["bounds"][-1] * BYTES_PER_SAMPLE
    if audio_ok:
        run.bounds = plan["bounds"]
        run.done = {n for n in saved["chunks_completed"]
                    if n < run.total and state_store.load_chunk(run.cache_dir, n) is not None}
        engine = run.load_engine(engine_class)
        progress("loading", span(CHUNKS_SPAN, len(run.done) / max(run.total, 1)),
                 f"Resuming: {len(run.done)} of {run.total} chunks already done")
        run.save()
    else:
        # Without the cut audio the finished chunks cannot be trusted to line up: start over,
        # cut as the run began.
        kept = plan.get("chunk_seconds") if plan else None
        usable = isinstance(kept, (int, float)) and math.isfinite(kept) and kept >= MIN_CHUNK_SECONDS
        chunk_seconds = kept if usable else chunk_seconds_setting()
        engine = run.load_engine(engine_class)
        run.prepare(chunk_seconds)
    run.finish(engine)


def merge_state(state_path):
    saved = state_store.load_state(state_path)
    script_support.emit(merge(saved["cache_dir"], saved["chunks_completed"],
                       normalise_language(saved["language"])))


# --- command line ---------------------------------------------------------------------

HELP_EPILOG = f"""\
environment:
  {CHUNK_SECONDS_VARIABLE}  length of a chunk in seconds (default {CHUNK_SECONDS:g}, at least
      {MIN_CHUNK_SECONDS}); a resumed run keeps the length it started with.

engines: faster-whisper when it can be imported (MODEL is its model size or path, --no-align
turns word timestamps off); otherwise pocketsphinx with its en-us model (English only).
"""


_FLAGS = ("--no-align", "-h", "--help")
_OPTIONS = ("--state-file", "--resume", "--merge-state")


def _values_as_values(argv):
    """argv with every value that is no option of ours passed as a value, even when it begins
    with "-" (a file named "-take 2.mp4")."""
    options, values, rest = [], [], list(argv)
    while rest:
        item = rest.pop(0)
        if item in _FLAGS or item.startswith(tuple(o + "=" for o in _OPTIONS)):
            options.append(item)
        elif item in _OPTIONS and rest:
            options.append(f"{item}={rest.pop(0)}")
        else:
            values.append(item)
    return options + ["--"] + values


def parse_arguments(argv):
    argv = _values_as_values(argv)
    parser = argparse.ArgumentParser(
        prog="transcribe.py", description="Transcribe a media file into words and segments.",
        usage="%(prog)s [--no-align] FILE MODEL [LANGUAGE] --state-file PATH\n"
              "       %(prog)s --resume PATH\n       %(prog)s --merge-state PATH",
        epilog=HELP_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", nargs="?", metavar="FILE", help="the media file")
    parser.add_argument("model", nargs="?", metavar="MODEL", help="the speech model")
    parser.add_argument("language", nargs="?", metavar="LANGUAGE", help="language code; absent to detect")
    parser.add_argument("--no-align", action="store_true", help="no word timestamps")
    parser.add_argument("--state-file", metavar="PATH", help="where to keep the resumable state")
    parser.add_argument("--resume", metavar="PATH", help="go on with the run saved at PATH")
    parser.add_argument("--merge-state", metavar="PATH", help="print the finished chunks of PATH")
    args = parser.parse_args(argv)
    modes = [m for m in ("resume", "merge_state") if getattr(args, m) is not None]
    if modes:
        if len(modes) > 1 or args.file is not None or args.state_file is not None or args.no_align:
            parser.error("--resume and --merge-state take only the state path")
    elif args.file is None or args.model is None or args.state_file is None:
        parser.error("FILE, MODEL and --state-file are required")
    return args


def main(argv):
    args = parse_arguments(argv)
    try:
        state_path = args.state_file or args.resume
        if state_path is not None:
            # Audio that a killed run was decoding is of no use to any run.
            try:
                os.unlink(state_store.cache_dir_for(state_path) + ".part")
            except (FileNotFoundError, NotADirectoryError):  # nothing there to remove
                pass
        if args.resume is not None:
            resume(args.resume)
        elif args.merge_state is not None:
            merge_state(args.merge_state)
        else:
            fresh(args.file, args.model, args.language, args.no_align, args.state_file)
    except (ScriptError, StateError, EngineError) as e:
        sys.stderr.write(f"{e}\n")
        return 1
    except OSError as e:
        sys.stderr.write(script_support.os_failure_text(e, "Transcription"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
