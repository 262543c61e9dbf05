"""The backend's interface and media service through its real ASGI application: nothing but the
health probe without the window's cookie, the health proof, no generated documentation, the media
of opened files only (with byte ranges), caching of the built files, the page shown when they are
missing, and the AI settings file.

usage: backend_interface_test.py BACKEND_DIR"""

import hashlib
import hmac
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, sys.argv.pop(1))

# What the program hands its backend in the environment.
SECRET = "a1" * 32
WINDOW_KEY = "b2" * 32
os.environ["MURMELIX_BACKEND_SECRET"] = SECRET
os.environ["MURMELIX_WINDOW_KEY"] = WINDOW_KEY

import main  # noqa: E402
from fastapi.testclient import TestClient  # noqa: E402

ORIGIN = "http://127.0.0.1:8001"
COOKIE = {"murmelix-window": WINDOW_KEY}


class Service(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = Path(self.tmp.name)
        self.dist = root / "dist"
        (self.dist / "assets").mkdir(parents=True)
        (self.dist / "index.html").write_text(
            '<!doctype html><html><head><script src="/assets/app-1a2b.js"></script></head></html>')
        (self.dist / "assets" / "app-1a2b.js").write_text("console.log(1)")
        self.media = root / "talk.mp3"
        self.media.write_bytes(bytes(range(256)) * 4)
        self.other = root / "secret.txt"
        self.other.write_text("not opened")
        os.environ["XDG_DATA_HOME"] = str(root / "data")
        main.DIST = self.dist
        main.app.state.media = main.media_files.OpenedFiles()
        self.client = TestClient(main.app, base_url=ORIGIN, cookies=COOKIE)
        self.stranger = TestClient(main.app, base_url=ORIGIN)

    def tearDown(self):
        self.tmp.cleanup()

    def open(self, path, client=None):
        return (client or self.client).post("/media/open", json={"path": str(path)})

    def test_index_is_never_cached(self):
        answer = self.client.get("/")
        self.assertEqual(answer.status_code, 200)
        self.assertEqual(answer.headers["cache-control"], "no-cache")

    def test_nothing_but_health_is_served_without_the_window_cookie(self):
        self.assertEqual(self.open(self.media).status_code, 200)
        wrong = TestClient(main.app, base_url=ORIGIN, cookies={"murmelix-window": WINDOW_KEY[:-1] + "x"})
        for client in (self.stranger, wrong):
            for method, path, params in (("GET", "/", {}), ("GET", "/assets/app-1a2b.js", {}),
                                         ("GET", "/settings/ai", {"reveal": "1"}),
                                         ("POST", "/settings/ai", {}), ("POST", "/media/open", {}),
                                         ("GET", "/media", {"path": str(self.media)})):
                answer = client.request(method, path, params=params, json={"path": str(self.media)})
                self.assertEqual(answer.status_code, 403, (method, path))
                self.assertNotIn(b"console.log", answer.content)
                self.assertNotEqual(answer.content, self.media.read_bytes())
        self.assertEqual(self.stranger.get("/health").status_code, 200)

    def test_health_proves_the_secret_without_giving_it_away(self):
        challenge = "0123456789abcdef"
        answer = self.stranger.get("/health", params={"challenge": challenge})
        self.assertEqual(answer.status_code, 200)
        expected = hmac.new(SECRET.encode(), challenge.encode(), hashlib.sha256).hexdigest()
        self.assertEqual(answer.json()["proof"], expected)
        self.assertEqual(self.stranger.get("/health").json(), {"status": "ok"})
        for text in (answer.text, self.stranger.get("/health").text):
            self.assertNotIn(SECRET, text)
            self.assertNotIn(WINDOW_KEY, text)
        # The secrets stay out of the environment that the service's children inherit.
        self.assertNotIn("MURMELIX_BACKEND_SECRET", os.environ)
        self.assertNotIn("MURMELIX_WINDOW_KEY", os.environ)

    def test_no_generated_documentation(self):
        for path in ("/docs", "/redoc", "/openapi.json", "/docs/oauth2-redirect"):
            for client in (self.client, self.stranger):
                answer = client.get(path)
                self.assertNotIn("swagger", answer.text.lower(), path)
                self.assertNotIn("redoc", answer.text.lower(), path)
                self.assertNotIn('"openapi"', answer.text, path)

    def test_hashed_assets_are_immutable(self):
        answer = self.client.get("/assets/app-1a2b.js")
        self.assertEqual(answer.text, "console.log(1)")
        self.assertIn("immutable", answer.headers["cache-control"])

    def test_files_outside_the_interface_are_not_served(self):
        answer = self.client.get("/..%2Ftalk.mp3")
        self.assertNotEqual(answer.content, self.media.read_bytes())

    def test_other_host_names_get_nothing(self):
        answer = TestClient(main.app, base_url="http://rebound.example:8001", cookies=COOKIE).get("/")
        self.assertEqual(answer.status_code, 421)
        self.assertNotIn("app-1a2b", answer.text)

    def test_missing_interface_gives_a_clear_page(self):
        main.DIST = Path(self.tmp.name) / "nothing"
        answer = self.client.get("/")
        self.assertEqual(answer.status_code, 503)
        self.assertIn("has not been built", answer.text)

    def test_a_linked_resource_directory_serves_its_own_interface(self):
        # As scripts/run lays it out: the backend folder links into the source tree and the
        # interface comes from the build; the program names the resource directory.
        linked = Path(self.tmp.name) / "resources"
        linked.mkdir()
        (linked / "backend").symlink_to(Path(main.__file__).resolve().parent)
        (linked / "frontend").mkdir()
        (linked / "frontend" / "dist").symlink_to(self.dist)
        for given, served in ((str(linked), linked / "frontend" / "dist"), ("", None)):
            env = dict(os.environ, MURMELIX_RESOURCE_DIR=given)
            shown = subprocess.run([sys.executable, "-c", "import main; print(main.DIST)"], cwd=linked / "backend",
                                   env=env, capture_output=True, text=True, check=True).stdout.strip()
            # Unnamed, the folder beside this file's own (the installed layout) holds it.
            self.assertEqual(Path(shown), served or Path(main.__file__).resolve().parent.parent / "frontend" / "dist")

    def test_media_streams_only_opened_files(self):
        self.assertEqual(self.open(self.media).status_code, 200)
        refused = self.client.get("/media", params={"path": str(self.other)})
        self.assertEqual(refused.status_code, 403)
        self.assertIn("this file was not opened", refused.text)
        whole = self.client.get("/media", params={"path": str(self.media)})
        self.assertEqual(whole.status_code, 200)
        self.assertEqual(whole.content, self.media.read_bytes())
        self.assertEqual(self.open(Path(self.tmp.name) / "gone.mp3").status_code, 404)
        self.assertEqual(self.open("relative.mp3").status_code, 404)

    def test_byte_ranges(self):
        self.open(self.media)
        data = self.media.read_bytes()
        cases = [("bytes=0-9", 206, data[0:10], "bytes 0-9/1024"),
                 ("bytes=1000-", 206, data[1000:], "bytes 1000-1023/1024"),
                 ("bytes=-24", 206, data[-24:], "bytes 1000-1023/1024"),
                 ("bytes=1020-5000", 206, data[1020:], "bytes 1020-1023/1024"),
                 ("bytes=2000-", 416, b"", "bytes */1024")]
        for header, status, body, content_range in cases:
            answer = self.client.get("/media", params={"path": str(self.media)},
                                     headers={"Range": header})
            self.assertEqual(answer.status_code, status, header)
            self.assertEqual(answer.headers["content-range"], content_range, header)
            if status == 206:
                self.assertEqual(answer.content, body, header)

    def test_byte_ranges_across_blocks(self):
        # A file of several read blocks: ranges that start, end and span inside and across them.
        block = main.media_files.CHUNK
        big = Path(self.tmp.name) / "long.mp4"
        data = os.urandom(2 * block + 12345)
        big.write_bytes(data)
        self.open(big)
        size = len(data)
        whole = self.client.get("/media", params={"path": str(big)})
        self.assertEqual((whole.status_code, whole.headers["content-length"]), (200, str(size)))
        self.assertEqual(whole.content, data)
        for first, last in ((0, block), (block - 1, block), (7, 2 * block + 100), (block, size - 1)):
            answer = self.client.get("/media", params={"path": str(big)},
                                     headers={"Range": f"bytes={first}-{last}"})
            self.assertEqual(answer.status_code, 206, (first, last))
            self.assertEqual(answer.headers["content-range"], f"bytes {first}-{last}/{size}")
            self.assertEqual(answer.content, data[first:last + 1], (first, last))

    def test_ai_key_is_kept_private_and_shown_only_by_its_end(self):
        self.assertEqual(self.stranger.get("/settings/ai").status_code, 403)
        saved = self.client.post("/settings/ai",
                                 json={"provider": "openai", "apiKey": "sk-abcdefgh12345678"})
        self.assertEqual(saved.status_code, 200)
        self.assertNotIn("abcdefgh", saved.text)
        self.assertEqual(saved.json()["keyHint"], "…5678")
        path = Path(os.environ["XDG_DATA_HOME"]) / "com.murmelix.app" / "ai-settings.json"
        self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
        # A later change without a key keeps it; reveal hands it to the page to use.
        self.client.post("/settings/ai", json={"model": "gpt-x", "apiKey": None})
        revealed = self.client.get("/settings/ai", params={"reveal": "1"}).json()
        self.assertEqual(revealed["apiKey"], "sk-abcdefgh12345678")
        self.assertEqual(revealed["model"], "gpt-x")
        self.assertEqual(json.loads(path.read_text())["provider"], "openai")


if __name__ == "__main__":
    unittest.main()
