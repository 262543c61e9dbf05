"""Downloads a faster-whisper model into the Hugging Face hub cache; the last line printed is
where the model lies."""

import sys


def main(argv):
    if len(argv) != 1 or not argv[0].strip():
        sys.stderr.write("usage: download_model.py MODEL_NAME\n")
        return 2
    name = argv[0]
    try:
        from faster_whisper.utils import download_model
    except ImportError as e:
        sys.stderr.write(f"faster-whisper is not installed: {e}\n")
        return 1
    print(f"Downloading model {name}...", flush=True)
    try:
        # Without an output directory the model goes to the hub cache (HF_HOME / XDG_CACHE_HOME).
        location = download_model(name)
    except Exception as e:  # the hub client raises many kinds; all end the same way
        sys.stderr.write(f"Failed to download model {name}: {e}\n")
        return 1
    print(location, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
