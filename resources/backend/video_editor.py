#!/usr/bin/env python3
"""Describes media files and exports the stretches of them that an edit keeps."""

import bisect
import math
import os
import re
import shutil
import subprocess
import sys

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


def _cut_graph(stretches, video_chain, with_video, with_audio, offset=0.0, source=0):
    """A filter graph that cuts the stretches out of input `source` and joins them: [v] and [a].
    `offset` is the input's start time, which the frames' time stamps count from."""
    n = len(stretches)
    parts = []
    if with_video:
        split = f"split={n}" + "".join(f"[vs{i}]" for i in range(n)) if n > 1 else "null[vs0]"
        parts.append(f"[{source}:v:0]{video_chain + ',' if video_chain else ''}{split}")
        for i, (start, end) in enumerate(stretches):
            parts.append(f"[vs{i}]trim=start={start + offset:.6f}:end={end + offset:.6f},setpts=PTS-STARTPTS[v{i}]")
    if with_audio:
        split = f"asplit={n}" + "".join(f"[as{i}]" for i in range(n)) if n > 1 else "anull[as0]"
        parts.append(f"[{source}:a:0]{split}")
        for i, (start, end) in enumerate(stretches):
            parts.append(f"[as{i}]atrim=start={start + offset:.6f}:end={end + offset:.6f},asetpts=PTS-STARTPTS[a{i}]")
    inputs = "".join((f"[v{i}]" if with_video else "") + (f"[a{i}]" if with_audio else "") for i in range(n))
    parts.append(f"{inputs}concat=n={n}:v={int(with_video)}:a={int(with_audio)}"
                 + ("[v]" if with_video else "") + ("[a]" if with_audio else ""))
    return ";\n".join(parts)


def _graph_arguments(work, graph):
    # A file has no length limit; one argument holds at most 128 KiB (about 750 stretches).
    path = os.path.join(work, "graph.txt")
    with open(path, "w", encoding="utf-8") as out:
        out.write(graph)
    return ["-filter_complex_script", path]


_SRT_TIMING = re.compile(r"\s*\d+:\d\d:\d\d[,.]\d+\s*-->\s*\d+:\d\d:\d\d[,.]\d+.*")


