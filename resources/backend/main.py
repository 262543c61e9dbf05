"""The local backend service: the health probe the desktop program waits for, the editor
interface built into ../frontend/dist, and the media of the files the interface has opened.

Media and settings requests carry the page key: a random value made at each start and written
only into the index page, which is served only under the backend's own loopback host names (a
page of another site cannot read it, and a renamed host cannot reach it)."""

import os
import secrets
from pathlib import Path

from fastapi import FastAPI, Request
from fastapi.responses import FileResponse, HTMLResponse, JSONResponse, Response

from common import media_files
from common import settings_store

DIST = Path(os.path.abspath(__file__)).parent.parent / "frontend" / "dist"
KEY_HEADER = "x-murmelix-key"
KEY_META = '<meta name="murmelix-key" content="{}">'

app = FastAPI(title="Murmelix backend")
app.state.page_key = secrets.token_urlsafe(32)
app.state.media = media_files.OpenedFiles()


@app.get("/health")
def health():
    return JSONResponse({"status": "ok"})


def own_host(request: Request) -> bool:
    host = request.headers.get("host", "")
    name = host.rsplit(":", 1)[0] if not host.startswith("[") else host.split("]")[0] + "]"
    return name in ("127.0.0.1", "localhost", "[::1]")


def key_of(request: Request) -> str:
    return request.headers.get(KEY_HEADER) or request.query_params.get("key") or ""


def has_key(request: Request) -> bool:
    return own_host(request) and secrets.compare_digest(key_of(request).encode(), app.state.page_key.encode())


def refused(message: str, status: int = 403) -> JSONResponse:
    return JSONResponse({"error": message}, status_code=status)


MISSING_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Murmelix</title>
<style>body{font-family:system-ui,sans-serif;margin:3rem auto;max-width:40rem;line-height:1.5}</style>
</head><body><h1>Murmelix</h1>
<p>The editor interface has not been built: <code>{}</code> is missing.</p>
<p>Build it with <code>npm ci &amp;&amp; npm run build</code> in <code>resources/frontend</code>
(<code>scripts/run</code> does this), then reload this window.</p>
</body></html>"""


def index_html() -> str | None:
    """The built index page with this run's page key, or None when the interface is not built."""
    try:
        text = (DIST / "index.html").read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    meta = KEY_META.format(app.state.page_key)
    return text.replace("<head>", "<head>\n    " + meta, 1) if "<head>" in text else meta + text


def index_response(request: Request) -> Response:
    if not own_host(request):
        return refused("unknown host", 421)
    text = index_html()
    headers = {"Cache-Control": "no-cache", "Referrer-Policy": "no-referrer"}
    if text is None:
        page = MISSING_PAGE.replace("{}", str(DIST / "index.html"))
        return HTMLResponse(page, status_code=503, headers=headers)
    return HTMLResponse(text, headers=headers)


KEYED_PATHS = ("/media", "/media/open", "/settings/ai")


@app.middleware("http")
async def require_page_key(request: Request, call_next):
    """Media and settings answer only requests that carry this run's page key."""
    if request.url.path in KEYED_PATHS and not has_key(request):
        return refused("missing or wrong page key")
    return await call_next(request)


@app.get("/", response_class=HTMLResponse)
def start_page(request: Request):
    return index_response(request)


@app.post("/media/open")
async def open_media(request: Request):
    try:
        body = await request.json()
        path = body["path"]
        if not isinstance(path, str):
            raise TypeError
    except Exception:
        return refused("expected {\"path\": text}", 400)
    opened = app.state.media.add(path)
    if opened is None:
        return refused("Not a readable file: " + path, 404)
    return JSONResponse({"path": opened})


@app.get("/media")
def media(request: Request, path: str = ""):
    opened = app.state.media.find(path)
    if opened is None:
        return refused("this file was not opened")
    return media_files.stream(opened, request.headers.get("range"))


@app.get("/settings/ai")
def read_ai_settings(request: Request):
    return JSONResponse(settings_store.read_ai(reveal=request.query_params.get("reveal") == "1"))


@app.post("/settings/ai")
async def write_ai_settings(request: Request):
    try:
        body = await request.json()
        settings_store.write_ai(body)
    except (ValueError, TypeError) as e:
        return refused(str(e), 400)
    except OSError as e:
        return refused(f"Cannot save the settings: {e}", 500)
    return JSONResponse(settings_store.read_ai(reveal=False))


@app.get("/{name:path}")
def asset(name: str, request: Request):
    """Files of the built interface. Hashed assets never change; anything else is checked anew."""
    if not own_host(request):
        return refused("unknown host", 421)
    root = DIST.resolve()
    target = (DIST / name).resolve()
    if root not in target.parents or not target.is_file():
        # The interface routes itself: unknown paths get the index page.
        return index_response(request)
    immutable = name.startswith("assets/")
    cache = "public, max-age=31536000, immutable" if immutable else "no-cache"
    return FileResponse(target, headers={"Cache-Control": cache})
