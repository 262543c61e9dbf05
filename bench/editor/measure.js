// What the editor page's driver and the plain page measure, the same way on both: when words
// are painted, the frame time of scrolling, and the time from an undo to its autosave on disk
// (the runner watches the file and answers when its content changed). Loaded by both pages
// from the development address, which the runner serves.

export const SCROLL_STEP = 1000;
const SCROLL_FRAMES = 150;
const UNDOS = 5;

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The undo's press time on the wall clock the watcher reads. The page's performance clock counts
// whole milliseconds (and from an origin the watcher does not know to the microsecond), which
// blurred a figure of about one millisecond by as much. Date.now() counts whole milliseconds of
// that wall clock, so the instant it moves on is that millisecond to within microseconds: wait
// for it and press then.
function tick() {
  const last = Date.now();
  let now;
  while ((now = Date.now()) === last);
  return now;
}

/** The time since the page's navigation began at which the frame that first drew what `shown`
 * looks for was done: the end of the first rendering update that began with it on the page. It
 * is looked for as each frame begins: what a task puts on the page after a frame's update (one
 * that ran before the timer below) is drawn by the next frame, not that one. What the page does
 * after that frame is not counted: the words are on their way to the screen then. */
export function paintedAt(shown, limitMs = 60000) {
  return new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject('the words were not painted within ' + limitMs / 1000 + ' s'), limitMs);
    const each = () => {
      let there;
      try {
        there = !!shown();
      } catch (e) {
        clearTimeout(limit);
        return reject(e);
      }
      // A task queued in the frame's callbacks runs once that frame's rendering is done.
      setTimeout(() => {
        if (!there) return requestAnimationFrame(each);
        clearTimeout(limit);
        resolve(performance.now());
      }, 0);
    };
    requestAnimationFrame(each);
  });
}

/** Scrolls `scroller` down by SCROLL_STEP px in each frame; answers the mean frame time (ms). */
export async function scrollFrameMs(scroller) {
  const frames = Math.min(SCROLL_FRAMES, Math.floor((scroller.scrollHeight - scroller.clientHeight) / SCROLL_STEP) - 1);
  if (frames < 20) throw 'only ' + frames + ' frames of scrolling: the words are too few';
  scroller.scrollTop = 0;
  let began = await frame();
  for (let n = 0; n < frames; n++) {
    scroller.scrollTop += SCROLL_STEP;
    const at = await frame();
    if (n === 0) began = at; // the first step's frame may still hold the jump back to the top
  }
  const end = await frame();
  return (end - began) / frames;
}

async function runner(path) {
  const answer = await fetch(path, { cache: 'no-store' });
  if (!answer.ok) throw path + ': ' + answer.status + ' ' + (await answer.text());
  return answer.json();
}

/** The median time (ms) from an undo to the autosave file on disk without the struck word.
 * `strike(k)` strikes out word k, `undo()` presses the undo key; `word(n)` names the n-th word
 * to strike. */
export async function undoToDiskMs(strike, undo, word) {
  const times = [];
  let { seq } = await runner('/autosave/seq');
  for (let n = 0; n < UNDOS; n++) {
    const k = word(n);
    strike(k);
    ({ seq } = await runner(`/autosave/wait?after=${seq}&has=${k}`));
    // Nothing else in flight: a user does not undo within the same instant.
    await pause(300);
    const pressed = tick();
    undo();
    const done = await runner(`/autosave/wait?after=${seq}&lacks=${k}`);
    times.push(done.at_ms - pressed);
    seq = done.seq;
    await pause(100);
  }
  return times.sort((a, b) => a - b)[times.length >> 1];
}

export function key(target, init) {
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
}

export async function report(measure) {
  let result;
  try {
    result = await measure();
  } catch (e) {
    result = { failure: String(e) };
  }
  await fetch('/results', { method: 'POST', body: JSON.stringify(result) });
}
