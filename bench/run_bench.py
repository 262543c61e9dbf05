"""Runs the benchmark page in the bare WebKitGTK floor and in the program, alternating, and prints
one table of the program's figures as ratios to the floor's from the same run. Needs a display
(scripts/bench runs it under `xvfb-run -a`) and the development address's port, 5175, free.

usage: run_bench.py --program PATH --floor PATH --records PATH [--runs N]

Both programs take the same path through the same pages. The program, in development mode,
first loads the development address, where this runner serves page/first.html (its first
script reports when it ran), which the program keeps in development mode: once the backend is
healthy, that page goes on to page/bench.html itself. The floor loads the first page, then the
backend's page (page/backend.html, from the same fixture backend), which forwards to
page/bench.html: only the local origin may use the event bus. The runner also serves the transcript document the page
sends and receives, samples the shell's main thread and resident size at the page's marks, and
takes the page's results.

Each start gets a fresh home and data directory on /dev/shm (the autosave the page writes costs
no disk flush) and a resource directory whose backend is the test suite's fixture backend.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

import editor_project

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
FIXTURES = SOURCE / "tests" / "fixtures" / "backend"
PYTHON = "/usr/bin/python3"
DEV_PORT = 5175
PAGE_LIMIT_S = 120
PAGES = {"/": "first.html", "/bench": "bench.html"}
FRONTEND = SOURCE / "resources" / "frontend"
BACKEND = SOURCE / "resources" / "backend"
CAPTION_WORDS = 100000
EDITOR_WORDS = 100000
EDITOR = HERE / "editor"
MEDIA_BYTES = 500 * 1000 * 1000


class Run:
    """What the pages of one program start reported to the runner."""

    def __init__(self, pid):
        self.pid = pid
        self.first_at_ms = None
        self.first = threading.Event()
        self.marks = {}
        self.results = None
        self.done = threading.Event()
        # The page the first page goes on to, and for the editor rows the autosave's watcher.
        self.next = "/bench"
        self.autosave = None


def thread_cpu_ns(pid):
    # The main thread's id is the process id; its first schedstat field is time on a CPU.
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def web_process_peak_kib(pid):
    """The highest peak resident size (VmHWM) of the program's WebKitWebProcess children."""
    children, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
        children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    peaks, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if names[child].startswith("WebKitWebProces"):
                peaks.append(rss_kib(child, "VmHWM"))
    if not peaks:
        raise RuntimeError(f"the program {pid} has no WebKitWebProcess")
    return max(peaks)


class AutosaveWatcher:
    """Watches the autosave file (through watch_file.py, a process of its own) and notes each
    change of its content on disk: when it was seen (wall-clock ms) and the struck-out words it
    then held."""

    def __init__(self, path):
        self.changes = [(0, None)]  # (wall-clock ms, deleted), in order; the first is the start
        self.changed = threading.Condition()
        self.child = subprocess.Popen([PYTHON, str(HERE / "watch_file.py"), str(path)],
                                      stdout=subprocess.PIPE, text=True)
        if self.child.stdout.readline().strip() != "ready":
            raise RuntimeError(f"watch_file.py could not watch {path}")
        threading.Thread(target=self.watch, daemon=True).start()

    def watch(self):
        for line in self.child.stdout:
            change = json.loads(line)
            deleted = None if change["deleted"] is None else set(change["deleted"])
            with self.changed:
                self.changes.append((change["at_ms"], deleted))
                self.changed.notify_all()

    def wait(self, after, has=None, lacks=None, limit_s=30):
        """The first change after number `after` whose words hold `has` or lack `lacks`."""
        def found():
            for seq in range(after + 1, len(self.changes)):
                deleted = self.changes[seq][1]
                if deleted is not None and (has is None or has in deleted) and (lacks is None or lacks not in deleted):
                    return {"seq": seq, "at_ms": self.changes[seq][0]}
            return None
        with self.changed:
            self.changed.wait_for(found, limit_s)
            return found()

    def stop(self):
        self.child.kill()
        self.child.wait()


