#!/usr/bin/env python3
"""Sends one prompt to a language-model provider, and lists the models of an Ollama server.

The API key comes only from the environment variable AI_API_KEY and goes only into the
request's authentication header; it is never printed.
"""

import json
import os
import socket
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import script_support as s  # noqa: E402
from common.script_support import ScriptError  # noqa: E402

KEY_VARIABLE = "AI_API_KEY"
COMPLETE_TIMEOUT = 300
LIST_TIMEOUT = 15
ANTHROPIC_VERSION = "2023-06-01"
ANTHROPIC_MAX_TOKENS = 4096

PROVIDERS = {
    # name: (default base address, default model)
    "openai": ("https://api.openai.com/v1", "gpt-4o-mini"),
    "anthropic": ("https://api.anthropic.com", "claude-3-5-haiku-latest"),
    "ollama": ("http://localhost:11434", None),
}


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    # A redirect would carry the key's header to wherever the answer points.
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        raise ScriptError(f"{req.full_url} answered with a redirect ({code}) to {newurl}; "
                          "give the final address instead")


_opener = urllib.request.build_opener(_NoRedirect)


def _redacted(text, key):
    if not key:
        return text
    for piece in [key] + key.split():
        if len(piece) >= 4:
            text = text.replace(piece, "[key]")
    return text


def api_key():
    """The key from the environment, or None; one that cannot go into a header is refused."""
    key = os.environ.get(KEY_VARIABLE) or None
    if key is not None and (not key.isascii() or any(ord(c) < 0x20 or ord(c) == 0x7F for c in key)):
        raise ScriptError("The API key holds a line break or another character that cannot be sent "
                          "in a request header; enter the key again without it")
    return key


def _guarded(run):
    """`run` whose unforeseen failures end as a message with the key taken out, not as a
    traceback that could show it."""
    def guarded(*values):
        try:
            return run(*values)
        except ScriptError as e:
            raise ScriptError(_redacted(str(e), os.environ.get(KEY_VARIABLE))) from None
        except Exception as e:  # noqa: BLE001 - any library failure, told without its traceback
            text = _redacted(f"{type(e).__name__}: {e}", os.environ.get(KEY_VARIABLE))
            raise ScriptError(f"The AI request failed: {text}") from None
    return guarded


def _address(base, path):
    parsed = urllib.parse.urlsplit(base)
    if parsed.scheme not in ("http", "https") or not parsed.netloc:
        raise ScriptError(f"Not an http or https address: '{base}'")
    return base.rstrip("/") + path


def request_json(url, body=None, headers=(), timeout=COMPLETE_TIMEOUT, key=None):
    """The JSON answer of a GET (body None) or a JSON POST; failures as readable messages."""
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, method="GET" if body is None else "POST")
    request.add_header("Accept", "application/json")
    if data is not None:
        request.add_header("Content-Type", "application/json")
    for name, value in headers:
        request.add_header(name, value)
    try:
        with _opener.open(request, timeout=timeout) as answer:
            raw = answer.read()
    except urllib.error.HTTPError as e:
        detail = e.read(2000).decode("utf-8", "replace").strip()
        try:
            found = json.loads(detail)
            error = found.get("error") if isinstance(found, dict) else None
            detail = (error.get("message") if isinstance(error, dict) else error) or detail
        except ValueError:
            pass
        message = f"{url} answered HTTP {e.code} {e.reason}" + (f": {detail}" if detail else "")
        raise ScriptError(message) from None
    except (socket.timeout, TimeoutError):
        raise ScriptError(f"{url} did not answer within {timeout} s") from None
    except urllib.error.URLError as e:
        reason = e.reason
        if isinstance(reason, (socket.timeout, TimeoutError)):
            raise ScriptError(f"{url} did not answer within {timeout} s") from None
        raise ScriptError(f"Cannot reach {url}: {getattr(reason, 'strerror', None) or reason}") from None
    except OSError as e:
        raise ScriptError(f"Cannot reach {url}: {e.strerror or e}") from None
    try:
        return json.loads(raw)
    except ValueError:
        raise ScriptError(f"{url} answered with something that is not JSON") from None


