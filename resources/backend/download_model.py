"""Downloads a faster-whisper model into the Hugging Face hub cache.

usage: download_model.py MODEL_NAME

MODEL_NAME is a faster-whisper model name ("tiny", "small", "large-v3", ...) or a hub repository
id ("Systran/faster-whisper-small"). Progress lines go to standard output and the last line
printed is where the model lies in the cache (HF_HOME / XDG_CACHE_HOME, as the hub client
decides). A failure ends with a message on standard error and exit status 1; a wrong command
line with exit status 2.
"""

import fnmatch
import os
import sys

# The files of a model repository that faster-whisper loads.
MODEL_FILES = ["config.json", "preprocessor_config.json", "model.bin", "tokenizer.json", "vocabulary.*"]


class Failure(Exception):
    """A download that cannot succeed; the message is for the user."""


def load_clients():
    try:
        from faster_whisper import utils as whisper_utils
    except ImportError as e:
        raise Failure(f"faster-whisper is not installed ({e}); install it to download speech models") from None
    try:
        import huggingface_hub
    except ImportError as e:
        raise Failure(f"huggingface_hub, the model hub client of faster-whisper, is not installed ({e})") from None
    return whisper_utils, huggingface_hub


def repository_of(name, whisper_utils):
    if "/" in name:
        return name
    known = getattr(whisper_utils, "_MODELS", {})
    if name in known:
        return known[name]
    names = ", ".join(whisper_utils.available_models())
    raise Failure(f"Unknown model '{name}': expected one of {names}, or a repository id")


def error_class(hub, name):
    for module in (getattr(hub, "errors", None), getattr(hub, "utils", None), hub):
        cls = getattr(module, name, None)
        if isinstance(cls, type):
            return cls
    return None


def describe(error, name, repository, hub):
    # The hub client's "not found" errors are OSErrors too, and its offline miss is a "not found".
    offline_miss = error_class(hub, "LocalEntryNotFoundError")
    not_found = tuple(c for c in (error_class(hub, n) for n in ("RepositoryNotFoundError", "RevisionNotFoundError",
                                                                "EntryNotFoundError")) if c)
    if not (offline_miss and isinstance(error, offline_miss)) and not_found and isinstance(error, not_found):
        return f"Unknown model '{name}': {repository} was not found on the model hub"
    if isinstance(error, OSError):
        return f"Cannot download model '{name}': the model hub cannot be reached (no network connection?): {error}"
    return f"Failed to download model '{name}': {error}"


def cached_location(repository, hub):
    """The model's snapshot when the cache already holds it whole, else None."""
    try:
        return hub.snapshot_download(repository, allow_patterns=MODEL_FILES, local_files_only=True)
    except Exception:  # the hub client raises many kinds for a miss
        return None


def download(name, repository, hub):
    try:
        files = [f for f in hub.list_repo_files(repository) if any(fnmatch.fnmatch(f, p) for p in MODEL_FILES)]
    except Exception as e:
        location = cached_location(repository, hub) if isinstance(e, OSError) else None
        if location:
            print(f"Model {name} is already in the cache", flush=True)
            return location
        raise Failure(describe(e, name, repository, hub)) from None
    if not files:
        raise Failure(f"Unknown model '{name}': {repository} holds no model files")
    location = None
    for number, file in enumerate(files, 1):
        print(f"Downloading {file} ({number}/{len(files)})...", flush=True)
        try:
            path = hub.hf_hub_download(repository, file)
        except Exception as e:
            raise Failure(describe(e, name, repository, hub)) from None
        location = os.path.dirname(path)
    return location


def main(argv):
    if len(argv) != 1 or not argv[0].strip():
        sys.stderr.write("usage: download_model.py MODEL_NAME\n")
        return 2
    name = argv[0].strip()
    try:
        whisper_utils, hub = load_clients()
        repository = repository_of(name, whisper_utils)
        print(f"Downloading model {name} from {repository}...", flush=True)
        location = download(name, repository, hub)
    except Failure as e:
        sys.stderr.write(f"{e}\n")
        return 1
    print(location, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
