"""Saved state of a chunked transcription, so a killed run can resume or be merged.

The state file holds exactly what the desktop program reads:
  {file_path, model_name, language, chunks_total, chunks_completed, cache_dir}
Beside it, "<state file>.chunks/" (the cache_dir) keeps what only this script needs:
  run.json            how the audio was cut (chunk bounds) and the run's options
  audio.s16le         the decoded audio, 16 kHz mono signed 16-bit little endian
  chunk-NNNNN.json    the transcript of one finished chunk, times already offset to the file

Every file is written whole to a temporary name and renamed into place, so a run killed
at any moment leaves each file either old or new, never torn.
"""

import json
import os
import shutil
import tempfile

AUDIO_NAME = "audio.s16le"
RUN_NAME = "run.json"


class StateError(Exception):
    """A saved state that cannot be used; the message is for the user."""


def cache_dir_for(state_path):
    return state_path + ".chunks"


def write_atomic(path, data):
    """Writes bytes to path through a synced temporary file and a rename."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_json_atomic(path, value):
    write_atomic(path, json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))


def _read_json(path, what):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        raise
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise StateError(f"Cannot read {what} {path}: {e}") from None


def _is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def load_state(state_path):
    """Reads and checks the state file; raises StateError with a clear message."""
    try:
        state = _read_json(state_path, "saved transcription state")
    except FileNotFoundError:
        raise StateError(f"No saved transcription state at {state_path}") from None
    if not isinstance(state, dict):
        raise StateError(f"Saved transcription state {state_path} is not a JSON object")
    for key in ("file_path", "model_name"):
        if not isinstance(state.get(key), str):
            raise StateError(f"Saved transcription state {state_path} has no valid '{key}'")
    if not _is_count(state.get("chunks_total")):
        raise StateError(f"Saved transcription state {state_path} has no valid 'chunks_total'")
    done = state.get("chunks_completed")
    if not isinstance(done, list) or not all(_is_count(n) for n in done):
        raise StateError(f"Saved transcription state {state_path} has no valid 'chunks_completed'")
    for key in ("language", "cache_dir"):
        if state.get(key) is not None and not isinstance(state[key], str):
            raise StateError(f"Saved transcription state {state_path} has an invalid '{key}'")
    state.setdefault("language", None)
    # The chunk directory is always the one beside the state file: a path read from the
    # file is never trusted, since completion removes that directory whole.
    state["cache_dir"] = cache_dir_for(state_path)
    return state


def save_state(state_path, file_path, model_name, language, chunks_total, chunks_completed, cache_dir):
    write_json_atomic(state_path, {
        "file_path": file_path,
        "model_name": model_name,
        "language": language,
        "chunks_total": chunks_total,
        "chunks_completed": sorted(set(chunks_completed)),
        "cache_dir": cache_dir,
    })


def chunk_path(cache_dir, number):
    return os.path.join(cache_dir, f"chunk-{number:05d}.json")


def save_chunk(cache_dir, number, transcript):
    write_json_atomic(chunk_path(cache_dir, number), transcript)


def load_chunk(cache_dir, number):
    """The transcript of a finished chunk, or None when its file is missing or unreadable."""
    try:
        chunk = _read_json(chunk_path(cache_dir, number), "chunk")
    except (FileNotFoundError, StateError):
        return None
    if not isinstance(chunk, dict) or not isinstance(chunk.get("segments"), list) \
            or not isinstance(chunk.get("words"), list):
        return None
    return chunk


def load_run(cache_dir):
    """The run description (chunk bounds and options), or None when absent or unusable."""
    try:
        run = _read_json(os.path.join(cache_dir, RUN_NAME), "run description")
    except (FileNotFoundError, StateError):
        return None
    bounds = run.get("bounds") if isinstance(run, dict) else None
    if not isinstance(bounds, list) or len(bounds) < 1 or not all(_is_count(b) for b in bounds) \
            or any(a >= b for a, b in zip(bounds, bounds[1:])):
        return None
    return run


def save_run(cache_dir, run):
    write_json_atomic(os.path.join(cache_dir, RUN_NAME), run)


def remove_state(state_path, cache_dir):
    """Removes the state file and its chunk directory; returns an error text or None."""
    problems = []
    for path in (state_path, cache_dir):
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)
        except OSError as e:
            problems.append(f"{path}: {e.strerror or e}")
    return "; ".join(problems) or None

