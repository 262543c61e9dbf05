"""What the editing-job scripts share: their command line, its value forms, ffmpeg runs and the
one JSON answer.

Each script is `<script> SUB-COMMAND VALUE...`. A value is plain text, "null" for an absent
optional value, "true"/"false" for a flag or JSON text for a structured value. A value that
begins with "@file:" is followed by an absolute path: the value is that file's content, read
only when the file lies directly inside the directory named by MURMELIX_ARGS_DIR (the program's
private hand-over directory for values too long for one argument).

On success a script prints one JSON document on standard output and exits with status 0; on
failure it writes a message to standard error and exits with status 1 (2 for a wrong command
line).
"""

import json
import math
import os
import signal
import sys
from contextlib import contextmanager

# ctypes, shutil, subprocess, tempfile and threading are imported where they are used: a script
# that only reads values and prints its answer (captions, for one) does not pay for them.

HANDOVER_PREFIX = "@file:"
HANDOVER_DIR_VARIABLE = "MURMELIX_ARGS_DIR"


class ScriptError(Exception):
    """A failure with a message for the user."""


class UsageError(ScriptError):
    """A wrong command line."""


# --- values --------------------------------------------------------------------------------

def read_value(text):
    """The value an argument stands for: the argument itself, or a hand-over file's content."""
    if not text.startswith(HANDOVER_PREFIX):
        return text
    path = text[len(HANDOVER_PREFIX):]
    directory = os.environ.get(HANDOVER_DIR_VARIABLE)
    if not directory:
        raise ScriptError(f"Refusing to read the argument file {path}: {HANDOVER_DIR_VARIABLE} is not set")
    if not os.path.isabs(path):
        raise ScriptError(f"Refusing to read the argument file {path}: not an absolute path")
    real = os.path.realpath(path)
    if os.path.dirname(real) != os.path.realpath(directory):
        raise ScriptError(f"Refusing to read the argument file {path}: it does not lie in {HANDOVER_DIR_VARIABLE}")
    try:
        with open(real, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")
    except OSError as e:
        raise ScriptError(f"Cannot read the argument file {path}: {e.strerror or e}") from None


def optional(value):
    """None for the text "null", else the text."""
    return None if value == "null" else value


def flag(value, name):
    if value not in ("true", "false"):
        raise UsageError(f"{name} must be true or false, not '{value}'")
    return value == "true"


def json_value(value, name):
    try:
        return json.loads(value)
    except ValueError as e:
        raise UsageError(f"{name} is not valid JSON: {e}") from None


def optional_count(value, name):
    """A non-negative integer, or None for "null"."""
    if value == "null":
        return None
    if not value.isascii() or not value.isdigit():
        raise UsageError(f"{name} must be a non-negative integer or null, not '{value}'")
    return int(value)


def number(value, name):
    try:
        result = float(value)
    except ValueError:
        result = math.nan
    if not math.isfinite(result):
        raise UsageError(f"{name} must be a number, not '{value}'")
    return result


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


# --- the command line ----------------------------------------------------------------------

class Command:
    """One sub-command: its value names (shown in the help) and the function that takes them."""

    def __init__(self, name, values, run, summary):
        self.name, self.values, self.run, self.summary = name, values, run, summary

    def usage(self, prog):
        return " ".join([prog, self.name] + [v.upper() for v in self.values])


def emit(answer):
    sys.stdout.buffer.write(json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
    sys.stdout.buffer.write(b"\n")
    sys.stdout.buffer.flush()


def _help_text(prog, description, commands, epilog):
    lines = [f"usage: {prog} SUB-COMMAND VALUE...", "", description, "", "sub-commands:"]
    for c in commands:
        lines.append(f"  {c.usage(prog)}")
        lines.append(f"      {c.summary}")
    lines += ["", "values: \"null\" stands for an absent optional value, \"true\"/\"false\" for a flag;",
              f"a value \"{HANDOVER_PREFIX}PATH\" is read from PATH, which must lie directly inside",
              f"the directory named by {HANDOVER_DIR_VARIABLE}.",
              "On success one JSON document is printed on standard output; failures go to standard",
              "error with a non-zero exit status."]
    if epilog:
        lines += ["", epilog.rstrip()]
    return "\n".join(lines) + "\n"


def _end_on_signal(number, frame):
    # SystemExit unwinds the sub-command, so its temporary files and children are cleaned up.
    raise SystemExit(128 + number)


def end_cleanly_on_signals():
    """A termination signal ends the script through its clean-up paths (finally, with)."""
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, _end_on_signal)


def main(prog, description, commands, argv=None, epilog=""):
    """Runs the sub-command named on the command line; returns the exit status."""
    end_cleanly_on_signals()
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] in ("-h", "--help"):
        text = _help_text(prog, description, commands, epilog)
        (sys.stdout if argv else sys.stderr).write(text)
        return 0 if argv else 2
    by_name = {c.name: c for c in commands}
    try:
        values = [read_value(a) for a in argv]
        command = by_name.get(values[0])
        if command is None:
            raise UsageError(f"unknown sub-command '{values[0]}'; known: {', '.join(by_name)}")
        if len(values) - 1 != len(command.values):
            raise UsageError(f"{command.name} takes {len(command.values)} values "
                             f"({' '.join(command.values)}), not {len(values) - 1}")
        emit(command.run(*values[1:]))
    except UsageError as e:
        sys.stderr.write(f"{prog}: {e}\n")
        return 2
    except ScriptError as e:
        sys.stderr.write(f"{e}\n")
        return 1
    except OSError as e:
        sys.stderr.write(os_failure_text(e, prog))
        return 1
    return 0


