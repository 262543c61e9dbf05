#!/usr/bin/env python3
"""Writes a copy of a video with its background replaced by a colour, a blurred picture or an
image.

The person is cut out by MediaPipe's selfie segmentation when it can be imported; otherwise a
uniform backdrop is keyed out, its colour sampled at the border of the picture.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

REPLACEMENTS = ("color", "blur", "image")
DEFAULT_BLUR = 20
MAX_BLUR = 200
# Keying: how far (0..1) a colour may lie from the sampled backdrop and still count as it.
KEY_SIMILARITY = 0.12
KEY_BLEND = 0.05
# The sampled border: this share of each side, on this many frames across the video.
BORDER_SHARE = 0.04
SAMPLE_FRAMES = 3
SAMPLE_SIZE = (160, 120)
# The border counts as a uniform backdrop when this share of its pixels lies near its median.
UNIFORM_SHARE = 0.8
UNIFORM_DISTANCE = 40


def segmentation_available():
    try:
        return importlib.util.find_spec("mediapipe") is not None and importlib.util.find_spec("numpy") is not None
    except (ImportError, ValueError):
        return False


def keying_available():
    return importlib.util.find_spec("numpy") is not None and \
        shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None


def is_available():
    if segmentation_available():
        return {"available": True, "method": "segmentation"}
    if keying_available():
        return {"available": True, "method": "keying"}
    return {"available": False, "method": None}


# --- the replacement ------------------------------------------------------------------------

def colour(value):
    """An ffmpeg colour from "#RRGGBB", "RRGGBB", "0xRRGGBB" or a colour name."""
    text = value.strip()
    found = re.fullmatch(r"(?:#|0x)?([0-9A-Fa-f]{6})", text)
    if found:
        return "0x" + found.group(1).upper()
    if re.fullmatch(r"[A-Za-z]{3,30}", text):
        return text
    raise ScriptError(f"Not a colour: '{value}'; give one such as #00FF00 or green")


def blur_strength(value):
    if not value.strip():
        return DEFAULT_BLUR
    if not re.fullmatch(r"[0-9]+(\.[0-9]*)?", value.strip()):
        raise ScriptError(f"The blur strength must be a number from 1 to {MAX_BLUR}, not '{value}'")
    return min(max(int(round(float(value))), 1), MAX_BLUR)


def background_input(replacement, value, width, height, rate, duration):
    """ffmpeg input options and the filter chain that make the new background as [bg]; for
    "blur" the chain takes the original picture [orig]."""
    if replacement == "color":
        source = f"color=c={colour(value)}:s={width}x{height}:r={rate:.6f}:d={max(duration, 0.04):.6f}"
        return ["-f", "lavfi", "-i", source], "[1:v]format=rgba[bg]"
    if replacement == "image":
        s.require_file(value, "Background image")
        # A file that yields no picture would keep the looping image input reading forever.
        if not _frames(value, [0.0]):
            raise ScriptError(f"Not an image: {value}")
        return ["-loop", "1", "-framerate", f"{rate:.6f}", "-i", s.local(value)], \
            f"[1:v]scale={width}:{height}:force_original_aspect_ratio=increase,crop={width}:{height},format=rgba[bg]"
    radius = min(blur_strength(value), max(min(width, height) // 2 - 1, 1))
    return [], f"[orig]boxblur={radius}:2,format=rgba[bg]"


# --- keying ---------------------------------------------------------------------------------

def _frames(path, times):
    """Small RGB frames (numpy arrays) at the given times; the aspect does not matter here."""
    import numpy
    width, height = SAMPLE_SIZE
    frames = []
    for at in times:
        command = [s.tool("ffmpeg"), "-nostdin", "-v", "error", "-ss", f"{at:.3f}", "-i", s.local(path),
                   "-frames:v", "1", "-vf", f"scale={width}:{height}", "-f", "rawvideo", "-pix_fmt", "rgb24",
                   "pipe:1"]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=s.ending_with_this_script())
        if done.returncode == 0 and len(done.stdout) == width * height * 3:
            frames.append(numpy.frombuffer(done.stdout, dtype=numpy.uint8).reshape(height, width, 3))
    return frames


def backdrop_colour(path, duration):
    """The backdrop's colour as "0xRRGGBB", sampled at the border of a few frames."""
    import numpy
    times = [duration * (i + 0.5) / SAMPLE_FRAMES for i in range(SAMPLE_FRAMES)] if duration > 0 else [0.0]
    rings = []
    for frame in _frames(path, times):
        h, w, _ = frame.shape
        band = max(1, int(min(h, w) * BORDER_SHARE))
        rings += [frame[:band].reshape(-1, 3), frame[-band:].reshape(-1, 3),
                  frame[:, :band].reshape(-1, 3), frame[:, -band:].reshape(-1, 3)]
    if not rings:
        raise ScriptError(f"Cannot read the picture of {path}")
    border = numpy.concatenate(rings).astype(numpy.int32)
    median = numpy.median(border, axis=0)
    near = numpy.sqrt(((border - median) ** 2).sum(axis=1)) <= UNIFORM_DISTANCE
    if near.mean() < UNIFORM_SHARE:
        raise ScriptError("The backdrop is not of one colour, so it cannot be keyed out; background "
                          "removal of such videos needs the segmentation package (mediapipe)")
    r, g, b = (int(round(v)) for v in median)
    return f"0x{r:02X}{g:02X}{b:02X}"