class Runner(http.server.ThreadingHTTPServer):
    daemon_threads = True
    document = b""
    api = b""
    current = None
    dist = None  # the built interface, for the editor rows
    opened = set()


class V6Runner(Runner):
    address_family = socket.AF_INET6


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body=b"", content_type="text/plain", isolated=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        if isolated:
            # Cross-origin isolated, so performance.now() ticks finer than a millisecond.
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        run = self.server.current
        path, _, query = self.path.partition("?")
        if path in PAGES:
            page = (HERE / "page" / PAGES[path]).read_bytes()
            self.answer(200, page, "text/html; charset=utf-8", isolated=path == "/bench")
        elif path == "/next" and run:
            self.send_response(302)
            self.send_header("Location", run.next)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.editor_get(run, path, query):
            pass
        elif path == "/document":
            self.answer(200, self.server.document, "application/json")
        elif path == "/api.js":
            self.answer(200, self.server.api, "text/javascript")
        elif path == "/mark" and run:
            name = query.removeprefix("name=")
            run.marks[name] = {"cpu_ns": thread_cpu_ns(run.pid), "rss_kib": rss_kib(run.pid)}
            self.answer(204)
        else:
            self.answer(404)

    def editor_get(self, run, path, query):
        """The editor rows' pages: the built interface with the driver, the plain page, their
        scripts, the media the interface opened, and the autosave's changes. False: not one."""
        dist, editor = self.server.dist, EDITOR.resolve()
        if path == "/editor" and dist:
            # The driver's module runs before the interface's own, which comes later in the page.
            page = (dist / "index.html").read_text(encoding="utf-8").replace(
                "<script", '<script type="module" src="/editor/driver.js"></script>\n<script', 1)
            self.answer(200, page.encode(), "text/html; charset=utf-8")
        elif path == "/plain":
            self.answer(200, (EDITOR / "plain.html").read_bytes(), "text/html; charset=utf-8")
        elif path.startswith("/editor/") and path.endswith(".js") and (editor / path[8:]).resolve().parent == editor:
            self.answer(200, (editor / path[8:]).read_bytes(), "text/javascript")
        elif path.startswith("/assets/") and dist and (dist / path[1:]).resolve().parent == (dist / "assets").resolve():
            kind = {".js": "text/javascript", ".css": "text/css"}.get(Path(path).suffix, "application/octet-stream")
            self.answer(200, (dist / path[1:]).read_bytes(), kind)
        elif path == "/media":
            self.media(urllib.parse.parse_qs(query).get("path", [""])[0])
        elif path == "/autosave/seq" and run and run.autosave:
            self.answer(200, json.dumps({"seq": len(run.autosave.changes) - 1}).encode(), "application/json")
        elif path == "/autosave/wait" and run and run.autosave:
            asked = urllib.parse.parse_qs(query)
            number = lambda key: int(asked[key][0]) if key in asked else None
            change = run.autosave.wait(number("after"), has=number("has"), lacks=number("lacks"))
            if change:
                self.answer(200, json.dumps(change).encode(), "application/json")
            else:
                self.answer(504, b"the autosave did not change so")
        else:
            return False
        return True

    def media(self, path):
        """The opened media as the backend streams it: whole, or the asked range."""
        if path not in self.server.opened:
            return self.answer(403, b'{"error":"this file was not opened"}', "application/json")
        data = Path(path).read_bytes()
        first, last = 0, len(data) - 1
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes="):
            a, _, b = asked[6:].partition("-")
            first, last = (int(a), min(int(b), last) if b else last) if a else (max(0, len(data) - int(b)), last)
        self.send_response(206 if asked else 200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        if asked:
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        self.end_headers()
        self.wfile.write(data[first:last + 1])

    def do_POST(self):
        run = self.server.current
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/media/open":
            # The backend's answer to the interface opening a recording.
            path = json.loads(body).get("path", "")
            if os.path.isfile(path) and os.access(path, os.R_OK):
                self.server.opened.add(path)
                self.answer(200, json.dumps({"path": path}).encode(), "application/json")
            else:
                self.answer(404, json.dumps({"error": "Not a readable file: " + path}).encode(), "application/json")
        elif not run:
            self.answer(404)
        elif self.path == "/first":
            run.first_at_ms = run.first_at_ms or json.loads(body)["at"]
            run.first.set()
            self.answer(204)
        elif self.path == "/results":
            run.results = json.loads(body)
            run.done.set()
            self.answer(204)
        else:
            self.answer(404)

    def log_message(self, *args):
        pass


def bundle_api(out):
    """The interface's call wrapper (resources/frontend/src/api.ts) as one ES module, built with
    the interface's own bundler from its lock file."""
    esbuild = FRONTEND / "node_modules" / ".bin" / "esbuild"
    if not esbuild.exists():
        sys.exit(f"{esbuild} is missing: run scripts/setup")
    subprocess.run([str(esbuild), str(FRONTEND / "src" / "api.ts"), "--bundle", "--format=esm",
                    "--target=es2021", "--log-level=warning", f"--outfile={out}"], check=True)
    return Path(out).read_bytes()


def serve(document, api, dist=None):
    servers = []
    for kind, host in ((Runner, "127.0.0.1"), (V6Runner, "::1")):
        try:
            servers.append(kind((host, DEV_PORT), Handler))
        except OSError as e:
            if kind is Runner:
                sys.exit(f"the development address's port {DEV_PORT} is taken ({e}): "
                         "the program loads it first")
    for s in servers:
        s.document = document
        s.api = api
        s.dist = dist
        s.opened = set()
        threading.Thread(target=s.serve_forever, daemon=True).start()
    return servers


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_healthy(port, limit_s=30):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=1) as r:
                if r.status == 200:
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"the floor's backend on port {port} did not become healthy")


