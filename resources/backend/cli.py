"""Command-line front end to the backend's scripts (run by `murmelix cli ...`).

The program runs this script in the resource directory; relative paths given on the command line
are meant from the caller's directory, which the inherited PWD names.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import caption_generator as captions

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MODEL = "base"
FORMATS = ("json", "txt", "srt", "vtt")


class CliError(Exception):
    pass


def caller_path(path):
    """`path` as the caller meant it: relative ones from the caller's directory (PWD)."""
    if os.path.isabs(path):
        return path
    pwd = os.environ.get("PWD", "")
    base = pwd if os.path.isabs(pwd) and os.path.isdir(pwd) else os.getcwd()
    return os.path.normpath(os.path.join(base, path))


def warn_about_model(model, language):
    """Says so when the engine that will run cannot use the asked-for model."""
    if model is None:
        return
    sys.path.insert(0, HERE)
    try:
        from common.transcribe_engines import EngineError, WhisperEngine, choose_engine, engine_label
        try:
            engine = choose_engine(language)
        except EngineError:
            return  # the transcriber reports that itself
    except ImportError:
        return
    if engine is not WhisperEngine:
        sys.stderr.write(f"murmelix cli: warning: --model {model} cannot be honoured: faster-whisper "
                         f"is not installed, so {engine_label(engine)} transcribes with its own "
                         "model\n")


def cues(result, separator):
    out = []
    for segment in result.get("segments", []):
        text = str(segment.get("text", "")).strip()
        if text:
            out.append((captions.clock(max(0.0, float(segment.get("start", 0))), separator),
                        captions.clock(max(0.0, float(segment.get("end", 0))), separator), text))
    return out


def formatted(result, form):
    if form == "txt":
        return "".join(text + "\n" for _, _, text in cues(result, "."))
    if form == "srt":
        return "".join(f"{n}\n{start} --> {end}\n{text}\n\n"
                       for n, (start, end, text) in enumerate(cues(result, ","), 1))
    if form == "vtt":
        return "WEBVTT\n\n" + "".join(f"{start} --> {end}\n{captions.vtt_text(text)}\n\n"
                                      for start, end, text in cues(result, "."))
    return json.dumps(result, ensure_ascii=False, indent=2) + "\n"


def show_progress(stream):
    """Progress lines become one updating line on the terminal; other lines pass through."""
    shown = False
    for raw in stream:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        parts = line.strip().split(":", 3)
        if len(parts) >= 3 and parts[0] == "progress" and parts[2].lstrip("+").isdigit():
            message = parts[3] if len(parts) > 3 and parts[3] else parts[1]
            sys.stderr.write(f"\r\033[K[{int(parts[2].lstrip('+')):3d}%] {message}")
            shown = True
        else:
            sys.stderr.write(("\r\033[K" if shown else "") + line + "\n")
            shown = False
        sys.stderr.flush()
    if shown:
        sys.stderr.write("\n")


def run_transcribe(args):
    file_path = caller_path(args.file)
    if not os.path.exists(file_path):
        raise CliError(f"No such file: {args.file}")
    warn_about_model(args.model, args.language)
    command = [sys.executable, os.path.join(HERE, "transcribe.py")]
    if args.no_align:
        command.append("--no-align")
    command += [file_path, args.model or DEFAULT_MODEL]
    if args.language:
        command.append(args.language)
    terminal = sys.stderr.isatty()
    with tempfile.TemporaryDirectory(prefix="murmelix-cli-") as work:
        command += ["--state-file", os.path.join(work, "state.json")]
        # Off a terminal, progress lines and failure texts pass straight through.
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE if terminal else None)
        if terminal:
            show_progress(child.stderr)
        out = child.stdout.read()
        returncode = child.wait()
    if returncode != 0:
        how = f"exit status {returncode}" if returncode > 0 else f"signal {-returncode}"
        raise CliError(f"transcription failed ({how})")
    try:
        result = json.loads(out)
    except ValueError as e:
        raise CliError(f"the transcriber printed no transcript: {e}")
    text = formatted(result, args.format)
    if args.output:
        output = caller_path(args.output)
        try:
            with open(output, "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as e:
            raise CliError(f"cannot write {args.output}: {e.strerror or e}")
        sys.stderr.write(f"Transcript written to {output}\n")
    else:
        sys.stdout.write(text)
    return 0


def parser():
    p = argparse.ArgumentParser(prog="murmelix cli", description="Murmelix backend scripts from the command line.")
    commands = p.add_subparsers(dest="command", metavar="COMMAND")
    t = commands.add_parser("transcribe", help="transcribe a media file into words and segments")
    t.add_argument("file", metavar="FILE", help="the audio or video file")
    t.add_argument("--model", default=None, help=f"speech model of faster-whisper (default: {DEFAULT_MODEL})")
    t.add_argument("--language", default=None, help="language code; detected when left out")
    t.add_argument("--output", "-o", default=None, metavar="PATH", help="write the transcript here instead of standard output")
    t.add_argument("--format", "-f", choices=FORMATS, default="json",
                   help="json (words and segments, the default), txt, srt or vtt")
    t.add_argument("--no-align", action="store_true", help="no word timestamps")
    t.set_defaults(run=run_transcribe)
    return p


def main(argv):
    p = parser()
    args = p.parse_args(argv)
    if not getattr(args, "run", None):
        p.print_help(sys.stderr)
        return 2
    try:
        return args.run(args)
    except CliError as e:
        sys.stderr.write(f"murmelix cli: {e}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