def remove_by_keying(input_path, output_path, replacement, value, description):
    video = s.video_stream(description)
    width, height = int(video["width"]), int(video["height"])
    rate = s.frame_rate(video) or 25.0
    duration = s.duration(description)
    key = backdrop_colour(input_path, duration)
    extra_input, background = background_input(replacement, value, width, height, rate, duration)
    graph = ";".join([
        "[0:v]format=rgba,split[orig][keyed]" if replacement == "blur" else "[0:v]format=rgba[keyed]",
        background,
        f"[keyed]colorkey={key}:{KEY_SIMILARITY}:{KEY_BLEND}[fg]",
        "[bg][fg]overlay=shortest=1:format=auto[v]",
    ])
    write_video(input_path, output_path, extra_input, graph, description)


def write_video(input_path, output_path, extra_input, graph, description, pass_fds=()):
    name = s.output_format("", output_path)
    muxer, video_codec, audio_codec = s.ENCODINGS[name]
    if video_codec is None:
        raise ScriptError(f"The output format {name} holds no video")
    arguments = ["-i", s.local(input_path)] + extra_input + ["-filter_complex", graph, "-map", "[v]"] + video_codec
    if s.audio_stream(description) is not None:
        arguments += ["-map", "0:a:0"] + audio_codec
    with s.output_file(output_path) as temporary:
        s.run_ffmpeg(arguments + ["-f", muxer, s.local(temporary)], "Background removal", pass_fds=pass_fds)


# --- segmentation ---------------------------------------------------------------------------

def remove_by_segmentation(input_path, output_path, replacement, value, description):
    """Each frame through MediaPipe's selfie segmentation, composed over the new background by
    ffmpeg from a grey mask stream."""
    import numpy
    import mediapipe
    SelfieSegmentation = mediapipe.solutions.selfie_segmentation.SelfieSegmentation
    video = s.video_stream(description)
    width, height = int(video["width"]), int(video["height"])
    rate = s.frame_rate(video) or 25.0
    duration = s.duration(description)
    frame_bytes = width * height * 3
    reader = s.start([s.tool("ffmpeg"), "-nostdin", "-v", "error", "-i", s.local(input_path),
                      "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    extra_input, background = background_input(replacement, value, width, height, rate, duration)
    mask_index = 1 + (1 if extra_input else 0)
    mask_pipe_read, mask_pipe_write = os.pipe()
    mask_input = ["-f", "rawvideo", "-pix_fmt", "gray", "-s", f"{width}x{height}", "-r", f"{rate:.6f}",
                  "-i", f"pipe:{mask_pipe_read}"]
    graph = ";".join([
        "[0:v]format=rgba,split[orig][person]" if replacement == "blur" else "[0:v]format=rgba[person]",
        background,
        f"[{mask_index}:v]format=gray[mask]",
        "[person][mask]alphamerge[fg]",
        "[bg][fg]overlay=shortest=1:format=auto[v]",
    ])
    failure = []

    def feed():
        try:
            with SelfieSegmentation(model_selection=1) as model, os.fdopen(mask_pipe_write, "wb") as masks:
                while True:
                    data = reader.stdout.read(frame_bytes)
                    if len(data) < frame_bytes:
                        break
                    frame = numpy.frombuffer(data, dtype=numpy.uint8).reshape(height, width, 3)
                    found = model.process(frame).segmentation_mask
                    masks.write((numpy.clip(found, 0.0, 1.0) * 255).astype(numpy.uint8).tobytes())
        except Exception as e:  # a broken model or a closed pipe ends the run with its reason
            failure.append(e)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        write_video(input_path, output_path, extra_input + mask_input, graph, description,
                    pass_fds=(mask_pipe_read,))
    finally:
        os.close(mask_pipe_read)
        feeder.join()
        reader.kill()
        reader.wait()
    if failure:
        raise ScriptError(f"Person segmentation failed: {failure[0]}")


# --- the command ----------------------------------------------------------------------------

def remove_background_on_export(input_path, output_path, replacement, value):
    kind = replacement.strip().lower()
    if kind not in REPLACEMENTS:
        raise ScriptError(f"Unknown replacement '{replacement}'; use one of {', '.join(REPLACEMENTS)}")
    description = s.probe(input_path)
    if s.video_stream(description) is None:
        raise ScriptError(f"{input_path} has no video picture")
    if segmentation_available():
        remove_by_segmentation(input_path, output_path, kind, value, description)
    else:
        remove_by_keying(input_path, output_path, kind, value, description)
    return {"output_path": output_path}


COMMANDS = [
    s.Command("remove_background_on_export", ["input_path", "output_path", "replacement", "replacement_value"],
              remove_background_on_export, "write the video with its background replaced to output_path"),
    s.Command("is_available", [], is_available,
              "print {\"available\": true/false, \"method\": \"segmentation\", \"keying\" or null}"),
]

EPILOG = f"""\
replacement: color (replacement_value a colour: #RRGGBB or a name), blur (the strength, 1 to
{MAX_BLUR}, empty for {DEFAULT_BLUR}) or image (replacement_value the image's path).
Keying, the method without the segmentation package, needs a backdrop of one colour."""

if __name__ == "__main__":
    sys.exit(s.main("background_removal.py", "Replace the background of a video.", COMMANDS, epilog=EPILOG))
