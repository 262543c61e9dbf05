// Messages to the user: every failure stays visible until dismissed; notes fade.

import { errorText } from "../api";
import { button, h, openPanels } from "../dom";

let area: HTMLElement | null = null;

/** The message area, inside the topmost open modal panel when there is one: a modal panel
 * makes the rest of the page inert and covers it, so messages must live in it to be seen and
 * dismissed. */
function region(): HTMLElement {
  if (!area) area = h("div", { id: "messages", role: "status", "aria-live": "polite" });
  const panels = openPanels();
  const host = panels.length ? panels[panels.length - 1] : document.body;
  if (area.parentElement !== host) host.append(area);
  return area;
}

/** Called by a panel that closes: its messages move out before it goes. */
export function releaseMessages(panel: Element): void {
  if (area && panel.contains(area)) {
    const others = openPanels().filter((d) => d !== panel);
    (others.length ? others[others.length - 1] : document.body).append(area);
  }
}

/** The program's error text as the user reads it: the scripts' messages are written for the
 * user, so the runner's prefix goes; ffmpeg's words for a file without streams are said plainly. */
export function userText(error: unknown): string {
  // The program's texts put a status text after "exit"; shown once it reads as it should.
  let text = errorText(error).replace(/^Python script failed: /, "").replace(/\(exit (exit status|signal): /g, "($1: ");
  if (/Output file #0 does not contain any stream|does not contain any stream/.test(text))
    text = "The file holds no audio or video: choose a recording with sound or picture.\n\n" + text;
  return text;
}

/** Asks the editor to show the optional features (the panel lives above this module). */
export const OPEN_FEATURES = "murmelix:open-features";

const MISSING_WHISPER = /faster-whisper is not installed/;

export function showError(what: string, error: unknown): void {
  let text = userText(error);
  const missingWhisper = MISSING_WHISPER.test(text);
  if (missingWhisper) text = `This needs the optional feature “AI transcription & diarization”, which is not installed yet.\n\n${text}`;
  const item = h("div", { class: "message error", role: "alert" }, h("strong", {}, what), h("pre", {}, text));
  if (missingWhisper)
    item.append(button("Install it…", () => {
      item.remove();
      window.dispatchEvent(new Event(OPEN_FEATURES));
    }, { class: "small primary" }));
  item.append(button("Dismiss", () => item.remove(), { class: "small" }));
  region().append(item);
}

export function showNote(text: string): void {
  const item = h("div", { class: "message note" }, text);
  region().append(item);
  setTimeout(() => item.remove(), 6000);
}

/** Runs `work`; a failure is shown under `what` and answered as undefined. */
export async function attempt<T>(what: string, work: () => Promise<T>): Promise<T | undefined> {
  try {
    return await work();
  } catch (e) {
    showError(what, e);
    return undefined;
  }
}
