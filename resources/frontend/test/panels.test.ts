// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { modal, openPanels } from "../src/dom";
import { showError } from "../src/ui/notify";

const messages = () => document.getElementById("messages");

describe("modal panels and the messages above them", () => {
  afterEach(() => {
    for (const panel of openPanels()) panel.remove();
    messages()?.remove();
  });

  it("finds the open panels, oldest first, and no closed or foreign dialog", () => {
    expect(openPanels()).toEqual([]);
    const first = modal("First", document.createElement("p"), []);
    const second = modal("Second", document.createElement("p"), []);
    // A dialog that is not the page's panel, and one that is not open.
    const nested = document.createElement("dialog");
    nested.setAttribute("open", "");
    first.el.append(nested);
    document.body.append(document.createElement("dialog"));
    expect(openPanels()).toEqual([first.el, second.el]);
    second.close();
    expect(openPanels()).toEqual([first.el]);
  });

  it("forgets a panel closed or taken off the page other than by its own close", () => {
    const closed = modal("Closed", document.createElement("p"), []);
    const removed = modal("Removed", document.createElement("p"), []);
    const open = modal("Open", document.createElement("p"), []);
    closed.el.close();
    removed.el.remove();
    expect(openPanels()).toEqual([open.el]);
    // What a caller does with the answer does not change the next one.
    openPanels().pop();
    expect(openPanels()).toEqual([open.el]);
  });

  it("shows a message in the topmost open panel and moves it out as panels close", () => {
    const first = modal("First", document.createElement("p"), []);
    const second = modal("Second", document.createElement("p"), []);
    showError("The project could not be saved", "disk full");
    expect(messages()?.parentElement).toBe(second.el);
    second.close();
    expect(messages()?.parentElement).toBe(first.el);
    first.close();
    expect(messages()?.parentElement).toBe(document.body);
    expect(messages()?.textContent).toContain("disk full");
  });
});
