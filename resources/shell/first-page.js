// The page the window shows while the backend starts: the setup progress, and when the backend
// cannot start, the error with the end of backend.log and a way to try again. Once the backend
// answers, the window goes to the interface it serves.
'use strict';

(function () {
  const api = window.murmelix;
  const $ = (id) => document.getElementById(id);
  let leaving = false;
  let failed = false;

  function show(text) { $('progress').textContent = text; }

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

  // The backend's state as the health report tells it.
  async function check() {
    if (leaving || failed) return;
    let report;
    try { report = await api.invoke('check_backend_health'); } catch (e) { return; }
    if (report.components && report.components.backend) return goToInterface();
    if (report.ok === false) return fail(report.setup_error || 'The backend did not start.');
    const setupError = report.components && report.components.setup_error;
    if (!report.setup_done && setupError) return fail(setupError);
  }

  async function retry() {
    $('retry').disabled = true;
    $('failure').hidden = true;
    $('status').textContent = 'Starting Murmelix…';
    show('Starting the backend…');
    failed = false;
    try {
      await api.invoke('start_backend');
      await goToInterface();
    } catch (e) {
      await fail(String(e));
    } finally {
      $('retry').disabled = false;
    }
  }

  async function start() {
    if (!api) return;
    $('retry').addEventListener('click', retry);
    await api.listen('setup-progress', (e) => show(e.payload.message || e.payload.phase || ''));
    await api.listen('setup-done', () => { show('Ready, starting the backend…'); check(); });
    await api.listen('setup-error', (e) => fail(e.payload.error || 'Setup failed.'));
    await check();
    setInterval(check, 1000);
  }

  start();
})();
