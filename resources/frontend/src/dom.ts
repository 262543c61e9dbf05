// A few helpers for building the interface from plain DOM nodes.

import { releaseMessages } from "./ui/notify";

type Child = Node | string | null | undefined | false;
type Attrs = Record<string, string | number | boolean | EventListener | undefined | null>;

export function h<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Attrs = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on") && typeof value === "function") el.addEventListener(key.slice(2), value as EventListener);
    else if (key === "class") el.className = String(value);
    else if (value === true) el.setAttribute(key, "");
    else el.setAttribute(key, String(value));
  }
  append(el, ...children);
  return el;
}

export function append(el: Element, ...children: Child[]): void {
  for (const c of children) if (c !== null && c !== undefined && c !== false) el.append(c);
}

export function clear(el: Element, ...children: Child[]): void {
  el.textContent = "";
  append(el, ...children);
}

export function button(label: string, onclick: () => void, attrs: Attrs = {}): HTMLButtonElement {
  return h("button", { type: "button", ...attrs, onclick: () => onclick() }, label);
}

export function select(options: Array<[string, string]>, value: string, attrs: Attrs = {}): HTMLSelectElement {
  const el = h("select", attrs);
  for (const [v, label] of options) el.append(h("option", { value: v }, label));
  el.value = value;
  return el;
}

/** The panels modal() opened; one closed or taken off the page since drops out when asked. */
const panels: HTMLDialogElement[] = [];

/** The open modal panels, oldest first. Every key press asks, before an undo's autosave can
 * leave: they are kept rather than looked for among the page's elements, which cost a cold
 * press about 0.04 ms. */
export function openPanels(): HTMLDialogElement[] {
  for (let i = panels.length - 1; i >= 0; i--) if (!panels[i].open || !panels[i].isConnected) panels.splice(i, 1);
  return panels.slice();
}

/** A modal panel; answers when it is closed. */
export function modal(title: string, body: Node, actions: HTMLElement[], id?: string): { close: () => void; el: HTMLDialogElement } {
  const dialog = h("dialog", { class: "panel", id, "aria-label": title });
  const close = () => {
    dialog.close();
    releaseMessages(dialog);
    dialog.remove();
  };
  dialog.append(
    h("header", {}, h("h2", {}, title), button("✕", close, { class: "icon", "aria-label": "Close", title: "Close" })),
    h("div", { class: "panel-body" }, body),
    h("footer", {}, ...actions),
  );
  dialog.addEventListener("cancel", (e) => {
    e.preventDefault();
    close();
  });
  document.body.append(dialog);
  dialog.showModal();
  panels.push(dialog);
  // Messages shown before the panel opened stay reachable above it.
  const messages = document.getElementById("messages");
  if (messages) dialog.append(messages);
  return { close, el: dialog };
}

export function field(label: string, input: HTMLElement, hint?: string): HTMLElement {
  return h("label", { class: "field" }, h("span", {}, label), input, hint ? h("small", {}, hint) : null);
}
