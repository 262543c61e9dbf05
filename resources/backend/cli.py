"""Command-line front end to the backend's scripts (run by `murmelix cli ...`)."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class CliError(Exception):
    pass


def run_transcribe(args):
    if not os.path.exists(args.file):
        raise CliError(f"No such file: {args.file}")
    command = [sys.executable, os.path.join(HERE, "transcribe.py")]
    if args.no_align:
        command.append("--no-align")
    command += [args.file, args.model]
    if args.language:
        command.append(args.language)
    with tempfile.TemporaryDirectory(prefix="murmelix-cli-") as work:
        command += ["--state-file", os.path.join(work, "state.json")]
        # Progress lines and failure texts pass straight through on standard error.
        done = subprocess.run(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        how = f"exit status {done.returncode}" if done.returncode > 0 else f"signal {-done.returncode}"
        raise CliError(f"transcription failed ({how})")
    try:
        result = json.loads(done.stdout)
    except ValueError as e:
        raise CliError(f"the transcriber printed no transcript: {e}")
    text = json.dumps(result, ensure_ascii=False, indent=2) + "\n"
    if args.output:
        try:
            with open(args.output, "w", encoding="utf-8") as out:
                out.write(text)
        except OSError as e:
            raise CliError(f"cannot write {args.output}: {e.strerror or e}")
        sys.stderr.write(f"Transcript written to {args.output}\n")
    else:
        sys.stdout.write(text)
    return 0


def parser():
    p = argparse.ArgumentParser(prog="murmelix cli", description="Murmelix backend scripts from the command line.")
    commands = p.add_subparsers(dest="command", metavar="COMMAND")
    t = commands.add_parser("transcribe", help="transcribe a media file into words and segments (JSON)")
    t.add_argument("file", metavar="FILE", help="the audio or video file")
    t.add_argument("--model", default="base", help="speech model (default: base)")
    t.add_argument("--language", default=None, help="language code; detected when left out")
    t.add_argument("--output", "-o", default=None, metavar="PATH", help="write the transcript here instead of standard output")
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
