"""The saved project that the editor rows of scripts/bench restore: a recording's transcript of
100 000 words with speakers, in the interface's project format, as the editor leaves it: the
transcript in its own file in the projects folder, and the program's autosave and the recording's
project file naming it.

usage: editor_project.py MEDIA DATA_DIR [WORDS]
"""
import json
import sys
from pathlib import Path

from transcript_document import transcript

WORDS = 100000


def path_hash(path):
    """FNV-1a of the path's UTF-16 units, as the interface names project files (project.ts)."""
    value = 0x811C9DC5
    units = path.encode("utf-16-le")
    for i in range(0, len(units), 2):
        value ^= units[i] | units[i + 1] << 8
        value = (value * 0x01000193) & 0xFFFFFFFF
    return f"{value:08x}"


TRANSCRIPT_ID = "00000000be0c0001"


def project_file(media, data_dir):
    return data_dir / "Projects" / f"{Path(media).name}-{path_hash(str(media))}.murmelix"


def saved_state(media, data_dir, count=WORDS):
    """{path: text} of the transcript file, the autosave and the project file."""
    project = project_file(media, data_dir)
    transcript_path = project.with_name(f"{project.stem}.transcript-{TRANSCRIPT_ID}.json")
    words = transcript(count, word_speakers=True)
    compact = {"separators": (",", ":"), "ensure_ascii": False}
    head = json.dumps({
        "format": "murmelix-project", "version": 2, "savedAt": 1767225600000, "mediaPath": str(media),
        "model": "base", "language": "en",
        "transcriptFile": {"path": str(transcript_path), "id": TRANSCRIPT_ID, "words": count},
        "deleted": [], "speakerNames": {},
    }, **compact)
    return {
        transcript_path: json.dumps({"format": "murmelix-transcript", "version": 1, "id": TRANSCRIPT_ID,
                                     "transcript": words}, **compact),
        data_dir / "autosave.json": head,
        project: head,
    }


def write_saved_state(state):
    for path, text in state.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    media, data = Path(sys.argv[1]), Path(sys.argv[2])
    write_saved_state(saved_state(media, data, int(sys.argv[3]) if len(sys.argv) > 3 else WORDS))