def prepare(root):
    """A resource directory whose backend serves the bench page, over Debian's interpreter."""
    backend = root / "resources" / "backend"
    backend.mkdir(parents=True)
    shutil.copy(FIXTURES / "resources" / "backend" / "main.py", backend / "main.py")
    # The real backend's shared package: the fixture proves itself with it as the real one does.
    (backend / "common").symlink_to(BACKEND / "common")
    shutil.copy(HERE / "page" / "backend.html", backend / "page.html")
    venv = root / "resources" / ".venv"
    (venv / "bin").mkdir(parents=True)
    (venv / "bin" / "python3").symlink_to(PYTHON)
    (venv / ".setup-complete").touch()
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update({
        "HOME": str(root / "home"),
        "XDG_DATA_HOME": str(root / "data"),
        "XDG_CACHE_HOME": str(root / "cache"),
        "XDG_CONFIG_HOME": str(root / "config"),
        "MURMELIX_RESOURCE_DIR": str(root / "resources"),
        "MURMELIX_PORT": str(free_port()),
        "MURMELIX_DEV": "1",
        "PATH": "/usr/bin:/bin",
        "PYTHONDONTWRITEBYTECODE": "1",
        "NO_AT_BRIDGE": "1",
        # No session bus: nothing gets autolaunched that would outlive the run.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(root / "no-bus"),
    })
    for name in ("PYTHONHOME", "PYTHONPATH", "FIXTURE_HEALTH_FAILS", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    (root / "home").mkdir()
    return env


def close(title, proof, child, backend_port, limit_s=30):
    """Closes the window as a window manager's close button does and waits for the end: the exit
    code, or None when the program had to be killed."""
    subprocess.run([PYTHON, str(FIXTURES / "close_window.py"), title, str(proof), "10"],
                   stdout=subprocess.DEVNULL, check=False)
    try:
        return child.wait(limit_s)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        # Whatever still listens on the backend port was left behind by the killed program.
        for pid in port_listeners(backend_port):
            os.kill(pid, signal.SIGKILL)
        return None


def port_listeners(port):
    """The processes listening on the TCP port, from /proc (as the program finds them)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(f"socket:[{fields[9]}]")
    pids = []
    for entry in os.listdir("/proc") if inodes else []:
        if not entry.isdigit():
            continue
        try:
            fds = os.listdir(f"/proc/{entry}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{entry}/fd/{fd}") in inodes:
                    pids.append(int(entry))
                    break
            except OSError:
                pass
    return pids


def run_once(server_list, kind, programs):
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="murmelix-bench-", dir=shm) as tmp:
        root = Path(tmp)
        env = prepare(root)
        backend = None
        if kind == "floor":
            port = free_port()
            backend = subprocess.Popen(
                [PYTHON, "-m", "uvicorn", "main:app", "--host", "127.0.0.1", "--port", str(port)],
                cwd=root / "resources" / "backend", env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            wait_healthy(port)
            argv = [programs["floor"], f"http://localhost:{DEV_PORT}/", f"http://127.0.0.1:{port}/"]
            title = "Murmelix floor"
        else:
            port = int(env["MURMELIX_PORT"])
            argv = [programs["murmelix"]]
            title = "Murmelix"
        output = root / "output.txt"
        out = open(output, "wb")
        try:
            exec_ms = time.time() * 1000
            child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
            run = Run(child.pid)
            for s in server_list:
                s.current = run
            first = run.first.wait(PAGE_LIMIT_S / 2)
            finished = first and run.done.wait(PAGE_LIMIT_S)
            proof = root / "results.json"
            proof.write_text(json.dumps(run.results))
            code = close(title, proof, child, port)
            if not first:
                raise RuntimeError(f"{kind} did not load the development address http://localhost:{DEV_PORT}/ "
                                   "first\n" + output.read_text(errors="replace"))
            if not finished:
                raise RuntimeError(f"{kind}: no results from the page\n" + output.read_text(errors="replace"))
            if "failure" in run.results:
                raise RuntimeError(f"{kind}: the page failed: {run.results['failure']}")
            if code is None and kind == "floor":
                # The floor's figures are complete and its end is not measured: its rare failure
                # to end (about one start in fifty) need not cost the whole run.
                print("the floor did not end after its window was closed: killed, its figures kept",
                      file=sys.stderr, flush=True)
            elif code is None:
                raise RuntimeError(f"{title} did not end after its window was closed\n"
                                   + output.read_text(errors="replace"))
            elif code != 0:
                raise RuntimeError(f"{kind} ended with {code}\n" + output.read_text(errors="replace"))
        finally:
            for s in server_list:
                s.current = None
            out.close()
            if backend:
                backend.terminate()
                backend.wait()
        r, marks = run.results, run.marks
        return {
            "round_trip_median": r["round_trip_ms"]["median"],
            "round_trip_p95": r["round_trip_ms"]["p95"],
            "pipelined": r["pipelined_per_s"],
            "round_trip_empty": r["round_trip_empty_ms"]["median"],
            "pipelined_empty": r["pipelined_empty_per_s"],
            "round_trip_small_object": r["round_trip_small_object_ms"]["median"],
            "structured": r["structured_ms"],
            "argument": r["argument_ms"],
            "argument_main_thread": (marks["argument-end"]["cpu_ns"] - marks["argument-start"]["cpu_ns"])
            / 1e6 / r["argument_calls"],
            "answer": r["answer_ms"],
            "events": r["events_per_s"],
            "first_script": run.first_at_ms - exec_ms,
            "idle_rss": marks["idle"]["rss_kib"] / 1024,
        }


def editor_once(server_list, kind, program, media):
    """One start of the program on the editor page ("editor": the built interface, which the
    driver works) or on the plain page ("plain"), with the saved project of EDITOR_WORDS words as
    the program's autosave and project file."""
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="murmelix-bench-editor-", dir=shm) as tmp:
        root = Path(tmp)
        env = prepare(root)
        # The media probe that opening a recording runs is the program's own script.
        (root / "resources" / "backend" / "video_editor.py").symlink_to(BACKEND / "video_editor.py")
        data = root / "data" / "com.murmelix.app"
        editor_project.write_saved_state(editor_project.saved_state(media, data, EDITOR_WORDS))
        port = int(env["MURMELIX_PORT"])
        output = root / "output.txt"
        run = watcher = None
        with open(output, "wb") as out:
            child = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
            try:
                run = Run(child.pid)
                run.next = "/" + kind
                run.autosave = watcher = AutosaveWatcher(data / "autosave.json")
                for s in server_list:
                    s.current = run
                finished = run.first.wait(PAGE_LIMIT_S / 2) and run.done.wait(PAGE_LIMIT_S)
                peak = web_process_peak_kib(child.pid) if finished else None
                proof = root / "results.json"
                proof.write_text(json.dumps(run.results))
                code = close("Murmelix", proof, child, port)
            finally:
                for s in server_list:
                    s.current = None
                if watcher:
                    watcher.stop()
        log = output.read_text(errors="replace")
        if not finished:
            raise RuntimeError(f"{kind} page: no results\n{log}")
        if "failure" in run.results:
            raise RuntimeError(f"{kind} page failed: {run.results['failure']}\n{log}")
        if code != 0:
            raise RuntimeError(f"{kind} page: the program ended with {code}\n{log}")
        r = run.results
        return {"frame": r["frame_ms"], "open": r["open_ms"], "peak_rss": peak / 1024, "undo": r["undo_ms"]}


