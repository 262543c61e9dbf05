"""What makes this backend the desktop program's own and keeps it to the program's window.

The program hands three values to the service it starts, in its environment only:
MURMELIX_BACKEND_SECRET, with which /health answers a challenge (HMAC-SHA256), so the program can
tell its own child from another program on the port; MURMELIX_WINDOW_KEY, which the program puts
into its window as an HttpOnly, SameSite=Strict cookie for the backend's origin, and without which
no request is served; and MURMELIX_BACKEND_PORT, whose IPv6 loopback twin the service holds too,
so that no one else can answer http://localhost:<port>/ there.

Without the values (the service not started by the program) nothing but /health is served."""

import errno
import hashlib
import hmac
import os
import socket
import threading

SECRET_ENV = "MURMELIX_BACKEND_SECRET"
WINDOW_ENV = "MURMELIX_WINDOW_KEY"
PORT_ENV = "MURMELIX_BACKEND_PORT"
COOKIE = "murmelix-window"

# Taken out of the environment, so that no process the service starts inherits them.
_secret = os.environ.pop(SECRET_ENV, "").encode()
_window_key = os.environ.pop(WINDOW_ENV, "").encode()
_port = os.environ.pop(PORT_ENV, "")


def proof(challenge):
    """The answer to a health challenge, or None when the service has no secret."""
    if not _secret or not challenge:
        return None
    return hmac.new(_secret, challenge.encode("utf-8", "replace"), hashlib.sha256).hexdigest()


def window_allowed(cookie_value):
    """Whether a request's cookie is the program window's key."""
    if not _window_key or not cookie_value:
        return False
    return hmac.compare_digest(cookie_value.encode("utf-8", "replace"), _window_key)


def hold_ipv6_loopback(app):
    """Listens on [::1]:<port> as well and serves `app` there on a thread of its own. A port that
    another program already holds there is an error; a machine without IPv6 loopback has nothing
    to hold."""
    if not _port.isdigit():
        return
    sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("::1", int(_port)))
        sock.listen(128)
    except OSError as e:
        sock.close()
        if e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            return
        raise RuntimeError(f"port {_port} is held by another program on [::1]: {e}") from e
    import uvicorn

    server = uvicorn.Server(uvicorn.Config(app, lifespan="off", log_level="warning"))
    threading.Thread(target=server.run, kwargs={"sockets": [sock]}, daemon=True).start()
