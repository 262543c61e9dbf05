// Messages to the user: every failure stays visible until dismissed; notes fade.

import { errorText } from "../api";
import { button, h } from "../dom";

let area: HTMLElement | null = null;

function region(): HTMLElement {
  if (!area) {
    area = h("div", { id: "messages", role: "status", "aria-live": "polite" });
    document.body.append(area);
  }
  return area;
}

export function showError(what: string, error: unknown): void {
  const text = errorText(error);
  const item = h("div", { class: "message error", role: "alert" }, h("strong", {}, what), h("pre", {}, text));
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
