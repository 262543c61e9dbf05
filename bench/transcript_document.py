"""The 20 000-word transcript that the record benchmarks read and write, and Python's json
module on it as the yardstick.

usage: transcript_document.py FILE        writes the document (compact JSON) to FILE
       transcript_document.py FILE --time prints "python_read_ms python_write_ms", the best of
                                          several runs of json.loads and json.dumps on FILE
"""
import argparse
import json
import random
import time

WORDS = 20000
WORDS_PER_SEGMENT = 20
VOCABULARY = ("the of and to in a is that for it as was with be by on not he this are or his from "
              "at which but have an they you were her she there been one all we their has would "
              "when if so no will more said who up out café naïve über").split()


def transcript(count, word_speakers=False):
    """A transcript of `count` words in segments of WORDS_PER_SEGMENT, two speakers taking turns;
    with `word_speakers` each word names its speaker too, as after diarization."""
    rng = random.Random(1)
    words, segments, current = [], [], []
    t = 0.0
    for _ in range(count):
        start = round(t, 2)
        end = round(t + rng.uniform(0.1, 0.6), 2)
        t = end + round(rng.uniform(0, 0.3), 2)
        speaker = "SPEAKER_%02d" % (len(segments) % 2)
        word = {"word": " " + rng.choice(VOCABULARY), "start": start, "end": end,
                "confidence": round(rng.uniform(0.5, 1), 4)}
        if word_speakers:
            word["speaker"] = speaker
        words.append(word)
        current.append(word)
        if len(current) == WORDS_PER_SEGMENT:
            segments.append({"id": len(segments), "start": current[0]["start"], "end": current[-1]["end"],
                             "text": "".join(w["word"] for w in current), "words": current,
                             "speaker": speaker})
            current = []
    return {"words": words, "segments": segments, "language": "en"}


def document():
    return json.dumps(transcript(WORDS), separators=(",", ":"), ensure_ascii=False)


def best_ms(run, times=15):
    best = float("inf")
    for _ in range(times):
        began = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - began)
    return best * 1000


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("--time", action="store_true", help="time json on FILE instead of writing it")
    args = parser.parse_args()
    path = args.file
    if args.time:
        text = open(path, encoding="utf-8").read()
        value = json.loads(text)
        read = best_ms(lambda: json.loads(text))
        write = best_ms(lambda: json.dumps(value, separators=(",", ":"), ensure_ascii=False))
        print(f"{read:.3f} {write:.3f}")
    else:
        with open(path, "w", encoding="utf-8") as out:
            out.write(document())