def _messages(prompt, system):
    return ([{"role": "system", "content": system}] if system is not None else []) + \
        [{"role": "user", "content": prompt}]


def _pick(answer, *path):
    for step in path:
        try:
            answer = answer[step]
        except (KeyError, IndexError, TypeError):
            return None
    return answer


def complete_openai(base, model, prompt, system, temperature, key):
    headers = [("Authorization", f"Bearer {key}")] if key else []
    answer = request_json(_address(base, "/chat/completions"),
                          {"model": model, "messages": _messages(prompt, system), "temperature": temperature},
                          headers, key=key)
    text = _pick(answer, "choices", 0, "message", "content")
    if not isinstance(text, str):
        raise ScriptError("The provider's answer holds no completion text")
    return text


def complete_anthropic(base, model, prompt, system, temperature, key):
    headers = [("anthropic-version", ANTHROPIC_VERSION)] + ([("x-api-key", key)] if key else [])
    body = {"model": model, "max_tokens": ANTHROPIC_MAX_TOKENS, "temperature": temperature,
            "messages": [{"role": "user", "content": prompt}]}
    if system is not None:
        body["system"] = system
    answer = request_json(_address(base, "/v1/messages"), body, headers, key=key)
    blocks = _pick(answer, "content")
    if not isinstance(blocks, list):
        raise ScriptError("The provider's answer holds no completion text")
    return "".join(b["text"] for b in blocks if isinstance(b, dict) and isinstance(b.get("text"), str))


def complete_ollama(base, model, prompt, system, temperature, key):
    if model is None:
        raise ScriptError("Ollama needs a model name")
    headers = [("Authorization", f"Bearer {key}")] if key else []
    answer = request_json(_address(base, "/api/chat"),
                          {"model": model, "messages": _messages(prompt, system), "stream": False,
                           "options": {"temperature": temperature}}, headers, key=key)
    text = _pick(answer, "message", "content")
    if not isinstance(text, str):
        raise ScriptError("Ollama's answer holds no completion text")
    return text


COMPLETERS = {"openai": complete_openai, "anthropic": complete_anthropic, "ollama": complete_ollama}


def complete(prompt, provider, model, base_url, system_prompt, temperature):
    name = provider.strip().lower()
    if name not in PROVIDERS:
        raise ScriptError(f"Unknown AI provider '{provider}'; known: {', '.join(PROVIDERS)}")
    default_base, default_model = PROVIDERS[name]
    model = s.optional(model) or default_model
    base = s.optional(base_url) or default_base
    key = api_key()
    text = COMPLETERS[name](base, model, prompt, s.optional(system_prompt),
                            s.number(temperature, "temperature"), key)
    return {"response": text}


def list_ollama_models(base_url):
    answer = request_json(_address(base_url, "/api/tags"), timeout=LIST_TIMEOUT)
    models = _pick(answer, "models")
    if not isinstance(models, list):
        raise ScriptError("The Ollama server's answer holds no model list")
    return {"models": [m["name"] for m in models if isinstance(m, dict) and isinstance(m.get("name"), str)]}


COMMANDS = [
    s.Command("complete", ["prompt", "provider", "model", "base_url", "system_prompt", "temperature"],
              _guarded(complete), "print {\"response\": the completion of prompt}"),
    s.Command("list_ollama_models", ["base_url"], _guarded(list_ollama_models),
              "print {\"models\": [names]} of the Ollama server at base_url"),
]

EPILOG = f"""\
providers: openai (also any OpenAI-compatible server: base_url up to and including /v1, default
{PROVIDERS['openai'][0]}), anthropic (default {PROVIDERS['anthropic'][0]}), ollama (default
{PROVIDERS['ollama'][0]}; it needs a model). model, base_url and system_prompt may be null.
The key is read from {KEY_VARIABLE} only. Redirects are refused; completions wait at most
{COMPLETE_TIMEOUT} s, the model list {LIST_TIMEOUT} s."""

if __name__ == "__main__":
    sys.exit(s.main("ai_provider.py", "Complete a prompt with a language model; list Ollama's models.",
                    COMMANDS, epilog=EPILOG))