def editor_recording(tmp):
    """The recording the editor rows' project is of: a few seconds of tone."""
    media = Path(tmp) / "talk.mp3"
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=3", "-q:a", "9", str(media)], check=True)
    return media


def transcript_times(records, document_path):
    """Python's json module and the program's reader and writer on the same document (ms)."""
    python = subprocess.run([PYTHON, str(HERE / "transcript_document.py"), str(document_path), "--time"],
                            capture_output=True, text=True, check=True).stdout.split()
    env = dict(os.environ, MURMELIX_BENCH_TRANSCRIPT=str(document_path))
    report = json.loads(subprocess.run(
        [records, "--benchmark_filter=Transcript", "--benchmark_format=json", "--benchmark_repetitions=5"],
        env=env, capture_output=True, text=True, check=True).stdout)
    best = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            best[b["run_name"]] = min(best.get(b["run_name"], float("inf")), b["real_time"] * scale)
    missing = {"ReadTranscript", "WriteTranscript"} - best.keys()
    if missing:
        sys.exit(f"{records} has no benchmark {', '.join(sorted(missing))} of the document it is given")
    return {"read": (float(python[0]), best["ReadTranscript"]),
            "write": (float(python[1]), best["WriteTranscript"])}


# The yardstick for captions: reads the words, groups 8 to a cue, writes SRT to a new file.
MINIMAL_CAPTION_WRITER = r"""
import json, os, sys
words = json.load(open(sys.argv[1]))
cues = [words[i:i + 8] for i in range(0, len(words), 8)]
def clock(t):
    ms = int(round(t * 1000)); s, ms = divmod(ms, 1000); m, s = divmod(s, 60); h, m = divmod(m, 60)
    return f"{h:02d}:{m:02d}:{s:02d},{ms:03d}"
text = "\n".join(f"{n}\n{clock(c[0]['start'])} --> {clock(c[-1]['end'])}\n{' '.join(w['word'] for w in c)}\n"
                 for n, c in enumerate(cues, 1))
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(text)
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
"""


