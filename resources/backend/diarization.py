#!/usr/bin/env python3
"""Labels the words and segments of a transcript with the speakers who say them.

pyannote's speaker-diarization pipeline decides who speaks when, if it can be imported (it comes
with the optional whisperx feature) and loaded; otherwise the words are told apart offline:
the mean MFCC-style features of each word's stretch of audio, grouped by agglomerative clustering.
Speakers are named "SPEAKER_00", "SPEAKER_01", ... in the order in which they first speak.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

PYANNOTE_PIPELINE = "pyannote/speaker-diarization-3.1"

# Feature frames: 25 ms windows every 10 ms, 26 mel bands, 13 cepstral coefficients (c0 dropped).
FRAME_SECONDS, HOP_SECONDS = 0.025, 0.010
FFT_SIZE, MEL_BANDS, CEPSTRA = 512, 26, 13
# A word shorter than this is heard over this much audio around its middle: a single word
# tells more about what is said than about who says it.
MIN_WINDOW_SECONDS = 1.0
# With no speaker count given: at most this many speakers, and two groups count as two speakers
# only when one Gaussian per group fits their frames this much better (per frame, after the
# BIC penalty) than one Gaussian for both.
MAX_SPEAKERS = 8
MIN_GAIN_PER_FRAME = 0.5


def read_transcript(text):
    transcript = s.json_value(text, "transcriptionResult")
    if not (isinstance(transcript, dict) and isinstance(transcript.get("words"), list)
            and isinstance(transcript.get("segments"), list)):
        raise ScriptError("The transcript must be a JSON object with 'words' and 'segments' lists")
    def timed(item):
        return isinstance(item, dict) and s.is_number(item.get("start")) and s.is_number(item.get("end"))

    segments_ok = all(timed(seg) and isinstance(seg.get("words", []), list) for seg in transcript["segments"])
    if not (segments_ok and all(timed(w) for w in transcript["words"])
            and all(timed(w) for seg in transcript["segments"] for w in seg.get("words") or [])):
        raise ScriptError("Every word and segment of the transcript needs numbers 'start' and 'end'")
    return transcript


# --- offline clustering -------------------------------------------------------------------

def _mel_filters(numpy, rate):
    def mel(hz):
        return 2595.0 * numpy.log10(1.0 + hz / 700.0)

    def hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    points = hz(numpy.linspace(mel(60.0), mel(rate / 2.0), MEL_BANDS + 2))
    bins = numpy.floor((FFT_SIZE + 1) * points / rate).astype(int)
    filters = numpy.zeros((MEL_BANDS, FFT_SIZE // 2 + 1))
    for band in range(MEL_BANDS):
        low, centre, high = bins[band], bins[band + 1], bins[band + 2]
        for k in range(low, centre):
            filters[band, k] = (k - low) / max(centre - low, 1)
        for k in range(centre, high):
            filters[band, k] = (high - k) / max(high - centre, 1)
    return filters


def mfcc(numpy, samples, rate):
    """MFCC frames (frames x CEPSTRA-1) of a float signal."""
    from scipy.fft import dct
    frame, hop = int(FRAME_SECONDS * rate), int(HOP_SECONDS * rate)
    if len(samples) < frame:
        samples = numpy.pad(samples, (0, frame - len(samples)))
    emphasised = numpy.append(samples[0], samples[1:] - 0.97 * samples[:-1])
    count = 1 + (len(emphasised) - frame) // hop
    index = numpy.arange(frame)[None, :] + hop * numpy.arange(count)[:, None]
    frames = emphasised[index] * numpy.hamming(frame)
    power = numpy.abs(numpy.fft.rfft(frames, FFT_SIZE)) ** 2 / FFT_SIZE
    energies = numpy.log(numpy.maximum(power @ _mel_filters(numpy, rate).T, 1e-10))
    return dct(energies, type=2, axis=1, norm="ortho")[:, 1:CEPSTRA]


def window_frames(numpy, samples, rate, windows):
    """The MFCC frames of each (start, end) window."""
    result = []
    for start, end in windows:
        if end - start < MIN_WINDOW_SECONDS:
            middle = (start + end) / 2
            start, end = middle - MIN_WINDOW_SECONDS / 2, middle + MIN_WINDOW_SECONDS / 2
        low = max(int(start * rate), 0)
        high = min(max(int(end * rate), low + 1), len(samples))
        piece = samples[low:high] if high > low else numpy.zeros(int(FRAME_SECONDS * rate))
        result.append(mfcc(numpy, piece, rate))
    return result


def _log_likelihood(numpy, frames):
    return 0.5 * len(frames) * numpy.log(frames.var(axis=0) + 1e-9).sum()


def distinct(numpy, a, b):
    """Whether two sets of frames are better told apart as two voices than as one (BIC)."""
    both = numpy.concatenate([a, b])
    n, dimensions = both.shape
    gain = _log_likelihood(numpy, both) - _log_likelihood(numpy, a) - _log_likelihood(numpy, b) \
        - dimensions * numpy.log(n)
    return gain / n > MIN_GAIN_PER_FRAME


def _groups(features, count):
    from sklearn.cluster import AgglomerativeClustering
    return list(AgglomerativeClustering(n_clusters=count, linkage="ward").fit_predict(features))


def cluster(numpy, frames, count):
    """A group number per window (given by its frames): `count` groups, or when None as many
    as the voices that can be told apart."""
    n = len(frames)
    if n == 0:
        return []
    # The mean of a window's frames is the voice's timbre there.
    features = numpy.array([f.mean(axis=0) for f in frames])
    if count is not None:
        count = max(1, min(count, n))
        return [0] * n if count == 1 else _groups(features, count)
    best = [0] * n
    for k in range(2, min(MAX_SPEAKERS, n) + 1):
        labels = _groups(features, k)
        members = [numpy.concatenate([f for f, g in zip(frames, labels) if g == group]) for group in range(k)]
        if not all(distinct(numpy, members[i], members[j]) for i in range(k) for j in range(i + 1, k)):
            break
        best = labels
    return best


def offline_turns(audio_path, windows, count):
    """(start, end, group) for each window, grouped by how its audio sounds."""
    import numpy
    samples = numpy.frombuffer(s.decode_pcm(audio_path), dtype="<i2").astype(numpy.float64) / 32768.0
    groups = cluster(numpy, window_frames(numpy, samples, s.SAMPLE_RATE, windows), count)
    return [(a, b, int(g)) for (a, b), g in zip(windows, groups)]


# --- pyannote -----------------------------------------------------------------------------

def pyannote_pipeline(token, use_gpu):
    """The loaded pipeline, or None when pyannote is not installed or cannot load its model."""
    try:
        from pyannote.audio import Pipeline
        import torch
    except ImportError:
        return None
    try:
        pipeline = Pipeline.from_pretrained(PYANNOTE_PIPELINE, use_auth_token=token)
    except Exception as e:  # a missing token, no network, a refused licence: all fall back
        sys.stderr.write(f"pyannote could not load {PYANNOTE_PIPELINE} ({e}); clustering offline\n")
        return None
    if pipeline is None:
        sys.stderr.write(f"pyannote could not load {PYANNOTE_PIPELINE}; clustering offline\n")
        return None
    if use_gpu and torch.cuda.is_available():
        pipeline.to(torch.device("cuda"))
    return pipeline


def pyannote_turns(pipeline, audio_path, count):
    import numpy
    import torch
    samples = numpy.frombuffer(s.decode_pcm(audio_path), dtype="<i2").astype(numpy.float32) / 32768.0
    options = {"num_speakers": count} if count else {}
    try:
        annotation = pipeline({"waveform": torch.from_numpy(samples).unsqueeze(0),
                               "sample_rate": s.SAMPLE_RATE}, **options)
    except Exception as e:
        raise ScriptError(f"Speaker diarization failed: {e}") from None
    return [(turn.start, turn.end, label) for turn, _, label in annotation.itertracks(yield_label=True)]


# --- labelling ----------------------------------------------------------------------------

def speaker_at(turns, start, end):
    """The group that overlaps [start, end] most; the nearest one when none overlaps."""
    best, best_overlap = None, 0.0
    for a, b, group in turns:
        overlap = min(b, end) - max(a, start)
        if overlap > best_overlap:
            best, best_overlap = group, overlap
    if best is None and turns:
        middle = (start + end) / 2
        best = min(turns, key=lambda t: min(abs(t[0] - middle), abs(t[1] - middle)))[2]
    return best


def label(transcript, turns):
    """The transcript with "speaker" on every word and segment, names in speaking order."""
    names = {}
    for _, _, group in sorted(turns, key=lambda t: t[0]):
        names.setdefault(group, f"SPEAKER_{len(names):02d}")

    def mark(item):
        group = speaker_at(turns, float(item["start"]), float(item["end"]))
        if group is not None:
            item["speaker"] = names[group]

    for word in transcript["words"]:
        mark(word)
    for segment in transcript["segments"]:
        for word in segment.get("words") or []:
            mark(word)
        # A segment belongs to whoever says most of its words (by time), else to its stretch.
        spoken = {}
        for word in segment.get("words") or []:
            if "speaker" in word:
                spoken[word["speaker"]] = spoken.get(word["speaker"], 0.0) + \
                    max(float(word["end"]) - float(word["start"]), 1e-3)
        if spoken:
            segment["speaker"] = max(spoken, key=spoken.get)
        else:
            mark(segment)
    return transcript


def diarize_and_label(transcript_text, audio_path, hf_token, num_speakers, use_gpu):
    transcript = read_transcript(transcript_text)
    count = s.optional_count(num_speakers, "numSpeakers") or None  # 0 speakers: choose
    gpu = s.flag(use_gpu, "useGpu")
    s.require_file(audio_path, "Audio file")
    pipeline = pyannote_pipeline(s.optional(hf_token), gpu)
    if pipeline is not None:
        turns = pyannote_turns(pipeline, audio_path, count)
    else:
        units = transcript["words"] or transcript["segments"]
        turns = offline_turns(audio_path, [(float(u["start"]), float(u["end"])) for u in units], count)
    return label(transcript, turns)


COMMANDS = [
    s.Command("diarize_and_label", ["transcript", "audio_path", "hf_token", "num_speakers", "use_gpu"],
              diarize_and_label, "print the transcript with a \"speaker\" on every word and segment"),
]

EPILOG = f"""\
transcript: a TranscriptionResult {{words, segments, language}} as JSON.
hf_token: Hugging Face token for pyannote's {PYANNOTE_PIPELINE}, or null.
num_speakers: the number of speakers, or null (or 0) to choose up to {MAX_SPEAKERS} from the audio.
use_gpu: true lets pyannote run on CUDA when it is there.
Without pyannote the offline clustering needs numpy, scipy and scikit-learn."""

if __name__ == "__main__":
    sys.exit(s.main("diarization.py", "Label a transcript's words and segments with their speakers.",
                    COMMANDS, epilog=EPILOG))
