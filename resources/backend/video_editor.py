#!/usr/bin/env python3
"""Describes media files and exports the stretches of them that an edit keeps."""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

SUBTITLE_KINDS = ("srt", "vtt", "ass", "ssa")


def get_video_info(input_path):
    description = s.probe(input_path)
    container = description["format"]
    video = s.video_stream(description)
    audio = s.audio_stream(description)
    duration = s.duration(description)
    try:
        size = int(container.get("size") or os.path.getsize(input_path))
    except ValueError:
        size = os.path.getsize(input_path)
    return {
        "duration": duration,
        "size": size,
        "format": container.get("format_name") or "",
        "width": int(video.get("width") or 0) if video else 0,
        "height": int(video.get("height") or 0) if video else 0,
        "codec": ((video or audio) or {}).get("codec_name") or "",
        "fps": s.frame_rate(video) if video else 0.0,
    }


def kept_stretches(text, duration):
    """The kept stretches [[start, end], ...] in seconds, in time order, overlaps joined,
    clipped to the media's length."""
    value = s.json_value(text, "keepSegments")
    if not isinstance(value, list) or not value:
        raise ScriptError("keepSegments must be a non-empty list of [start, end] pairs in seconds")
    stretches = []
    for item in value:
        if not (isinstance(item, list) and len(item) == 2 and all(s.is_number(v) for v in item)):
            raise ScriptError(f"Each kept stretch must be a [start, end] pair of numbers, not {item!r}")
        start, end = max(float(item[0]), 0.0), float(item[1])
        if duration > 0:
            end = min(end, duration)
        if end > start:
            stretches.append([start, end])
    if not stretches:
        raise ScriptError("No kept stretch lies inside the media")
    stretches.sort()
    joined = [stretches[0]]
    for start, end in stretches[1:]:
        if start <= joined[-1][1]:
            joined[-1][1] = max(joined[-1][1], end)
        else:
            joined.append([start, end])
    return joined


def scale_filter(resolution):
    """The scale step for a resolution such as "original", "1080p" or "720p" ('' for none)."""
    name = resolution.strip().lower()
    if name in ("", "original", "source"):
        # x264 with 4:2:0 chroma needs even sides.
        return "scale=trunc(iw/2)*2:trunc(ih/2)*2"
    if name == "4k":
        name = "2160p"
    found = re.fullmatch(r"([1-9][0-9]{1,3})p", name)
    if not found:
        raise ScriptError(f"Unknown resolution '{resolution}'; use original or a height such as 1080p or 720p")
    return f"scale=-2:{found.group(1)}"


def _cut_graph(stretches, video_chain, with_video, with_audio):
    """A filter graph that cuts the stretches out of input 0 and joins them: [v] and [a]."""
    n = len(stretches)
    parts = []
    if with_video:
        split = f"split={n}" + "".join(f"[vs{i}]" for i in range(n)) if n > 1 else "null[vs0]"
        parts.append(f"[0:v:0]{video_chain + ',' if video_chain else ''}{split}")
        for i, (start, end) in enumerate(stretches):
            parts.append(f"[vs{i}]trim=start={start:.6f}:end={end:.6f},setpts=PTS-STARTPTS[v{i}]")
    if with_audio:
        split = f"asplit={n}" + "".join(f"[as{i}]" for i in range(n)) if n > 1 else "anull[as0]"
        parts.append(f"[0:a:0]{split}")
        for i, (start, end) in enumerate(stretches):
            parts.append(f"[as{i}]atrim=start={start:.6f}:end={end:.6f},asetpts=PTS-STARTPTS[a{i}]")
    inputs = "".join((f"[v{i}]" if with_video else "") + (f"[a{i}]" if with_audio else "") for i in range(n))
    parts.append(f"{inputs}concat=n={n}:v={int(with_video)}:a={int(with_audio)}"
                 + ("[v]" if with_video else "") + ("[a]" if with_audio else ""))
    return ";".join(parts)


