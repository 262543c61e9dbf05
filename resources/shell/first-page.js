// The page the window shows while the backend starts: the setup progress, and when the backend
// cannot start, the error with the end of backend.log and a way to try again. A start with a
// ready runtime sends the window to the backend by itself; after a first-run setup or a retry
// from here, this page goes there once the backend answers. The window also shows this page when
// its web process ended again and again ("?stopped=<why>"); its retry goes back to the page that
// was shown.
'use strict';

(function () {
  const api = window.murmelix;
  const $ = (id) => document.getElementById(id);
  let leaving = false;
  let failed = false;
  let goWhenUp = false;

  function show(text) { $('progress').textContent = text; }

  // The window has no frame: this title bar moves, minimises and closes it.
  function windowControls() {
    const op = (name) => api.invoke('plugin:window|' + name).catch((e) => show(String(e)));
    let pressed = null;
    $('drag').addEventListener('mousedown', (e) => {
      if (e.button === 0) pressed = { x: e.screenX, y: e.screenY };
    });
    window.addEventListener('mouseup', () => { pressed = null; });
    $('drag').addEventListener('mousemove', (e) => {
      // The move starts once the pointer moves, so a double click still reaches the page.
      if (!pressed || !(e.buttons & 1) || Math.hypot(e.screenX - pressed.x, e.screenY - pressed.y) < 3) return;
      pressed = null;
      op('start_dragging');
    });
    $('drag').addEventListener('dblclick', () => op('internal_toggle_maximize'));
    $('win-minimize').addEventListener('click', () => op('minimize'));
    $('win-close').addEventListener('click', () => op('close'));
  }

  async function fail(message) {
    failed = true;
    $('status').textContent = 'Murmelix could not start';
    $('error').textContent = message;
    $('failure').hidden = false;
    try {
      const log = await api.invoke('get_backend_log');
      $('log-path').textContent = log.path;
      $('log-tail').textContent = log.tail;
    } catch (e) {
      $('log-tail').textContent = String(e);
    }
  }

  async function goToInterface() {
    if (leaving) return;
    leaving = true;
    const url = await api.invoke('get_backend_url');
    window.location.href = url + '/';
  }

  // The setup status is cheap to ask for; the health report (a request to the backend) is asked
  // for once setup has ended.
  async function check() {
    if (leaving || failed) return;
    let status, report;
    try { status = await api.invoke('get_setup_status'); } catch (e) { return; }
    if (!status.done) {
      if (status.error) fail(status.error);
      return;
    }
    try { report = await api.invoke('check_backend_health'); } catch (e) { return; }
    if (report.components && report.components.backend) return goWhenUp ? goToInterface() : undefined;
    if (report.ok === false) return fail(report.setup_error || 'The backend did not start.');
  }

  async function retry() {
    $('retry').disabled = true;
    $('failure').hidden = true;
    $('status').textContent = 'Starting Murmelix…';
    show('Starting the backend…');
    failed = false;
    goWhenUp = true;
    try {
      await api.invoke('start_backend');
      await goToInterface();
    } catch (e) {
      await fail(String(e));
    } finally {
      $('retry').disabled = false;
    }
  }

  const stoppedTexts = {
    crashed: 'The web process that shows this window ended several times within a minute: it crashed or was killed.',
    memory: 'The web process that shows this window ended several times within a minute: it used more memory than allowed.',
  };

  function showStopped(why) {
    $('status').textContent = 'The window stopped working';
    $('error').textContent = stoppedTexts[why];
    $('log').hidden = true;
    $('failure').hidden = false;
    $('retry').addEventListener('click', () => {
      if (history.length > 1) history.back();
      else location.replace('/');
    });
  }

  async function start() {
    const stopped = new URLSearchParams(location.search).get('stopped');
    if (Object.prototype.hasOwnProperty.call(stoppedTexts, stopped)) return showStopped(stopped);
    if (!api) return;
    windowControls();
    $('retry').addEventListener('click', retry);
    await api.listen('setup-progress', (e) => show(e.payload.message || e.payload.phase || ''));
    await api.listen('setup-done', () => { goWhenUp = true; show('Ready, starting the backend…'); check(); });
    await api.listen('setup-error', (e) => fail(e.payload.error || 'Setup failed.'));
    await check();
    setInterval(check, 1000);
  }

  start();
})();
