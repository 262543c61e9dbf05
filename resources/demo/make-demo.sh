#!/usr/bin/env bash
# Makes the short demo recording that ensure_demo_file writes out: a few seconds of synthetic
# speech, mono, 16 kHz, 24 kbit/s MP3. Run once; the MP3 is committed and embedded in the program.
set -euo pipefail
cd "$(dirname "$0")"
wav="$(mktemp --suffix=.wav)"
trap 'rm -f "$wav"' EXIT
espeak-ng -v en-us -s 150 -w "$wav" \
  "Welcome to Murmelix. This short demo recording lets you try transcription and editing."
ffmpeg -hide_banner -loglevel error -y -i "$wav" -ac 1 -ar 16000 -codec:a libmp3lame -b:a 24k \
  -map_metadata -1 -fflags +bitexact -flags:a +bitexact demo-audio.mp3
