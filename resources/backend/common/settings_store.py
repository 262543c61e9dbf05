"""The AI provider settings of the interface, kept in the application data directory in a file
that only the user can read. The key is handed back in full only when the page asks to use it;
otherwise only its last characters are shown."""

import json
import os
import pwd
from pathlib import Path

from . import transcribe_state

APP_IDENTIFIER = "com.murmelix.app"
# The program hands its application data directory to the backend in this variable.
DATA_DIR_VARIABLE = "MURMELIX_DATA_DIR"
FILE_NAME = "ai-settings.json"
FIELDS = ("provider", "model", "baseUrl", "apiKey")


def _home():
    home = os.environ.get("HOME")
    if home:
        return home
    try:
        return pwd.getpwuid(os.getuid()).pw_dir or None
    except KeyError:
        return None


def app_data_dir():
    """The program's data directory; run on its own, <XDG data home>/<identifier> by the
    program's rule: an unset, empty or relative XDG_DATA_HOME is ignored for
    <home>/.local/share."""
    given = os.environ.get(DATA_DIR_VARIABLE)
    if given:
        return Path(given)
    data_home = os.environ.get("XDG_DATA_HOME")
    if not data_home or not os.path.isabs(data_home):
        home = _home()
        if home is None:
            raise OSError("unknown path")
        data_home = os.path.join(home, ".local", "share")
    return Path(data_home) / APP_IDENTIFIER


def settings_path():
    return app_data_dir() / FILE_NAME


def _load():
    try:
        value = json.loads(settings_path().read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return {k: v for k, v in value.items() if k in FIELDS and isinstance(v, str)} if isinstance(value, dict) else {}


def key_hint(key):
    return "…" + key[-4:] if len(key) > 8 else "…"


def read_ai(reveal):
    stored = _load()
    key = stored.get("apiKey", "")
    answer = {k: stored.get(k, "") for k in ("provider", "model", "baseUrl")}
    answer["hasKey"] = bool(key)
    answer["keyHint"] = key_hint(key) if key else ""
    if reveal:
        answer["apiKey"] = key
    return answer


def write_ai(update):
    """Merges the given members; an absent or null apiKey keeps the stored key, "" removes it."""
    if not isinstance(update, dict):
        raise TypeError("expected an object of settings")
    stored = _load()
    for field in FIELDS:
        value = update.get(field)
        if value is None:
            continue
        if not isinstance(value, str):
            raise TypeError(f"{field} must be text")
        stored[field] = value
    # The temporary file is made owner-only (mkstemp), so the key is never readable by others.
    transcribe_state.write_json_atomic(settings_path(), stored)
