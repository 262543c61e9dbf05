#!/usr/bin/env python3
"""Writes a copy of a media file with its speech cleaned of noise.

DeepFilterNet does the cleaning when it can be imported; otherwise an ffmpeg filter chain
(high-pass, FFT denoise, loudness normalisation). A video stream of the input is copied when the
output format holds video of its codec, and encoded anew for formats that hold other video.
"""

import importlib.util
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

HIGH_PASS = "highpass=f=80"
# Noise is taken down by this many dB, against a floor measured in the quietest stretches.
NOISE_REDUCTION_DB = 25
NOISE_FLOOR_RANGE = (-80.0, -20.0)
NOISE_FRAME_SECONDS = 0.05
NOISE_PERCENTILE = 10
# Loudness target; a single linear gain reaches it, so pauses are not pulled up with the speech.
TARGET_LUFS = -16.0
TARGET_PEAK_DB = -1.5
DEEPFILTER_RATE = 48000
OPUS_RATES = (8000, 12000, 16000, 24000, 48000)  # the only ones Opus takes


def deepfilter_available():
    # Looked up, not imported: importing it loads torch, which takes seconds.
    try:
        module = importlib.util.find_spec("df")
    except (ImportError, ValueError):
        return False
    locations = list(module.submodule_search_locations or []) if module else []
    return any(os.path.isfile(os.path.join(p, "enhance.py")) for p in locations) and \
        importlib.util.find_spec("torch") is not None


def is_deepfilter_available():
    return {"available": deepfilter_available()}


def _deepfilter_to_wav(input_path, wav_path):
    import numpy
    import torch
    from df.enhance import enhance, init_df, save_audio
    pcm = s.decode_pcm(input_path, DEEPFILTER_RATE)
    samples = numpy.frombuffer(pcm, dtype="<i2").astype(numpy.float32) / 32768.0
    try:
        model, state, _ = init_df()
        cleaned = enhance(model, state, torch.from_numpy(samples).unsqueeze(0))
        save_audio(wav_path, cleaned, state.sr())
    except Exception as e:  # the library raises many kinds for a missing model or a bad input
        raise ScriptError(f"DeepFilterNet failed: {e}") from None


def noise_floor_db(input_path):
    """The level of the quietest stretches of the audio, in dBFS, within afftdn's range."""
    import numpy
    samples = numpy.frombuffer(s.decode_pcm(input_path), dtype="<i2").astype(numpy.float64) / 32768.0
    frame = int(s.SAMPLE_RATE * NOISE_FRAME_SECONDS)
    count = len(samples) // frame
    if count == 0:
        return NOISE_FLOOR_RANGE[0]
    rms = numpy.sqrt(numpy.mean(samples[:count * frame].reshape(count, frame) ** 2, axis=1))
    level = 20 * numpy.log10(max(float(numpy.percentile(rms, NOISE_PERCENTILE)), 1e-9))
    return min(max(level, NOISE_FLOOR_RANGE[0]), NOISE_FLOOR_RANGE[1])


def loudness_gain_db(arguments, chain):
    """The gain that brings the filtered audio to the loudness target without clipping."""
    report = s.run_ffmpeg(arguments + ["-af", f"{chain},loudnorm=print_format=json", "-f", "null", "-"],
                          "Loudness measurement", loglevel="info")
    start, end = report.rfind("{"), report.rfind("}")
    try:
        found = json.loads(report[start:end + 1])
        loudness, peak = float(found["input_i"]), float(found["input_tp"])
    except (ValueError, KeyError, TypeError):
        raise ScriptError("Loudness measurement failed: ffmpeg gave no measurement") from None
    if not (math.isfinite(loudness) and math.isfinite(peak)):
        return 0.0  # silence
    return min(TARGET_LUFS - loudness, TARGET_PEAK_DB - peak)


def clean_audio(input_path, output_path):
    description = s.probe(input_path)
    source = s.audio_stream(description)
    if source is None:
        raise ScriptError(f"{input_path} has no audio to clean")
    name = s.output_format("", output_path)
    muxer, video_codec, audio_codec = s.ENCODINGS[name]
    rate = int(source.get("sample_rate") or DEEPFILTER_RATE)
    if "libopus" in audio_codec and rate not in OPUS_RATES:
        rate = DEEPFILTER_RATE
    keep_video = video_codec is not None and s.video_stream(description) is not None
    with s.temporary_directory("murmelix-clean-") as work:
        if deepfilter_available():
            cleaned = os.path.join(work, "cleaned.wav")
            _deepfilter_to_wav(input_path, cleaned)
            audio_in, video_input, chain = ["-i", s.local(cleaned)], "1", "anull"
        else:
            audio_in, video_input = ["-i", s.local(input_path)], "0"
            chain = f"{HIGH_PASS},afftdn=nr={NOISE_REDUCTION_DB}:nf={noise_floor_db(input_path):.1f}"
        chain += f",volume={loudness_gain_db(audio_in + ['-map', '0:a:0'], chain):.2f}dB"
        arguments = audio_in + ["-i", s.local(input_path), "-map", "0:a:0"]
        if keep_video:
            picture = s.video_stream(description).get("codec_name")
            arguments += ["-map", f"{video_input}:v:0"] + \
                (["-c:v", "copy"] if s.holds_video(name, picture) else video_codec)
        arguments += ["-af", chain, "-ar", str(rate)] + audio_codec
        with s.output_file(output_path) as temporary:
            s.run_ffmpeg(arguments + ["-f", muxer, s.local(temporary)], "Audio cleaning")
    return {"output_path": output_path}


COMMANDS = [
    s.Command("clean_audio", ["input_path", "output_path"], clean_audio,
              "write the input with its audio cleaned to output_path (format from its extension)"),
    s.Command("is_deepfilter_available", [], is_deepfilter_available,
              "print {\"available\": true} when DeepFilterNet can be used"),
]

EPILOG = f"""\
output formats: {', '.join(s.ENCODINGS)}. Without DeepFilterNet: {HIGH_PASS}, then afftdn taking
the noise down by {NOISE_REDUCTION_DB} dB against the measured floor; then one gain to
{TARGET_LUFS:g} LUFS (true peak at most {TARGET_PEAK_DB:g} dB)."""

if __name__ == "__main__":
    sys.exit(s.main("audio_cleaner.py", "Clean the speech of a media file of noise.", COMMANDS, epilog=EPILOG))
