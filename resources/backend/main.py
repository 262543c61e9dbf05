"""The local backend service: the health probe the desktop program waits for, the editor
interface built into ../frontend/dist, and the media of the files the interface has opened.

Every request but /health carries the program window's cookie (common/launch_guard.py), and is
served only under the backend's own loopback host names (a renamed host cannot reach it); /health
answers the program's challenge without giving anything away."""

import os
from pathlib import Path

from fastapi import FastAPI, Request
from fastapi.responses import FileResponse, HTMLResponse, JSONResponse, Response

from common import launch_guard
from common import media_files
from common import settings_store

# The resource directory as the program names it: a development one links its parts (this folder
# into the source tree, the interface from the build), so this file's own path may lie elsewhere.
RESOURCES = Path(os.environ.get("MURMELIX_RESOURCE_DIR") or Path(os.path.abspath(__file__)).parent.parent)
DIST = RESOURCES / "frontend" / "dist"

# No generated documentation: it would be served on the trusted origin and load public scripts.
app = FastAPI(title="Murmelix backend", docs_url=None, redoc_url=None, openapi_url=None)
app.state.media = media_files.OpenedFiles()


@app.on_event("startup")
def hold_ipv6_loopback():
    launch_guard.hold_ipv6_loopback(app)


@app.get("/health")
def health(challenge: str = ""):
    answer = {"status": "ok"}
    proof = launch_guard.proof(challenge)
    if proof:
        answer["proof"] = proof
    return JSONResponse(answer, headers={"Cache-Control": "no-store"})


def own_host(request: Request) -> bool:
    host = request.headers.get("host", "")
    name = host.rsplit(":", 1)[0] if not host.startswith("[") else host.split("]")[0] + "]"
    return name in ("127.0.0.1", "localhost", "[::1]")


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
    """The built index page, or None when the interface is not built."""
    try:
        return (DIST / "index.html").read_text(encoding="utf-8")
    except FileNotFoundError:
        return None


def index_response(request: Request) -> Response:
    if not own_host(request):
        return refused("unknown host", 421)
    text = index_html()
    headers = {"Cache-Control": "no-cache", "Referrer-Policy": "no-referrer"}
    if text is None:
        page = MISSING_PAGE.replace("{}", str(DIST / "index.html"))
        return HTMLResponse(page, status_code=503, headers=headers)
    return HTMLResponse(text, headers=headers)


@app.middleware("http")
async def require_window_cookie(request: Request, call_next):
    """Only the program's window is served: every request but the health probe carries its cookie."""
    if request.url.path != "/health":
        if not own_host(request):
            return refused("unknown host", 421)
        if not launch_guard.window_allowed(request.cookies.get(launch_guard.COOKIE, "")):
            return refused("this backend serves only the Murmelix window")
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
