"""Tells of each time a file is put in place: one JSON line per change on standard output,
{"at_ms": wall-clock ms, "deleted": the struck-out word indices the saved edit holds, or null},
after a first line "ready" once it watches. It runs as a process of its own, so the time it
notes is the change's, not delayed by the benchmark runner's other threads.

usage: watch_file.py PATH
"""
import ctypes
import json
import os
import struct
import sys
import time
from pathlib import Path

IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80
EVENT = struct.Struct("iIII")  # wd, mask, cookie, len; then the name


def deleted_of(value):
    """The struck-out word indices that a saved edit holds, wherever its format keeps them."""
    if isinstance(value, dict):
        if isinstance(value.get("deleted"), list):
            return sorted(value["deleted"])
        for member in value.values():
            found = deleted_of(member)
            if found is not None:
                return found
    return None


def names(data):
    at = 0
    while at < len(data):
        _, _, _, size = EVENT.unpack_from(data, at)
        at += EVENT.size
        yield data[at:at + size].rstrip(b"\0").decode()
        at += size


def main():
    path = Path(sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, bytes(path.parent), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
        sys.exit(f"inotify on {path.parent}: {os.strerror(ctypes.get_errno())}")
    print("ready", flush=True)
    while True:
        data = os.read(fd, 65536)
        at_ms = time.time() * 1000
        if path.name not in names(data):
            continue
        try:
            deleted = deleted_of(json.loads(path.read_bytes()))
        except (OSError, ValueError):
            deleted = None
        print(json.dumps({"at_ms": at_ms, "deleted": deleted}), flush=True)


if __name__ == "__main__":
    main()
