"""Speech engines for transcribe.py.

faster-whisper is the production engine whenever it can be imported; otherwise Debian's
pocketsphinx with its US English model serves, for English only. Both turn one chunk of
16 kHz mono signed 16-bit audio into {words, segments, language}, with times in seconds
offset to the whole file and word confidence in 0..1.
"""

import math
import os
import re

SAMPLE_RATE = 16000

# Words further apart than this start a new segment (pocketsphinx has no segments of its own).
SEGMENT_GAP_SECONDS = 0.6


class EngineError(Exception):
    """An engine that cannot run; the message is for the user."""


def normalise_language(language):
    """None for auto-detection (absent, empty or "auto"), else the code as given, trimmed."""
    if language is None:
        return None
    language = language.strip()
    if not language or language.lower() == "auto":
        return None
    return language


def _clamp(value, low, high):
    return min(max(value, low), high)


def _word(text, start, end, confidence, low, high):
    start = round(_clamp(start, low, high), 3)
    end = round(_clamp(end, start, high), 3)
    confidence = confidence if math.isfinite(confidence) else 0.0
    return {"word": text, "start": start, "end": end, "confidence": round(_clamp(confidence, 0.0, 1.0), 4)}


class WhisperEngine:
    name = "faster-whisper"

    def __init__(self, model_name, language, word_times):
        from faster_whisper import WhisperModel  # noqa: imported only when chosen
        import numpy
        self._numpy = numpy
        self.language = language
        self.word_times = word_times
        try:
            self._model = WhisperModel(model_name, device="auto", compute_type="default")
        except Exception as e:  # the library raises many kinds for a bad name or a broken cache
            raise EngineError(f"Failed to load faster-whisper model '{model_name}': {e}") from None

    def transcribe(self, pcm, offset, duration):
        samples = self._numpy.frombuffer(pcm, dtype="<i2").astype(self._numpy.float32) / 32768.0
        low, high = offset, offset + duration
        try:
            pieces, info = self._model.transcribe(
                samples, language=self.language, word_timestamps=self.word_times, beam_size=5)
            segments, words = [], []
            for piece in pieces:
                seg_words = []
                for w in (piece.words or []) if self.word_times else []:
                    text = w.word.strip()
                    if text:
                        seg_words.append(_word(text, offset + w.start, offset + w.end, w.probability, low, high))
                text = piece.text.strip()
                if not text and not seg_words:
                    continue
                start = round(_clamp(offset + piece.start, low, high), 3)
                end = round(_clamp(offset + piece.end, start, high), 3)
                segments.append({"start": start, "end": end, "text": text, "words": seg_words})
                words.extend(seg_words)
        except Exception as e:
            raise EngineError(f"faster-whisper failed: {e}") from None
        # Later chunks keep the language the first one found, so the transcript speaks one.
        if self.language is None:
            self.language = info.language
        return {"words": words, "segments": segments, "language": info.language or ""}


class PocketsphinxEngine:
    name = "pocketsphinx"

    def __init__(self, model_name, language, word_times):
        del model_name, word_times  # one built-in model, and its word times come for free
        self.language = "en"
        import pocketsphinx
        model = pocketsphinx.get_model_path()
        paths = {
            "-hmm": os.path.join(model, "en-us"),
            "-lm": os.path.join(model, "en-us.lm.bin"),
            "-dict": os.path.join(model, "cmudict-en-us.dict"),
        }
        missing = [p for p in paths.values() if not os.path.exists(p)]
        if missing:
            raise EngineError("The pocketsphinx English model is missing (" + ", ".join(missing)
                              + "); install Debian's pocketsphinx-en-us")
        try:
            config = pocketsphinx.Decoder.default_config()
            for key, value in paths.items():
                config.set_string(key, value)
            config.set_string("-logfn", os.devnull)
            # Dropping silent frames would shift every later word earlier in time.
            config.set_boolean("-remove_silence", False)
            # Digital silence (all zeros) makes the recogniser invent words; a faint fixed-seed
            # dither avoids that and keeps every run of a chunk alike.
            config.set_boolean("-dither", True)
            config.set_int("-seed", 1)
            self._frame_rate = config.get_int("-frate") or 100
            self._config = config
            self._decoder = pocketsphinx.Decoder(config)
            self._fresh = True
            self._logmath = self._decoder.get_logmath()
        except Exception as e:
            raise EngineError(f"Failed to load pocketsphinx: {e}") from None

    def transcribe(self, pcm, offset, duration):
        low, high = offset, offset + duration
        decoder = self._decoder
        try:
            # The decoder adapts to what it has heard; starting each chunk from a clean one
            # makes a chunk's words the same whether a run is fresh or resumed.
            if not self._fresh:
                decoder.reinit(self._config)
            self._fresh = False
            decoder.start_utt()
            if pcm:
                decoder.process_raw(pcm, False, True)
            decoder.end_utt()
            found = list(decoder.seg()) if decoder.hyp() is not None else []
        except Exception as e:
            raise EngineError(f"pocketsphinx failed: {e}") from None
        words = []
        for s in found:
            text = s.word
            # Sentence marks, silences and noise/filler tokens are not words.
            if text.startswith(("<", "[", "+")):
                continue
            text = re.sub(r"\(\d+\)$", "", text)  # alternate pronunciations: "the(2)"
            start = offset + s.start_frame / self._frame_rate
            end = offset + (s.end_frame + 1) / self._frame_rate
            words.append(_word(text, start, end, self._logmath.exp(s.prob), low, high))
        return {"words": words, "segments": _group(words), "language": "en"}


def _group(words):
    segments, current = [], []
    for w in words:
        if current and w["start"] - current[-1]["end"] >= SEGMENT_GAP_SECONDS:
            segments.append(current)
            current = []
        current.append(w)
    if current:
        segments.append(current)
    return [{"start": ws[0]["start"], "end": ws[-1]["end"], "text": " ".join(w["word"] for w in ws),
             "words": [dict(w) for w in ws]} for ws in segments]


def _whisper_available():
    try:
        import faster_whisper  # noqa: F401
        return True
    except ImportError:
        return False


def _is_english(language):
    primary = re.split(r"[-_]", language.lower(), maxsplit=1)[0]
    return primary in ("en", "eng", "english")


def choose_engine(language):
    """The engine class for a language (None = detect); refuses what no engine here can do."""
    if _whisper_available():
        return WhisperEngine
    try:
        import pocketsphinx  # noqa: F401
    except ImportError:
        raise EngineError("No speech engine is available: install faster-whisper, or Debian's "
                          "python3-pocketsphinx and pocketsphinx-en-us for English") from None
    if language is not None and not _is_english(language):
        raise EngineError(f"Language '{language}' is not supported: without faster-whisper only "
                          "English can be transcribed (pocketsphinx en-us); install faster-whisper "
                          "for other languages")
    return PocketsphinxEngine


def engine_label(engine_class):
    if engine_class is WhisperEngine:
        return "faster-whisper"
    return "pocketsphinx (English)"