def _reencode(input_path, output_path, segments_text, resolution, format_hint, subtitle_path=None):
    description = s.probe(input_path)
    stretches = kept_stretches(segments_text, s.duration(description))
    name = s.output_format(format_hint, output_path)
    muxer, video_codec, audio_codec = s.ENCODINGS[name]
    with_video = video_codec is not None and s.video_stream(description) is not None
    with_audio = s.audio_stream(description) is not None
    if not with_video and not with_audio:
        raise ScriptError(f"{input_path} holds neither video nor audio that the {name} format can take")
    with tempfile.TemporaryDirectory(prefix="murmelix-export-") as work:
        chain = []
        if subtitle_path is not None:
            if not with_video:
                raise ScriptError("Subtitles can only be burned into a video export")
            s.require_file(subtitle_path, "Subtitle file")
            kind = os.path.splitext(subtitle_path)[1].lstrip(".").lower()
            if kind not in SUBTITLE_KINDS:
                raise ScriptError(f"Unknown subtitle file type '{kind}'; use one of {', '.join(SUBTITLE_KINDS)}")
            # A copy under a plain name spares the path from the filter graph's quoting rules.
            # The captions follow the source's times, so they are burned in before the cut.
            plain = os.path.join(work, f"subtitles.{kind}")
            shutil.copyfile(subtitle_path, plain)
            chain.append(f"subtitles=filename={plain}")
        if with_video:
            chain.append(scale_filter(resolution))
        graph = _cut_graph(stretches, ",".join(chain), with_video, with_audio)
        arguments = ["-i", s.local(input_path), "-filter_complex", graph]
        if with_video:
            arguments += ["-map", "[v]"] + video_codec
        if with_audio:
            arguments += ["-map", "[a]"] + audio_codec
        with s.output_file(output_path) as temporary:
            s.run_ffmpeg(arguments + ["-f", muxer, s.local(temporary)], "Export")
    return {"output_path": output_path}


def export_reencode(input_path, output_path, segments, resolution, format_hint):
    return _reencode(input_path, output_path, segments, resolution, format_hint)


def export_reencode_with_subs(input_path, output_path, segments, subtitle_path, resolution, format_hint):
    return _reencode(input_path, output_path, segments, resolution, format_hint, subtitle_path)


def _concat_line(path):
    return "'" + path.replace("'", "'\\''") + "'"


def export_stream_copy(input_path, output_path, segments_text):
    description = s.probe(input_path)
    stretches = kept_stretches(segments_text, s.duration(description))
    extension = os.path.splitext(output_path)[1].lstrip(".").lower()
    with tempfile.TemporaryDirectory(prefix="murmelix-export-") as work:
        # The concat demuxer reads each stretch as its own in/out-point pair of the same file;
        # without re-encoding a cut can only begin at a key frame.
        listing = os.path.join(work, "stretches.txt")
        with open(listing, "w", encoding="utf-8") as out:
            out.write("ffconcat version 1.0\n")
            for start, end in stretches:
                out.write(f"file {_concat_line(s.local(input_path))}\ninpoint {start:.6f}\noutpoint {end:.6f}\n")
        arguments = ["-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", listing,
                     "-map", "0", "-c", "copy", "-avoid_negative_ts", "make_zero"]
        if extension in ("mp4", "m4v", "mov", "m4a"):
            arguments += ["-movflags", "+faststart"]
        with s.output_file(output_path) as temporary:
            s.run_ffmpeg(arguments + [s.local(temporary)], "Export")
    return {"output_path": output_path}


COMMANDS = [
    s.Command("get_video_info", ["input_path"], get_video_info,
              "print {duration, size, format, width, height, codec, fps} of a media file "
              "(audio-only files: width, height and fps 0)"),
    s.Command("export_reencode", ["input_path", "output_path", "keep_segments", "resolution", "format_hint"],
              export_reencode, "encode the kept stretches anew into output_path"),
    s.Command("export_reencode_with_subs",
              ["input_path", "output_path", "keep_segments", "subtitle_path", "resolution", "format_hint"],
              export_reencode_with_subs, "as export_reencode, with the subtitle file burned into the picture"),
    s.Command("export_stream_copy", ["input_path", "output_path", "keep_segments"], export_stream_copy,
              "copy the kept stretches without encoding anew (cuts begin at key frames)"),
]

EPILOG = f"""\
keep_segments: JSON [[start, end], ...] in seconds of the input; overlapping stretches are joined.
resolution: original, or a picture height such as 2160p (4k), 1080p, 720p, 480p.
format_hint: one of {', '.join(s.ENCODINGS)}; empty takes the output's extension.
subtitle_path: an .srt, .vtt or .ass file timed like the input (it is burned in before the cut).
The export is written to a temporary name beside output_path and renamed when ffmpeg succeeded;
the answer is {{"output_path": output_path}}. ffmpeg's progress goes to standard error."""

if __name__ == "__main__":
    sys.exit(s.main("video_editor.py", "Describe media files and export edited copies of them.",
                    COMMANDS, epilog=EPILOG))
