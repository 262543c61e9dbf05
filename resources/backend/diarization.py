#!/usr/bin/env python3
"""Labels the words and segments of a transcript with the speakers who say them.

pyannote's speaker-diarization pipeline decides who speaks when, if it can be imported (it comes
with the optional whisperx feature) and loaded; otherwise the voices are told apart offline: the
audio is read block by block into cepstra and pitch, consecutive words are gathered into windows of
up to two seconds, each window is described by its timbre (mean and spread of its cepstra) and its
pitch, and the windows are grouped by Ward clustering; with no count given, groups are split for as
long as their frames are better told apart than joined (BIC).
Speakers are named "SPEAKER_00", "SPEAKER_01", ... in the order in which they first speak.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

PYANNOTE_PIPELINE = "pyannote/speaker-diarization-3.1"

# Feature frames: 25 ms windows every 10 ms; 26 mel bands, 12 cepstral coefficients (c0 dropped);
# a 1024-point spectrum, long enough for the autocorrelation that finds the pitch.
FRAME_SECONDS, HOP_SECONDS = 0.025, 0.010
FFT_SIZE, MEL_BANDS, CEPSTRA = 1024, 26, 13
PITCH_RANGE_HZ = (60.0, 400.0)
VOICED_STRENGTH = 0.4
# Voices are compared over windows of consecutive words, at most this long: one word tells more
# about what is said than about who says it. A window also ends at a pause and where a segment
# starts, where speakers change.
WINDOW_SECONDS, PAUSE_SECONDS = 2.0, 0.5
# Hierarchical clustering keeps every pair of windows: past this many, an even sample of them is
# clustered and every window joins the nearest group's centre.
MAX_CLUSTERED = 1500
# With no speaker count given: at most this many speakers, and two groups count as two speakers
# only when one Gaussian per group fits their frames this much better (per frame, after the BIC
# penalty) than one Gaussian for both.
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


class Frames:
    """Per 10 ms frame of the whole recording: cepstra, log pitch (NaN where unvoiced) and log
    energy, computed block by block as the audio is decoded."""

    def __init__(self, numpy, rate):
        self.numpy, self.rate = numpy, rate
        self.frame, self.hop = int(FRAME_SECONDS * rate), int(HOP_SECONDS * rate)
        self.filters = _mel_filters(numpy, rate).T.astype(numpy.float32)
        self.window = numpy.hamming(self.frame).astype(numpy.float32)
        self.lags = (int(rate / PITCH_RANGE_HZ[1]), int(rate / PITCH_RANGE_HZ[0]))
        self.cepstra, self.pitch, self.energy = [], [], []
        self.pending = numpy.zeros(0, dtype=numpy.float32)
        self.previous = 0.0

    def add(self, samples):
        numpy = self.numpy
        emphasised = numpy.empty_like(samples)
        emphasised[0] = samples[0] - 0.97 * self.previous
        emphasised[1:] = samples[1:] - 0.97 * samples[:-1]
        self.previous = float(samples[-1])
        data = numpy.concatenate([self.pending, emphasised])
        count = 0 if len(data) < self.frame else 1 + (len(data) - self.frame) // self.hop
        self.pending = data[count * self.hop:]
        if count:
            self._frames(data, count)

    def _frames(self, data, count):
        from scipy.fft import dct
        numpy = self.numpy
        index = numpy.arange(self.frame)[None, :] + self.hop * numpy.arange(count)[:, None]
        spectrum = numpy.fft.rfft(data[index] * self.window, FFT_SIZE)
        power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(numpy.float32)
        bands = numpy.log(numpy.maximum(power @ self.filters, 1e-10))
        self.cepstra.append(dct(bands, type=2, axis=1, norm="ortho")[:, 1:CEPSTRA].astype(numpy.float32))
        low, high = self.lags
        correlation = numpy.fft.irfft(power, FFT_SIZE)[:, :high + 1]
        peak = correlation[:, low:high + 1]
        lag = peak.argmax(axis=1) + low
        strength = peak.max(axis=1) / numpy.maximum(correlation[:, 0], 1e-12)
        self.pitch.append(numpy.where(strength > VOICED_STRENGTH, numpy.log(self.rate / lag),
                                      numpy.nan).astype(numpy.float32))
        self.energy.append(numpy.log(numpy.maximum(power.sum(axis=1), 1e-10)).astype(numpy.float32))

    def finish(self):
        numpy = self.numpy
        if len(self.pending) and not self.cepstra:  # shorter than one frame: pad it to one
            self._frames(numpy.pad(self.pending, (0, self.frame - len(self.pending))), 1)
        def joined(parts, shape):
            return numpy.concatenate(parts) if parts else numpy.zeros(shape, dtype=numpy.float32)
        return (joined(self.cepstra, (0, CEPSTRA - 1)), joined(self.pitch, (0,)),
                joined(self.energy, (0,)))


def recording_frames(numpy, audio_path):
    frames = Frames(numpy, s.SAMPLE_RATE)
    for block in s.pcm_blocks(audio_path):
        frames.add(numpy.frombuffer(block, dtype="<i2").astype(numpy.float32) / 32768.0)
    return frames.finish()


def windows_of(units, boundaries):
    """Consecutive units (start, end) grouped into windows: lists of unit indices."""
    import bisect

    def segment_of(unit):  # by its middle: a word's rounded start may lie just before its segment's
        return bisect.bisect_right(boundaries, (unit[0] + unit[1]) / 2)

    order = sorted(range(len(units)), key=lambda i: units[i][0])
    windows, current = [], []
    for i in order:
        start, end = units[i]
        if current:
            first, last = units[current[0]], units[current[-1]]
            if (end - first[0] > WINDOW_SECONDS or start - last[1] > PAUSE_SECONDS
                    or segment_of(units[i]) != segment_of(last)):
                windows.append(current)
                current = []
        current.append(i)
    if current:
        windows.append(current)
    return windows


def embeddings(numpy, cepstra, pitch, speech, spans):
    """One vector per (start, end) span: its speech's mean and spread of cepstra and its pitch
    (median and spread), each column scaled to unit variance over all spans."""
    hop = HOP_SECONDS
    rows = []
    for start, end in spans:
        if end - start < 1.0:  # too short to hear a voice: a second around its middle
            middle = (start + end) / 2
            start, end = middle - 0.5, middle + 0.5
        low = min(max(int(start / hop), 0), max(len(cepstra) - 1, 0))
        high = min(max(int(end / hop), low + 1), len(cepstra))
        chosen = speech[low:high]
        c = cepstra[low:high][chosen] if chosen.any() else cepstra[low:high]
        p = pitch[low:high]
        p = p[~numpy.isnan(p)]
        pitch_row = [numpy.median(p), numpy.subtract(*numpy.percentile(p, [75, 25]))] if len(p) >= 3 \
            else [numpy.nan, numpy.nan]
        rows.append(numpy.concatenate([c.mean(axis=0), c.std(axis=0), pitch_row]))
    table = numpy.array(rows, dtype=numpy.float64).reshape(len(rows), -1)
    if len(table):
        column = numpy.nanmean(numpy.where(numpy.isnan(table).all(axis=0), 0.0, table), axis=0)
        table = numpy.where(numpy.isnan(table), column, table)
        spread = table.std(axis=0)
        table = (table - table.mean(axis=0)) / numpy.where(spread > 1e-9, spread, 1.0)
        # The pitch counts as much as the timbre: a voice's height is its plainest mark.
        table[:, -2:] *= numpy.sqrt(CEPSTRA - 1)
    return table


def _groups(numpy, features, count):
    """A group per row: Ward clustering, over an even sample of the rows when they are many."""
    from sklearn.cluster import AgglomerativeClustering
    n = len(features)
    chosen = numpy.linspace(0, n - 1, min(n, MAX_CLUSTERED)).astype(int)
    sample = AgglomerativeClustering(n_clusters=count, linkage="ward").fit_predict(features[chosen])
    if len(chosen) == n:
        return sample
    centres = numpy.array([features[chosen][sample == g].mean(axis=0) for g in range(count)])
    nearest = numpy.empty(n, dtype=int)
    for at in range(0, n, 4096):
        part = features[at:at + 4096]
        nearest[at:at + 4096] = ((part[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2).argmin(axis=1)
    return nearest


def _log_likelihood(numpy, frames):
    return 0.5 * len(frames) * numpy.log(frames.var(axis=0) + 1e-9).sum()


def distinct(numpy, a, b):
    """Whether two sets of frames are better told apart as two voices than as one (BIC)."""
    both = numpy.concatenate([a, b])
    n, dimensions = both.shape
    gain = _log_likelihood(numpy, both) - _log_likelihood(numpy, a) - _log_likelihood(numpy, b) \
        - dimensions * numpy.log(n)
    return gain / n > MIN_GAIN_PER_FRAME


def cluster(numpy, features, frames_of, count):
    """A group per window (rows of `features`): `count` groups, or when None as many as the
    voices that can be told apart. `frames_of(windows)` gives the frames of a list of windows."""
    n = len(features)
    if n == 0:
        return []
    if count is not None:
        count = max(1, min(count, n))
        return [0] * n if count == 1 else list(_groups(numpy, features, count))
    best = [0] * n
    for k in range(2, min(MAX_SPEAKERS, n) + 1):
        labels = _groups(numpy, features, k)
        members = [frames_of(numpy.flatnonzero(labels == g)) for g in range(k)]
        if not all(distinct(numpy, members[i], members[j]) for i in range(k) for j in range(i + 1, k)):
            break
        best = list(labels)
    return best


def offline_turns(audio_path, units, boundaries, count):
    """(start, end, group) for each unit (start, end), grouped by how its window sounds."""
    import numpy
    cepstra, pitch, energy = recording_frames(numpy, audio_path)
    windows = windows_of(units, boundaries)
    spans = [(units[w[0]][0], units[w[-1]][1]) for w in windows]
    # Speech: the frames above the quietest 30 %.
    speech = energy > (numpy.percentile(energy, 30) if len(energy) else 0)
    features = embeddings(numpy, cepstra, pitch, speech, spans)

    def frames_of(chosen):
        index = [numpy.arange(int(spans[i][0] / HOP_SECONDS), int(spans[i][1] / HOP_SECONDS))
                 for i in chosen]
        index = numpy.concatenate(index) if index else numpy.zeros(0, dtype=int)
        index = index[(index >= 0) & (index < len(cepstra))]
        index = index[speech[index]] if speech[index].any() else index
        return cepstra[index] if len(index) else numpy.zeros((1, cepstra.shape[1]), dtype=numpy.float32)

    groups = cluster(numpy, features, frames_of, count)
    turns = []
    for window, group in zip(windows, groups):
        turns.extend((units[i][0], units[i][1], int(group)) for i in window)
    return turns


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

class Turns:
    """The turns (start, end, group) indexed by time, so that finding a stretch's speaker does
    not look at every turn."""

    def __init__(self, turns):
        import bisect
        self.bisect = bisect
        self.turns = sorted(turns, key=lambda t: t[0])
        self.starts = [t[0] for t in self.turns]
        self.reach, furthest = [], float("-inf")  # the latest end among the turns so far
        for t in self.turns:
            furthest = max(furthest, t[1])
            self.reach.append(furthest)
        self.by_end = sorted(self.turns, key=lambda t: t[1])
        self.ends = [t[1] for t in self.by_end]

    def speaker_at(self, start, end):
        """The group that overlaps [start, end] most; the nearest one when none overlaps."""
        best, best_overlap = None, 0.0
        j = self.bisect.bisect_left(self.starts, end) - 1
        while j >= 0 and self.reach[j] > start:
            a, b, group = self.turns[j]
            overlap = min(b, end) - max(a, start)
            if overlap > 0 and overlap >= best_overlap:  # walking back: a tie goes to the earlier
                best, best_overlap = group, overlap
            j -= 1
        if best is None and self.turns:
            middle = (start + end) / 2
            candidates = []
            for keys, ordered in ((self.starts, self.turns), (self.ends, self.by_end)):
                i = self.bisect.bisect_left(keys, middle)
                candidates += ordered[max(i - 1, 0):i + 1]
            best = min(candidates, key=lambda t: min(abs(t[0] - middle), abs(t[1] - middle)))[2]
        return best


def label(transcript, turns):
    """The transcript with "speaker" on every word and segment, names in speaking order."""
    index = Turns(turns)
    names = {}
    for _, _, group in index.turns:
        names.setdefault(group, f"SPEAKER_{len(names):02d}")

    def mark(item):
        group = index.speaker_at(float(item["start"]), float(item["end"]))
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
        boundaries = sorted(float(seg["start"]) for seg in transcript["segments"])
        turns = offline_turns(audio_path, [(float(u["start"]), float(u["end"])) for u in units],
                              boundaries, count)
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
