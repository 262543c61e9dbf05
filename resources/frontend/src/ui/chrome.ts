// The window's own title bar (the window is frameless) and the theme.

import { windowOps } from "../api";
import { button, h } from "../dom";
import { attempt } from "./notify";

export function titleBar(): { el: HTMLElement; setTitle(text: string): void } {
  const title = h("span", { class: "title" }, "Murmelix");
  const drag = h("div", { class: "drag", "data-drag-region": true }, h("span", { class: "logo", "aria-hidden": "true" }, "◖◗"), title);
  // The move starts once the pointer moves with the button held: a move grab taken on the
  // press would swallow the second click of a double click.
  let pressed: { x: number; y: number } | null = null;
  drag.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    pressed = { x: e.screenX, y: e.screenY };
  });
  window.addEventListener("mouseup", () => (pressed = null));
  drag.addEventListener("mousemove", (e) => {
    if (!pressed || !(e.buttons & 1) || Math.hypot(e.screenX - pressed.x, e.screenY - pressed.y) < 3) return;
    pressed = null;
    void attempt("The window could not be moved", windowOps.startDragging);
  });
  drag.addEventListener("dblclick", (e) => {
    if ((e.target as HTMLElement).closest("button")) return;
    pressed = null;
    void attempt("The window could not be maximised", windowOps.internalToggleMaximize);
  });
  const controls = h(
    "div",
    { class: "window-controls" },
    button("—", () => void attempt("The window could not be minimised", windowOps.minimize), { id: "win-minimize", "aria-label": "Minimise", title: "Minimise" }),
    button("▢", () => void attempt("The window could not be maximised", windowOps.toggleMaximize), { id: "win-maximize", "aria-label": "Maximise", title: "Maximise" }),
    button("✕", () => void attempt("The window could not be closed", windowOps.close), { id: "win-close", class: "close", "aria-label": "Close", title: "Close" }),
  );
  const el = h("header", { id: "titlebar" }, drag, controls);
  return {
    el,
    setTitle(text: string) {
      title.textContent = text ? `${text} — Murmelix` : "Murmelix";
      document.title = title.textContent;
    },
  };
}

const THEME_KEY = "murmelix.theme";

const desktopDark = window.matchMedia?.("(prefers-color-scheme: dark)");

/** "system" follows the desktop's preference, also when it changes; "light" and "dark" are fixed. */
export function applyTheme(choice = currentTheme()): void {
  const dark = choice === "dark" || (choice === "system" && !!desktopDark?.matches);
  document.documentElement.dataset.theme = choice;
  document.documentElement.dataset.mode = dark ? "dark" : "light";
}

desktopDark?.addEventListener?.("change", () => applyTheme());

export function setTheme(choice: string): void {
  localStorage.setItem(THEME_KEY, choice);
  applyTheme(choice);
}

export function currentTheme(): string {
  return localStorage.getItem(THEME_KEY) ?? "system";
}