def os_failure_text(error, what):
    """The line for a system error that ends a script: "<what> failed: <reason> (<file>)"."""
    where = f" ({error.filename})" if error.filename else ""
    return f"{what} failed: {error.strerror or error}{where}\n"


# --- files ---------------------------------------------------------------------------------

def require_file(path, what="Input file"):
    if not os.path.isfile(path):
        raise ScriptError(f"{what} not found: {path}")


# A guard in a session of its own outlives a script killed outright (SIGKILL, its process group
# killed): when the script's end closes the pipe, it removes what the script had not removed.
_GUARD = """
import os, shutil, signal, sys
for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(number, signal.SIG_IGN)
paths = sys.stdin.buffer.read().split(b"\\0")
for path in filter(None, paths):
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)
    except OSError:
        pass
"""
_guard = None


def remove_when_killed(path):
    """Has `path` removed should this script end without removing it itself."""
    global _guard
    if _guard is None:
        import subprocess
        _guard = subprocess.Popen([sys.executable, "-I", "-c", _GUARD], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    _guard.stdin.write(os.fsencode(os.path.abspath(path)) + b"\0")
    _guard.stdin.flush()


@contextmanager
def temporary_directory(prefix):
    """A private temporary directory, removed at the end of the block however the script ends."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        remove_when_killed(work)
        yield work


@contextmanager
def output_file(path):
    """A temporary name beside `path` (same extension); renamed to `path` only when the block
    ends without failure, removed otherwise, so a failed write never leaves a half file there."""
    path = os.path.abspath(path)
    directory, name = os.path.split(path)
    if not os.path.isdir(directory):
        raise ScriptError(f"Output directory does not exist: {directory}")
    stem, extension = os.path.splitext(name)
    import tempfile
    handle, temporary = tempfile.mkstemp(prefix=f".{stem}.", suffix=f".part{extension}", dir=directory)
    os.close(handle)
    remove_when_killed(temporary)
    # mkstemp makes the file private; the finished file gets the usual mode.
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(temporary, 0o666 & ~mask)
    try:
        yield temporary
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_text_atomically(path, text):
    with output_file(path) as temporary:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())


# --- ffmpeg --------------------------------------------------------------------------------

SAMPLE_RATE = 16000


def local(path):
    # "file:" keeps ffmpeg from reading a name as a protocol or device ("http:", "concat:").
    return "file:" + os.path.abspath(path)


def tool(name, need="for this media work"):
    import shutil
    found = shutil.which(name)
    if not found:
        raise ScriptError(f"{name} was not found on PATH; it is needed {need}")
    return found


def tail(data, words=60):
    """The last words of a tool's messages, on one line."""
    return " ".join(data.decode("utf-8", "replace").split()[-words:])


def last_lines(data, count=4):
    """The last `count` lines of a tool's messages that say something (no progress lines)."""
    lines = [line.strip() for line in data.decode("utf-8", "replace").replace("\r", "\n").split("\n")]
    lines = [line for line in lines if line and not line.startswith(("frame=", "size="))]
    return "\n".join(lines[-count:])


_PR_SET_PDEATHSIG = 1


def ending_with_this_script():
    """A preexec_fn that has the child killed when this script ends, however it ends: a child
    of a killed script must not run on."""
    import ctypes
    prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before the fork
    parent = os.getpid()

    def setup():
        prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:  # the script ended before the line above
            os._exit(127)
    return setup


def start(command, **options):
    """subprocess.Popen for a child that ends with this script."""
    import subprocess
    return subprocess.Popen(command, preexec_fn=ending_with_this_script(), **options)


@contextmanager
def running(child):
    """Waits for `child` at the end of the block; kills it first when the block is left by an
    error or a signal, instead of waiting for it to finish its work."""
    try:
        with child:
            yield child
    except BaseException:
        child.kill()
        child.wait()
        raise


def run_ffmpeg(arguments, what, loglevel="error", pass_fds=()):
    """Runs ffmpeg with `arguments` and returns its messages as text. A failure raises
    ScriptError naming `what`, with the last lines of ffmpeg's messages."""
    import subprocess
    command = [tool("ffmpeg"), "-nostdin", "-hide_banner", "-nostats", "-loglevel", loglevel, "-y"] + arguments
    try:
        child = start(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.PIPE, pass_fds=pass_fds)
    except OSError as e:
        raise ScriptError(f"Failed to start ffmpeg: {e.strerror or e}") from None
    kept = bytearray()
    with running(child):
        while True:
            block = child.stderr.read1(65536)
            if not block:
                break
            kept += block
            del kept[:-65536]
    if child.returncode != 0:
        detail = last_lines(kept) or f"ffmpeg exit status {child.returncode}"
        raise ScriptError(f"{what} failed: {detail}")
    return kept.decode("utf-8", "replace")


def probe(path):
    """ffprobe's description of a media file: {"format": {...}, "streams": [...]}."""
    require_file(path)
    import subprocess
    try:
        done = subprocess.run([tool("ffprobe"), "-v", "error", "-print_format", "json", "-show_format",
                               "-show_streams", local(path)],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=ending_with_this_script())
    except OSError as e:
        raise ScriptError(f"Failed to start ffprobe: {e.strerror or e}") from None
    if done.returncode != 0:
        raise ScriptError(f"Cannot read media file {path}: {tail(done.stderr) or 'not a media file'}")
    try:
        found = json.loads(done.stdout)
    except ValueError:
        raise ScriptError(f"Cannot read media file {path}: ffprobe gave no description") from None
    found.setdefault("format", {})
    found.setdefault("streams", [])
    return found


def duration(description):
    """The duration in seconds of a probed file; 0.0 when ffprobe gives none it can read ("N/A")."""
    try:
        value = float(description["format"].get("duration") or 0.0)
    except (TypeError, ValueError):
        return 0.0
    return value if math.isfinite(value) else 0.0


def video_stream(description):
    """The first real video stream (cover pictures of audio files do not count), or None."""
    for s in description["streams"]:
        if s.get("codec_type") == "video" and not s.get("disposition", {}).get("attached_pic"):
            return s
    return None


def audio_stream(description):
    return next((s for s in description["streams"] if s.get("codec_type") == "audio"), None)


def frame_rate(stream):
    """A stream's frame rate as a float (0.0 when unknown)."""
    for key in ("avg_frame_rate", "r_frame_rate"):
        text = (stream or {}).get(key) or ""
        top, _, bottom = text.partition("/")
        try:
            value = float(top) / float(bottom or 1)
        except (ValueError, ZeroDivisionError):
            continue
        if math.isfinite(value) and value > 0:
            return value
    return 0.0


def pcm_command(path, rate=SAMPLE_RATE, need="for this media work"):
    """The ffmpeg command that writes the media's audio to its standard output as mono signed
    16-bit little-endian samples at `rate`."""
    return [tool("ffmpeg", need), "-nostdin", "-hide_banner", "-v", "error", "-i", local(path),
            "-vn", "-sn", "-dn", "-ac", "1", "-ar", str(rate), "-f", "s16le", "pipe:1"]


def decode_pcm(path, rate=SAMPLE_RATE):
    """The media's audio as mono signed 16-bit little-endian samples at `rate` (bytes)."""
    return b"".join(pcm_blocks(path, rate))


def pcm_blocks(path, rate=SAMPLE_RATE, block_bytes=1 << 20):
    """decode_pcm's samples in blocks of at most `block_bytes`, each of whole samples, so that a
    long recording is never held whole."""
    import subprocess
    import threading
    require_file(path)
    command = pcm_command(path, rate)
    errors = bytearray()

    def drain(stream):
        errors.extend(stream.read())

    try:
        child = start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise ScriptError(f"Failed to start ffmpeg: {e.strerror or e}") from None
    with running(child):
        reader = threading.Thread(target=drain, args=(child.stderr,), daemon=True)
        reader.start()
        finished = False
        try:
            carry = b""
            while chunk := child.stdout.read(block_bytes):
                data = carry + chunk
                whole = len(data) - len(data) % 2
                carry = data[whole:]
                if whole:
                    yield data[:whole]
            finished = True
        finally:
            if not finished:  # the reader stopped early: so does ffmpeg
                child.kill()
            reader.join()
    if child.returncode != 0:
        raise ScriptError(f"Could not decode {path}: {tail(bytes(errors)) or 'ffmpeg failed'}")


# Encoding per output format: muxer, video codec options (None: the format holds no video),
# audio codec options.
_H264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"]
_AAC = ["-c:a", "aac", "-b:a", "192k"]
ENCODINGS = {
    "mp4": ("mp4", _H264, _AAC + ["-movflags", "+faststart"]),
    "m4v": ("mp4", _H264, _AAC + ["-movflags", "+faststart"]),
    "mov": ("mov", _H264, _AAC),
    "mkv": ("matroska", _H264, _AAC),
    "webm": ("webm", ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "realtime",
                      "-cpu-used", "8", "-row-mt", "1", "-pix_fmt", "yuv420p"], ["-c:a", "libopus", "-b:a", "128k"]),
    "mp3": ("mp3", None, ["-c:a", "libmp3lame", "-q:a", "2"]),
    "wav": ("wav", None, ["-c:a", "pcm_s16le"]),
    "m4a": ("ipod", None, _AAC),
    "flac": ("flac", None, ["-c:a", "flac"]),
    "ogg": ("ogg", None, ["-c:a", "libopus", "-b:a", "128k"]),
    "opus": ("opus", None, ["-c:a", "libopus", "-b:a", "128k"]),
}


# The video codecs each format with video can hold; None: any.
_VIDEO_CODECS_HELD = {
    "mp4": ("h264", "hevc", "mpeg4", "av1", "vp9"),
    "m4v": ("h264", "hevc", "mpeg4", "av1", "vp9"),
    "mov": ("h264", "hevc", "mpeg4", "prores", "mjpeg"),
    "mkv": None,
    "webm": ("vp8", "vp9", "av1"),
}


def holds_video(name, codec):
    """Whether the format `name` (a key of ENCODINGS) can hold a copied video stream of `codec`."""
    held = _VIDEO_CODECS_HELD.get(name, ())
    return held is None or codec in held


def output_format(format_hint, output_path):
    """The key of ENCODINGS for a format hint; an empty hint takes the output's extension."""
    name = (format_hint or os.path.splitext(output_path)[1].lstrip(".")).strip().lower().lstrip(".")
    if name not in ENCODINGS:
        raise ScriptError(f"Unknown output format '{name}'; known: {', '.join(ENCODINGS)}")
    return name
