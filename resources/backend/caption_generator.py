#!/usr/bin/env python3
"""Makes SRT, VTT and ASS captions from a transcript's words and saves caption files."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

# With wordsPerLine 0 a cue ends where the speaker pauses at least this long.
PAUSE_SECONDS = 0.6
ASS_DEFAULTS = {"font_name": "Arial", "font_size": 48, "font_color": "#FFFFFF", "bold": False}


def read_words(text):
    """The words as (start, end, word, speaker) with float times, each word looked at once; the
    word and speaker as given (cues() tidies the blanks of those it keeps)."""
    words = s.json_value(text, "words")
    if not isinstance(words, list):
        raise ScriptError("words must be a JSON list of words")
    # The exact types JSON gives (a bool is no number here); x - x is 0.0 only for a finite x.
    numbers, checked = (int, float), []
    keep = checked.append
    for i, w in enumerate(words):
        try:  # anything but an object with these three members fails here
            word, start, end = w["word"], w["start"], w["end"]
        except (KeyError, TypeError):
            word = None
        if type(word) is str and type(start) in numbers and type(end) in numbers:
            start = float(start)
            if start - start == 0.0:
                end = float(end)
                if end - end == 0.0:
                    keep((start, end, word, w.get("speaker")))
                    continue
        raise ScriptError(f"Word {i} must be an object with a text 'word' and numbers 'start' and 'end'")
    return checked


def read_deleted(text):
    if text == "null":
        return set()
    value = s.json_value(text, "deletedIndices")
    if not isinstance(value, list) or not all(isinstance(i, int) and not isinstance(i, bool) for i in value):
        raise ScriptError("deletedIndices must be a JSON list of word indices or null")
    return set(value)


def _speaker(name):
    return " ".join(name.split()) or None if isinstance(name, str) else None


def _tidy(text):
    """" ".join(text.split()), without the copies when the text is tidy already (every blank but
    the space is a character that is not printable)."""
    if text.isprintable() and "  " not in text and text[:1] != " " and text[-1:] != " ":
        return text
    return " ".join(text.split())


def cues(words, deleted, words_per_line):
    """[(start, end, text, speaker)] of the kept words: `words_per_line` words a cue, or with 0
    one cue per stretch between pauses; a change of speaker always starts a new cue. Cues never
    overlap and always last a little; speaker is None for words without one."""
    result, texts = [], []
    previous_end = first = top = last_end = 0.0
    speaker = cue_speaker = given = None
    for index, (start, end, word, name) in enumerate(words):
        if not word or word.isspace() or index in deleted:
            continue
        turn = False
        if name != given:  # the same given name is the same speaker
            given, tidied = name, _speaker(name)
            turn, speaker = tidied != speaker, tidied
        if texts:
            if (turn or (len(texts) >= words_per_line if words_per_line > 0
                         else words_per_line == 0 and start - last_end >= PAUSE_SECONDS)):
                result.append(_cue(first, top, texts, cue_speaker, previous_end))
                previous_end, texts = result[-1][1], []
            elif end > top:
                top = end
        if not texts:
            first, top, cue_speaker = start, end, speaker
        texts.append(word)
        last_end = end
    if texts:
        result.append(_cue(first, top, texts, cue_speaker, previous_end))
    return result


def _cue(first, top, texts, speaker, previous_end):
    start = max(first, previous_end, 0.0)
    # The words' own blanks are tidied once for the whole cue: each kept word holds text.
    return start, max(top, start + 0.01), _tidy(" ".join(texts)), speaker


def clock(seconds, fraction_separator, digits=3, hour_digits=2):
    units = 10 ** digits
    total = round(seconds * units)
    whole = total // units
    return "%0*d:%02d:%02d%s%0*d" % (hour_digits, whole // 3600, whole % 3600 // 60, whole % 60,
                                     fraction_separator, digits, total % units)


def srt(words, deleted, words_per_line):
    blocks = [f"{n}\n{clock(a, ',')} --> {clock(b, ',')}\n{text}\n"
              for n, (a, b, text, _) in enumerate(cues(words, deleted, words_per_line), 1)]
    return "\n".join(blocks)


def vtt_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def vtt(words, deleted, words_per_line):
    # A voice span names the speaker: <v Name>text
    blocks = [f"{clock(a, '.')} --> {clock(b, '.')}\n{'<v ' + vtt_text(who) + '>' if who else ''}{vtt_text(text)}\n"
              for a, b, text, who in cues(words, deleted, words_per_line)]
    return "WEBVTT\n\n" + "\n".join(blocks)


def _ass_colour(text):
    """An ASS colour (&HAABBGGRR) from "#RRGGBB", "#RRGGBBAA", "RRGGBB" or an ASS colour."""
    value = text.strip()
    found = re.fullmatch(r"#?([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?", value)
    if found:
        rgb, alpha = found.group(1), found.group(2)
        # CSS alpha is opacity; ASS alpha is transparency.
        ass_alpha = 255 - int(alpha, 16) if alpha else 0
        return f"&H{ass_alpha:02X}{rgb[4:6]}{rgb[2:4]}{rgb[0:2]}".upper()
    if re.fullmatch(r"&H[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?&?", value):
        return value.rstrip("&").upper()
    raise ScriptError(f"font_color must be a colour such as #FFFFFF, not '{text}'")


def read_style(text):
    style = dict(ASS_DEFAULTS)
    if text == "null":
        return style
    given = s.json_value(text, "style")
    if not isinstance(given, dict):
        raise ScriptError("style must be a JSON object or null")
    for key, value in given.items():
        if key in style and value is not None:
            style[key] = value
    if not isinstance(style["font_name"], str) or not isinstance(style["font_color"], str):
        raise ScriptError("font_name and font_color must be texts")
    if not isinstance(style["font_size"], int) or isinstance(style["font_size"], bool) or style["font_size"] < 0:
        raise ScriptError("font_size must be a non-negative integer")
    if not isinstance(style["bold"], bool):
        raise ScriptError("bold must be true or false")
    # A comma would end the style's field early.
    style["font_name"] = " ".join(style["font_name"].replace(",", " ").split()) or ASS_DEFAULTS["font_name"]
    return style


def _ass_text(text):
    # Braces open override blocks and \n, \N, \h are line and space codes in ASS text.
    text = text.replace("{", "\\{").replace("}", "\\}")
    return re.sub(r"\\(?=[nNh])", "\\\\\u2060", text)


def ass(words, deleted, words_per_line, style):
    colour = _ass_colour(style["font_color"])
    bold = -1 if style["bold"] else 0
    header = [
        "[Script Info]", "ScriptType: v4.00+", "PlayResX: 1920", "PlayResY: 1080",
        "WrapStyle: 0", "ScaledBorderAndShadow: yes", "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
        f"Style: Default,{style['font_name']},{style['font_size']},{colour},&H000000FF,&H00000000,"
        f"&H80000000,{bold},0,0,0,100,100,0,0,1,2,1,2,60,60,50,1",
        "",
        "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    # The Name field is comma-separated like the others: a comma in a name would shift them.
    events = [f"Dialogue: 0,{clock(a, '.', 2, 1)},{clock(b, '.', 2, 1)},Default,{(who or '').replace(',', ' ')},0,0,0,,{_ass_text(text)}"
              for a, b, text, who in cues(words, deleted, words_per_line)]
    return "\n".join(header + events) + "\n"


def _count(text):
    count = s.optional_count(text, "wordsPerLine")
    return 8 if count is None else count


def generate_srt(words, deleted, words_per_line):
    return {"content": srt(read_words(words), read_deleted(deleted), _count(words_per_line))}


def generate_vtt(words, deleted, words_per_line):
    return {"content": vtt(read_words(words), read_deleted(deleted), _count(words_per_line))}


def generate_ass(words, deleted, words_per_line, style):
    return {"content": ass(read_words(words), read_deleted(deleted), _count(words_per_line), read_style(style))}


def save_captions(content, output_path):
    if not output_path:
        raise ScriptError("No output path given for the captions")
    s.write_text_atomically(output_path, content)
    return {"output_path": output_path}


COMMANDS = [
    s.Command("generate_srt", ["words", "deleted_indices", "words_per_line"], generate_srt,
              "print {\"content\": SRT text} of the words that are not deleted"),
    s.Command("generate_vtt", ["words", "deleted_indices", "words_per_line"], generate_vtt,
              "print {\"content\": WebVTT text}"),
    s.Command("generate_ass", ["words", "deleted_indices", "words_per_line", "style"], generate_ass,
              "print {\"content\": ASS text} in the given style"),
    s.Command("save_captions", ["content", "output_path"], save_captions,
              "write content to output_path (replaced whole) and print {\"output_path\": output_path}"),
]

EPILOG = f"""\
words: JSON [{{"word", "start", "end", ...}}, ...] with times in seconds.
deleted_indices: JSON list of indices into words that are left out, or null.
words_per_line: words per cue; 0 makes one cue of each stretch between pauses of at least
{PAUSE_SECONDS} s; null means 8.
style: JSON {{font_name, font_size, font_color, bold}} (each optional) or null; defaults
{ASS_DEFAULTS['font_name']}, {ASS_DEFAULTS['font_size']}, {ASS_DEFAULTS['font_color']}, not bold."""

if __name__ == "__main__":
    sys.exit(s.main("caption_generator.py", "Make SRT, VTT and ASS captions and save caption files.",
                    COMMANDS, epilog=EPILOG))