def median_time_ms(runs, step):
    times = []
    for _ in range(runs):
        began = time.perf_counter()
        step()
        times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times)


def caption_times(runs):
    """SRT captions of 100 000 words as the interface exports them, against the minimal writer (ms).
    The program's side: the words handed over in a private file as the program hands long
    values, one caption_generator.py run for generate_srt, its answer read, then the page's own
    write of the text as the shell's file operations do it (a new sibling, renamed onto the
    target, which exists from the run before). That is the export into the application's
    folders or as a new file under home; replacing a file elsewhere still takes the script's
    save_captions run as well."""
    script = str(BACKEND / "caption_generator.py")
    with tempfile.TemporaryDirectory(prefix="murmelix-bench-captions-") as tmp:
        env = {"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1"}
        words_path, out = Path(tmp) / "words.json", Path(tmp) / "out.srt"
        words = [{"word": f"w{i}", "start": round(i * 0.3, 2), "end": round(i * 0.3 + 0.2, 2),
                  "confidence": 0.9, "speaker": "SPEAKER_00"} for i in range(CAPTION_WORDS)]
        words_text = json.dumps(words, separators=(",", ":")).encode()
        words_path.write_bytes(words_text)

        def create_new(path, data, mode):
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
            with os.fdopen(fd, "wb") as f:
                f.write(data)

        def program():
            with tempfile.TemporaryDirectory(prefix="murmelix-args-") as args_dir:
                handed = Path(args_dir) / "value-0"
                create_new(handed, words_text, 0o600)
                made = subprocess.run([PYTHON, script, "generate_srt", f"@file:{handed}", "null", "8"],
                                      env={**env, "MURMELIX_ARGS_DIR": args_dir},
                                      capture_output=True, text=True, check=True).stdout
            content = json.loads(made)["content"]
            temporary = out.with_name(f".{out.name}.{os.urandom(8).hex()}.part")
            create_new(temporary, content.encode(), 0o666)
            os.rename(temporary, out)

        def minimal():
            subprocess.run([PYTHON, "-c", MINIMAL_CAPTION_WRITER, str(words_path), str(out)], env=env,
                           check=True)

        # Alternating, so that a busy spell of the machine falls on both sides alike.
        pairs = [(median_time_ms(1, minimal), median_time_ms(1, program)) for _ in range(runs)]
        return statistics.median(m for m, _ in pairs), statistics.median(p for _, p in pairs)


