// The editor rows' driver, added by the runner to the built interface's index page (never part
// of the shipped interface). It clicks "Restore it" as soon as the offer appears, then measures
// through the interface as a user works it: the restored words painted, scrolling, and undo.
import { key, pause, paintedAt, report, scrollFrameMs, undoToDiskMs } from '/editor/measure.js';

const clicked = new Promise((resolve, reject) => {
  const look = () => {
    const restore = document.getElementById('restore');
    if (!restore) return;
    watcher.disconnect();
    restore.click();
    resolve(performance.now());
  };
  const watcher = new MutationObserver(look);
  watcher.observe(document.documentElement, { childList: true, subtree: true });
  setTimeout(() => reject('no offer to restore the autosave within 30 s; the page showed: ' + document.body.innerText.slice(0, 500)), 30000);
});

function failure() {
  const error = document.querySelector('#messages .error');
  return error ? 'the editor showed an error: ' + error.textContent : null;
}

report(async () => {
  const result = {};
  result.clicked_ms = await clicked;
  const transcript = () => document.getElementById('transcript');
  result.open_ms = await paintedAt(() => {
    if (failure()) throw failure();
    const view = transcript();
    return document.body.dataset.screen === 'editor' && view && !view.hidden && view.querySelector('.row .word');
  });
  await pause(500);
  const view = transcript();
  result.frame_ms = await scrollFrameMs(view);
  await pause(300);
  view.scrollTop = 0;
  await pause(300);
  const spans = [...view.querySelectorAll('.row span.word')];
  result.undo_ms = await undoToDiskMs(
    (k) => {
      const span = view.querySelector(`span.word[data-i="${k}"]`);
      span.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
      span.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true, button: 0 }));
      key(view, { key: 'Delete' });
    },
    () => key(view, { key: 'z', ctrlKey: true }),
    (n) => Number(spans[2 + n].dataset.i),
  );
  if (failure()) throw failure();
  return result;
});
