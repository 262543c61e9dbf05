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

/** The open modal panels, oldest first. They are the body's children, so finding them costs no
 * walk through the page (which a key press would pay for every transcript word on screen). */
export function openPanels(): HTMLDialogElement[] {
  const open: HTMLDialogElement[] = [];
  for (const child of document.body.children) if (child instanceof HTMLDialogElement && child.open) open.push(child);
  return open;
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
  // Messages shown before the panel opened stay reachable above it.
  const messages = document.getElementById("messages");
  if (messages) dialog.append(messages);
  return { close, el: dialog };
}

export function field(label: string, input: HTMLElement, hint?: string): HTMLElement {
  return h("label", { class: "field" }, h("span", {}, label), input, hint ? h("small", {}, hint) : null);
}