def curl_rate(url, cookie=""):
    """Bytes per second of one whole download, read and dropped by curl."""
    out = subprocess.run(["curl", "-sf", "-o", "/dev/null", "-w", "%{speed_download}",
                          *(["-b", cookie] if cookie else []), url],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def stream_rates(runs):
    """The backend's media stream of a 500 MB file against python3 -m http.server on it (MB/s),
    each downloaded whole by curl, alternating."""
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="murmelix-bench-media-", dir=shm) as tmp:
        root = Path(tmp)
        media = root / "media.mp4"
        with open(media, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(MEDIA_BYTES // len(block)):
                f.write(block)
            f.write(block[:MEDIA_BYTES % len(block)])
        (root / "dist").mkdir()
        (root / "dist" / "index.html").write_text("<!doctype html><html><head></head></html>")
        # The backend serves only the window that carries its cookie, as the program's does.
        window_key = os.urandom(32).hex()
        cookie = f"murmelix-window={window_key}"
        ours_port, theirs_port = free_port(), free_port()
        env = {"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1", "HOME": str(root),
               "XDG_DATA_HOME": str(root / "data"), "XDG_CONFIG_HOME": str(root / "config"),
               "MURMELIX_WINDOW_KEY": window_key}
        backend = subprocess.Popen(
            [PYTHON, "-c", "import sys, uvicorn, main; main.DIST = __import__('pathlib').Path(sys.argv[1]); "
             "uvicorn.run(main.app, host='127.0.0.1', port=int(sys.argv[2]), log_level='warning')",
             str(root / "dist"), str(ours_port)],
            cwd=BACKEND, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        plain = subprocess.Popen([PYTHON, "-m", "http.server", "--bind", "127.0.0.1", "--directory", tmp,
                                  str(theirs_port)], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_healthy(ours_port)
            origin = f"http://127.0.0.1:{ours_port}"
            opened = urllib.request.Request(origin + "/media/open", method="POST",
                                            data=json.dumps({"path": str(media)}).encode(),
                                            headers={"Cookie": cookie, "Content-Type": "application/json"})
            urllib.request.urlopen(opened, timeout=5).close()
            ours_url = origin + "/media?" + urllib.parse.urlencode({"path": str(media)})
            theirs_url = f"http://127.0.0.1:{theirs_port}/media.mp4"
            deadline = time.monotonic() + 10
            while True:
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{theirs_port}/", timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            ours, theirs = [], []
            for n in range(runs):
                for rates, url in ((ours, ours_url), (theirs, theirs_url))[::1 if n % 2 == 0 else -1]:
                    rates.append(curl_rate(url, cookie if url == ours_url else "") / 1e6)
        finally:
            for child in (backend, plain):
                child.terminate()
                child.wait()
        return statistics.median(theirs), statistics.median(ours)


# figure key, label, unit, target ratio, "max" (ratio at most) or "min" (at least); None: no target
FIGURES = [
    ("round_trip_median", "command round trip, median", "ms", 1.05, "max"),
    ("round_trip_p95", "command round trip, p95", "ms", 1.15, "max"),
    ("pipelined", "pipelined calls per second", "/s", 1.0, "min"),
    ("round_trip_empty", "round trip with {} as arguments, median", "ms", 1.05, "max"),
    ("pipelined_empty", "pipelined calls with {} per second", "/s", 1.0, "min"),
    ("round_trip_small_object", "round trip with a small object, median", "ms", 1.05, "max"),
    ("structured", "20 000-word transcript as an object argument", "ms", 1.5, "max"),
    ("argument", "2.7 MB argument", "ms", 1.5, "max"),
    ("answer", "2.7 MB answer", "ms", 1.2, "max"),
    ("events", "events per second, page -> shell -> page", "/s", 1.0, "min"),
    ("first_script", "exec to first script of first page", "ms", 1.2, "max"),
    ("idle_rss", "idle RSS of the program's process", "MiB", 1.05, "max"),
]


# The editor rows: the built interface against the plain page, each in its own start of the program.
EDITOR_FIGURES = [
    ("frame", "scroll 1000 px per frame, frame time", "ms", 1.15),
    ("open", "open a saved project -> words painted", "ms", 1.3),
    ("peak_rss", "web process peak RSS", "MiB", 1.3),
    ("undo", "undo -> autosave on disk", "ms", 1.1),
]


def number(value):
    return f"{value:.3f}" if value < 10 else f"{value:.1f}" if value < 1000 else f"{value:.0f}"


def verdict(ratio, target, sense):
    if target is None:
        return "-", "-"
    sign = "<=" if sense == "max" else ">="
    met = ratio <= target if sense == "max" else ratio >= target
    return f"{sign} {target:g}x", "yes" if met else "NO"


def table(floor, ours, transcript, captions, stream, editor):
    rows = [("figure", "floor", "murmelix", "ratio", "target", "met?")]
    for key, label, unit, target, sense in FIGURES:
        f, m = floor[key], ours[key]
        ratio = m / f
        rows.append((f"{label} ({unit})", number(f), number(m), f"{ratio:.2f}x",
                     *verdict(ratio, target, sense)))
    thread = ours["argument_main_thread"]
    rows.append(("main thread per 2.7 MB argument (ms)", number(floor["argument_main_thread"]),
                 number(thread), "-", "< 5 ms", "yes" if thread < 5 else "NO"))
    for key, target in (("read", 5.0), ("write", 8.0)):
        python, cpp = transcript[key]
        ratio = python / cpp
        rows.append((f"transcript {key}, Python json = floor (ms)", number(python), number(cpp),
                     f"{ratio:.2f}x", *verdict(ratio, target, "min")))
    minimal, program = captions
    rows.append((f"captions, {CAPTION_WORDS} words, generate_srt run + page's write; minimal writer = floor (ms)",
                 number(minimal), number(program), f"{program / minimal:.2f}x",
                 *verdict(program / minimal, 1.5, "max")))
    plain, backend = stream
    rows.append(("media stream of 500 MB; python3 -m http.server = floor (MB/s)", number(plain),
                 number(backend), f"{backend / plain:.2f}x", *verdict(backend / plain, 1.0, "min")))
    rows += editor_rows(*editor)
    return layout(rows)


def editor_rows(plain, interface):
    rows = []
    for key, label, unit, target in EDITOR_FIGURES:
        f, m = plain[key], interface[key]
        rows.append((f"editor, {EDITOR_WORDS} words: {label}; plain page = floor ({unit})", number(f),
                     number(m), f"{m / f:.2f}x", *verdict(m / f, target, "max")))
    return rows


def editor_table(plain, interface):
    return layout([("figure", "floor", "murmelix", "ratio", "target", "met?"), *editor_rows(plain, interface)])


def layout(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, r in enumerate(rows):
        cells = (c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
        lines.append(" | ".join(cells))
        if n == 0:
            lines.append("-+-".join("-" * w for w in widths))
    return "\n".join(lines)


def median_of(runs):
    return {key: statistics.median(r[key] for r in runs) for key in runs[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--interface", required=True, help="the built interface (its dist directory)")
    parser.add_argument("--editor-only", action="store_true", help="only the editor rows")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run this under xvfb-run -a")

    with tempfile.TemporaryDirectory(prefix="murmelix-bench-doc-") as tmp:
        document_path = Path(tmp) / "transcript.json"
        subprocess.run([PYTHON, str(HERE / "transcript_document.py"), str(document_path)], check=True)
        api = bundle_api(Path(tmp) / "api.js")
        dist = Path(args.interface).resolve()
        if not (dist / "index.html").exists():
            sys.exit(f"{dist} holds no built interface")
        servers = serve(document_path.read_bytes(), api, dist)
        programs = {"floor": args.floor, "murmelix": args.program}
        measured = {"floor": [], "murmelix": []}
        began = time.monotonic()
        for n in range(0 if args.editor_only else args.runs):
            for kind in ("floor", "murmelix") if n % 2 == 0 else ("murmelix", "floor"):
                measured[kind].append(run_once(servers, kind, programs))
                print(f"run {n + 1}/{args.runs}: {kind} done at {time.monotonic() - began:.0f} s",
                      file=sys.stderr, flush=True)
        media = editor_recording(tmp)
        editor = {"plain": [], "editor": []}
        for n in range(args.runs):
            for kind in ("plain", "editor") if n % 2 == 0 else ("editor", "plain"):
                editor[kind].append(editor_once(servers, kind, args.program, media))
                print(f"editor run {n + 1}/{args.runs}: {kind} done at {time.monotonic() - began:.0f} s",
                      file=sys.stderr, flush=True)
        if args.editor_only:
            print(editor_table(median_of(editor["plain"]), median_of(editor["editor"])))
            return
        transcript = transcript_times(args.records, document_path)
        print(f"transcript reader and writer done at {time.monotonic() - began:.0f} s", file=sys.stderr,
              flush=True)
        for s in servers:
            s.shutdown()
    captions = caption_times(max(args.runs, 3))
    print(f"captions done at {time.monotonic() - began:.0f} s", file=sys.stderr, flush=True)
    stream = stream_rates(max(args.runs, 3))
    print(f"media stream done at {time.monotonic() - began:.0f} s", file=sys.stderr, flush=True)
    print(f"medians of {args.runs} runs each, alternating; ratio = murmelix / floor "
          "(transcript rows: Python's json module / murmelix)")
    print(table(median_of(measured["floor"]), median_of(measured["murmelix"]), transcript, captions, stream,
                (median_of(editor["plain"]), median_of(editor["editor"]))))


if __name__ == "__main__":
    main()
