"""The local backend service: the health probe the desktop program waits for, and the start page
it shows in its window once the backend is up."""

from fastapi import FastAPI
from fastapi.responses import HTMLResponse, JSONResponse

app = FastAPI(title="Murmelix backend")


@app.get("/health")
def health():
    return JSONResponse({"status": "ok"})


START_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Murmelix</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 46rem; color: #222; }
  h1 { font-weight: 600; }
  table { border-collapse: collapse; width: 100%; margin: 1rem 0; }
  td, th { text-align: left; padding: .3rem .6rem; border-bottom: 1px solid #ddd; }
  .ok { color: #176b2c; } .bad { color: #a11; } .wait { color: #8a6d00; }
  #error { color: #a11; white-space: pre-wrap; }
  button { padding: .4rem 1rem; }
</style>
</head>
<body>
<h1>Murmelix</h1>
<p id="summary" class="wait">Checking the backend&hellip;</p>
<p id="error"></p>
<table>
  <thead><tr><th>Part</th><th>State</th></tr></thead>
  <tbody id="components"></tbody>
</table>
<h2>Setup</h2>
<p id="setup" class="wait">&hellip;</p>
<h2>Optional features</h2>
<table><tbody id="features"></tbody></table>
<p>Version <span id="version">unknown</span></p>
<button id="refresh">Check again</button>
<script>
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };

  function row(name, state, cls) {
    var tr = document.createElement("tr");
    var a = document.createElement("td"); a.textContent = name;
    var b = document.createElement("td"); b.textContent = state; b.className = cls;
    tr.appendChild(a); tr.appendChild(b);
    return tr;
  }
  function yesNo(v) { return v ? ["yes", "ok"] : ["no", "bad"]; }
  function fail(what, err) {
    $("error").textContent += what + ": " + String(err && err.message ? err.message : err) + "\\n";
  }

  function showHealth(report) {
    var c = report.components || {};
    var rows = [["Backend", c.backend], ["Python interpreter", c.python_bin],
                ["Python packages", c.python_deps], ["Interface files", c.frontend]];
    var body = $("components"); body.textContent = "";
    rows.forEach(function (r) { var s = yesNo(r[1]); body.appendChild(row(r[0], s[0], s[1])); });
    var features = $("features"); features.textContent = "";
    Object.keys(c.ml_features || {}).forEach(function (name) {
      var f = c.ml_features[name];
      var text = f.installing ? "installing" : (f.installed ? "installed" : "not installed");
      features.appendChild(row(name, text, f.installed ? "ok" : (f.installing ? "wait" : "")));
    });
    $("version").textContent = c.version || "unknown";
    var summary = $("summary");
    if (report.ok && c.backend) { summary.textContent = "The backend is running."; summary.className = "ok"; }
    else if (!report.ok) {
      summary.textContent = "The backend is not answering" + (report.setup_error ? ": " + report.setup_error : ".");
      summary.className = "bad";
    } else { summary.textContent = "Setting up\\u2026 " + (c.setup_phase || ""); summary.className = "wait"; }
  }

  function showSetup(status) {
    var p = $("setup");
    if (status.done) { p.textContent = "Setup is complete."; p.className = "ok"; }
    else if (status.error) { p.textContent = "Setup failed: " + status.error; p.className = "bad"; }
    else { p.textContent = "Setup is still running."; p.className = "wait"; }
  }

  function check() {
    $("error").textContent = "";
    if (!window.murmelix || !window.murmelix.invoke) {
      $("summary").textContent = "This page is meant to be shown inside the Murmelix window.";
      $("summary").className = "bad";
      return Promise.resolve();
    }
    var health = window.murmelix.invoke("check_backend_health").then(showHealth, function (e) { fail("Health check", e); });
    var setup = window.murmelix.invoke("get_setup_status").then(showSetup, function (e) { fail("Setup status", e); });
    return Promise.all([health, setup]);
  }

  $("refresh").addEventListener("click", check);
  check();
})();
</script>
</body>
</html>
"""


@app.get("/", response_class=HTMLResponse)
def start_page():
    return HTMLResponse(START_PAGE)
