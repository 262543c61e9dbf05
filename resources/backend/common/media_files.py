"""The media files the interface has opened in this run, and their streaming with byte ranges
for the HTML5 player."""

import mimetypes
import os
import threading

import anyio

from fastapi.responses import Response, StreamingResponse

CHUNK = 2 * 1024 * 1024


class OpenedFiles:
    """Paths registered by the page; only these are ever streamed."""

    def __init__(self):
        self._lock = threading.Lock()
        self._paths = set()

    def add(self, path):
        """Registers a regular, readable file; answers its real path, or None."""
        if not os.path.isabs(path) or "\0" in path:
            return None
        real = os.path.realpath(path)
        if not os.path.isfile(real) or not os.access(real, os.R_OK):
            return None
        with self._lock:
            self._paths.add(real)
        return real

    def find(self, path):
        if not path or "\0" in path or not os.path.isabs(path):
            return None
        real = os.path.realpath(path)
        with self._lock:
            return real if real in self._paths else None


def parse_range(header, size):
    """(start, end) inclusive for one "bytes=" range, None for no range, or "unsatisfiable"."""
    if not header:
        return None
    unit, _, ranges = header.partition("=")
    if unit.strip().lower() != "bytes" or "," in ranges:
        return None  # unknown units and multiple ranges: the whole file
    first, _, last = ranges.strip().partition("-")
    try:
        if first == "":
            length = int(last)
            if length <= 0:
                return "unsatisfiable"
            return (max(size - length, 0), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or start < 0 or end < start:
        return "unsatisfiable"
    return (start, min(end, size - 1))


def _open_at(path, start):
    f = open(path, "rb")
    f.seek(start)
    return f


async def _read(path, start, length):
    # An async generator, so the response takes no thread hop per block; each large read
    # alone goes to a worker thread, keeping the event loop free.
    f = await anyio.to_thread.run_sync(_open_at, path, start)
    try:
        while length > 0:
            block = await anyio.to_thread.run_sync(f.read, min(CHUNK, length))
            if not block:
                break
            length -= len(block)
            yield block
    finally:
        f.close()


def stream(path, range_header):
    size = os.path.getsize(path)
    kind = mimetypes.guess_type(path)[0] or "application/octet-stream"
    headers = {"Accept-Ranges": "bytes", "Cache-Control": "no-store"}
    wanted = parse_range(range_header, size)
    if wanted == "unsatisfiable":
        return Response(status_code=416, headers={**headers, "Content-Range": f"bytes */{size}"})
    if wanted is None:
        headers["Content-Length"] = str(size)
        return StreamingResponse(_read(path, 0, size), media_type=kind, headers=headers)
    start, end = wanted
    headers["Content-Range"] = f"bytes {start}-{end}/{size}"
    headers["Content-Length"] = str(end - start + 1)
    return StreamingResponse(_read(path, start, end - start + 1), status_code=206,
                             media_type=kind, headers=headers)