def read_subtitles(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8-sig", "replace")
    except OSError as e:
        raise ScriptError(f"Cannot read the subtitle file {path}: {e.strerror or e}") from None


def _literal_cue_text(text):
    # A word joiner (U+2060, invisible) parts what ffmpeg would read as SRT markup (<i>) and
    # libass as ASS codes ({\an8}, \N); "\{" and "\}" are libass's literal braces.
    text = re.sub(r"\\(?=[nNh])", "\\\\\u2060", text)
    text = text.replace("{", "\\{\u2060").replace("}", "\\}")
    return text.replace("<", "<\u2060").replace(">", "\u2060>")


def literal_srt(text):
    """SRT text whose cue texts are burned in as written: no markup, and no text line that a
    reader could take for a new cue's timing line."""
    out, in_text = [], False
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        if not line.strip():
            in_text = False
            out.append("")
        elif in_text:
            out.append(_literal_cue_text(line))
        else:
            in_text = bool(_SRT_TIMING.fullmatch(line))
            out.append(line)
    return "\n".join(out)


def _reencode(input_path, output_path, segments_text, resolution, format_hint, subtitle_path=None):
    description = s.probe(input_path)
    stretches = kept_stretches(segments_text, s.duration(description))
    name = s.output_format(format_hint, output_path)
    muxer, video_codec, audio_codec = s.ENCODINGS[name]
    with_video = video_codec is not None and s.video_stream(description) is not None
    with_audio = s.audio_stream(description) is not None
    if not with_video and not with_audio:
        raise ScriptError(f"{input_path} holds neither video nor audio that the {name} format can take")
    with s.temporary_directory("murmelix-export-") as work:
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
            if kind == "srt":
                s.write_text_atomically(plain, literal_srt(read_subtitles(subtitle_path)))
            else:
                shutil.copyfile(subtitle_path, plain)
            chain.append(f"subtitles=filename={plain}")
        if with_video:
            chain.append(scale_filter(resolution))
        graph = _cut_graph(stretches, ",".join(chain), with_video, with_audio)
        arguments = ["-i", s.local(input_path)] + _graph_arguments(work, graph)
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


# Encoders that continue a copied stream of these codecs, and the container their pieces are
# joined in (MPEG-TS carries the parameter sets in the stream, so pieces of two encoders join).
_CONTINUING_ENCODERS = {
    "h264": (["-c:v", "libx264", "-preset", "veryfast", "-crf", "16"], "mpegts"),
    "hevc": (["-c:v", "libx265", "-preset", "veryfast", "-crf", "18"], "mpegts"),
    "vp9": (["-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8"],
            "matroska"),
    "vp8": (["-c:v", "libvpx", "-crf", "8", "-b:v", "10M", "-deadline", "realtime", "-cpu-used", "8"],
            "matroska"),
}
_AUDIO_ENCODERS = {
    "aac": ["-c:a", "aac"], "mp3": ["-c:a", "libmp3lame"], "opus": ["-c:a", "libopus"],
    "vorbis": ["-c:a", "libvorbis"], "flac": ["-c:a", "flac"], "alac": ["-c:a", "alac"],
    "ac3": ["-c:a", "ac3"], "pcm_s16le": ["-c:a", "pcm_s16le"], "pcm_s24le": ["-c:a", "pcm_s24le"],
}


def key_frames(input_path, offset):
    """[(time, packet index)] of the first video stream's key frames in decode order, times in
    seconds from the input's start, and last the stream's end with the packet count."""
    try:
        done = subprocess.run([s.tool("ffprobe"), "-v", "error", "-select_streams", "v:0",
                               "-show_entries", "packet=pts_time,duration_time,flags", "-of", "csv=p=0",
                               s.local(input_path)],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=s.ending_with_this_script())
    except OSError as e:
        raise ScriptError(f"Failed to start ffprobe: {e.strerror or e}") from None
    if done.returncode != 0:
        raise ScriptError(f"Cannot read the key frames of {input_path}: {s.last_lines(done.stderr)}")
    keys, count, end = [], 0, 0.0
    for line in done.stdout.decode("ascii", "replace").splitlines():
        fields = line.split(",")
        try:
            when = float(fields[0]) - offset
        except (ValueError, IndexError):
            when = None
        if when is not None:
            try:
                length = float(fields[1])
            except (ValueError, IndexError):
                length = 0.0
            end = max(end, when + length)
            if len(fields) > 2 and "K" in fields[2]:
                keys.append((when, count))
        count += 1
    keys.append((end, count))
    return keys


def copy_plan(stretches, keys, frame):
    """Per stretch its pieces (start, end, packets): `packets` is the count of packets copied
    from the key frame at `start` up to the one at `end`, or None for a piece encoded anew.
    Whole groups of pictures between the stretch's first and last key frame are copied; what
    lies before the first and after the last is encoded anew. Times within half a frame of a
    key frame count as on it."""
    times = [time for time, _ in keys]
    plan = []
    for start, end in stretches:
        first = bisect.bisect_left(times, start - frame / 2)
        last = bisect.bisect_right(times, end + frame / 2) - 1
        if first >= last:
            plan.append([(start, end, None)])
            continue
        (copy_start, from_packet), (copy_end, to_packet) = keys[first], keys[last]
        pieces = [(start, copy_start, None)] if copy_start > start + frame / 2 else []
        pieces.append((copy_start, copy_end, to_packet - from_packet))
        if copy_end < end - frame / 2:
            pieces.append((copy_end, end, None))
        plan.append(pieces)
    return plan


def _video_pieces(input_path, work, plan, stream, frame):
    """Writes each piece of the plan's picture as its own file; [(name, seconds)] in order."""
    encoder, muxer = _CONTINUING_ENCODERS[stream["codec_name"]]
    pixels = ["-pix_fmt", stream["pix_fmt"]] if stream.get("pix_fmt") else []
    written = []
    for pieces in plan:
        for start, end, packets in pieces:
            name = os.path.join(work, f"piece-{len(written)}")
            if packets is not None:
                # Seeking lands on the key frame at or before the point, that is on the key frame;
                # a whole group of pictures holds every frame its frames refer to.
                arguments = ["-ss", f"{start + frame / 4:.6f}", "-i", s.local(input_path),
                             "-map", "0:v:0", "-c", "copy", "-frames:v", str(packets)]
            else:
                arguments = ["-ss", f"{start:.6f}", "-i", s.local(input_path), "-t", f"{end - start:.6f}",
                             "-map", "0:v:0"] + encoder + pixels
            s.run_ffmpeg(arguments + ["-an", "-sn", "-dn", "-f", muxer, s.local(name)], "Export")
            written.append((name, end - start))
    return written


def export_stream_copy(input_path, output_path, segments_text):
    description = s.probe(input_path)
    stretches = kept_stretches(segments_text, s.duration(description))
    video, audio = s.video_stream(description), s.audio_stream(description)
    if video is not None and video.get("codec_name") not in _CONTINUING_ENCODERS:
        # No encoder here continues this stream: the cuts can only be exact when encoded anew.
        return _reencode(input_path, output_path, segments_text, "original", "")
    try:
        offset = float(description["format"].get("start_time") or 0.0)
    except ValueError:
        offset = 0.0
    extension = os.path.splitext(output_path)[1].lstrip(".").lower()
    with s.temporary_directory("murmelix-export-") as work:
        arguments = []
        if video is not None:
            frame = 1.0 / (s.frame_rate(video) or 25.0)
            pieces = _video_pieces(input_path, work, copy_plan(stretches, key_frames(input_path, offset), frame),
                                   video, frame)
            # Only names of our own making go into the list: its syntax never meets the input's
            # name. Each piece lasts exactly its stretch of the source, as the sound does.
            listing = os.path.join(work, "pieces.txt")
            with open(listing, "w", encoding="utf-8") as out:
                out.write("ffconcat version 1.0\n" + "".join(
                    f"file {os.path.basename(name)}\nduration {seconds:.6f}\n" for name, seconds in pieces))
            arguments += ["-f", "concat", "-safe", "0", "-i", s.local(listing)]
        if audio is not None:
            # Audio frames are short but never cut; encoded anew the sound keeps exactly the stretches.
            audio_input = 1 if video is not None else 0  # after the pieces' list
            graph = _cut_graph(stretches, "", False, True, offset, audio_input)
            arguments += ["-i", s.local(input_path)] + _graph_arguments(work, graph) + ["-map", "[a]"]
            arguments += _AUDIO_ENCODERS.get(audio.get("codec_name"), ["-c:a", "aac"])
            rate = audio.get("bit_rate")
            if rate and rate.isdigit() and audio.get("codec_name") in ("aac", "mp3", "opus", "vorbis", "ac3"):
                arguments += ["-b:a", str(max(int(rate), 64000))]
        if video is not None:
            arguments += ["-map", "0:v:0", "-c:v", "copy"]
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
              "copy the kept stretches' picture from their first key frame on; encode anew the\n"
              "      picture before it and the sound"),
]

EPILOG = f"""\
keep_segments: JSON [[start, end], ...] in seconds of the input; overlapping stretches are joined.
resolution: original, or a picture height such as 2160p (4k), 1080p, 720p, 480p.
format_hint: one of {', '.join(s.ENCODINGS)}; empty takes the output's extension.
subtitle_path: an .srt, .vtt or .ass file timed like the input (it is burned in before the cut).
The export is written to a temporary name beside output_path and renamed when ffmpeg succeeded;
the answer is {{"output_path": output_path}}.
export_stream_copy keeps the first video and audio stream; a picture that no encoder here can
continue is encoded anew whole, as export_reencode with the output's extension."""

if __name__ == "__main__":
    sys.exit(s.main("video_editor.py", "Describe media files and export edited copies of them.",
                    COMMANDS, epilog=EPILOG))
