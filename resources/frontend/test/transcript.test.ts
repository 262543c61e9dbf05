// @vitest-environment happy-dom
import { describe, expect, it, onTestFinished } from "vitest";
import { TranscriptView } from "../src/ui/transcript";
import type { Word } from "../src/types";

// happy-dom lays nothing out, so the view's box and each row's height are given here.
const rowHeight = 100;
const viewHeight = 300;

function makeWords(rows: number, perRow = 5): Word[] {
  const words: Word[] = [];
  for (let r = 0; r < rows; r++) {
    for (let k = 0; k < perRow; k++) {
      const i = r * perRow + k;
      words.push({ word: `w${i}`, start: i, end: i + 0.5, confidence: 1, speaker: `S${r % 2}` });
    }
  }
  return words;
}

function makeView(words: Word[]): TranscriptView {
  const proto = HTMLElement.prototype;
  const original = Object.getOwnPropertyDescriptor(proto, "offsetHeight")!;
  const observer = window.ResizeObserver;
  // Without layout there is nothing to observe: rows are measured once, when they are added.
  (window as { ResizeObserver?: unknown }).ResizeObserver = undefined;
  Object.defineProperty(proto, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("row") ? rowHeight : 0;
    },
  });
  onTestFinished(() => {
    Object.defineProperty(proto, "offsetHeight", original);
    window.ResizeObserver = observer;
  });
  const view = new TranscriptView({ seek: () => {}, renameSpeaker: () => {} });
  let top = 0;
  Object.defineProperty(view.el, "clientHeight", { get: () => viewHeight });
  Object.defineProperty(view.el, "clientWidth", { get: () => 800 });
  Object.defineProperty(view.el, "scrollTop", { get: () => top, set: (v: number) => (top = v) });
  document.body.append(view.el);
  view.setWords(words);
  view.setEdit([], {});
  return view;
}

function scrollTo(view: TranscriptView, top: number): void {
  view.el.scrollTop = top;
  view.el.dispatchEvent(new Event("scroll"));
}

function rowNodes(view: TranscriptView): Map<number, Element> {
  return new Map(Array.from(view.el.querySelectorAll(".row"), (n) => [Number((n as HTMLElement).dataset.index), n]));
}

function selected(view: TranscriptView): number[] {
  return Array.from(view.el.querySelectorAll<HTMLElement>("span.word.selected"), (s) => Number(s.dataset.i));
}


describe("TranscriptView", () => {
  it("makes no rows while it is not displayed, and makes them when asked once it shows", () => {
    const view = makeView([]);
    // Undisplayed (in a hidden screen), a box has no client rects and every row would measure 0.
    const shown = view.el.getClientRects.bind(view.el);
    view.el.getClientRects = () => [] as unknown as DOMRectList;
    view.setWords(makeWords(100));
    expect(rowNodes(view).size).toBe(0);
    view.el.getClientRects = shown;
    view.refresh();
    expect(rowNodes(view).has(0)).toBe(true);
    expect(rowNodes(view).size).toBeLessThan(20);
  });

  it("keeps the row nodes that stay in view across a scroll", () => {
    const view = makeView(makeWords(100));
    const before = rowNodes(view);
    expect(before.has(0)).toBe(true);
    scrollTo(view, 250);
    const after = rowNodes(view);
    const kept = [...after.keys()].filter((r) => before.has(r));
    expect(kept.length).toBeGreaterThan(0);
    for (const r of kept) expect(after.get(r)).toBe(before.get(r));
    // A far scroll brings new rows and drops the old ones.
    scrollTo(view, 50 * rowHeight);
    const far = rowNodes(view);
    expect(Math.min(...far.keys())).toBeGreaterThan(Math.max(...before.keys()));
    for (const [, node] of before) expect(node.isConnected).toBe(false);
  });

  it("keeps the rows across an edit and updates what the edit changes", () => {
    const view = makeView(makeWords(100));
    const before = rowNodes(view);
    view.setEdit([1, 6], { S1: "Ada" });
    expect(rowNodes(view)).toEqual(before);
    const struck = Array.from(view.el.querySelectorAll<HTMLElement>("span.word.deleted"), (s) => Number(s.dataset.i));
    expect(struck).toEqual([1, 6]);
    const speakers = Array.from(view.el.querySelectorAll<HTMLElement>("button.speaker"), (b) => b.textContent);
    expect(speakers.slice(0, 2)).toEqual(["S0", "Ada"]);
    view.setEdit([6], {});
    expect(Array.from(view.el.querySelectorAll("span.word.deleted"), (s) => (s as HTMLElement).dataset.i)).toEqual(["6"]);
    expect(view.el.querySelectorAll("button.speaker")[1].textContent).toBe("S1");
  });

  it("paints an edit that keeps the speaker names on the rows whose words it changes", () => {
    const view = makeView(makeWords(100));
    const names = { S1: "Ada" };
    view.setEdit([], names);
    const struck = () => Array.from(view.el.querySelectorAll<HTMLElement>("span.word.deleted"), (s) => Number(s.dataset.i));
    const label = (i: number) => view.el.querySelector(`span.word[data-i="${i}"]`)!.getAttribute("aria-label");
    view.setEdit([2, 7, 12], names);
    expect(struck()).toEqual([2, 7, 12]);
    // An undo of the strikes in two rows, then more in one.
    view.setEdit([7], names);
    expect(struck()).toEqual([7]);
    expect(label(2)).toBeNull();
    view.setEdit([7, 8, 9], names);
    expect(struck()).toEqual([7, 8, 9]);
    expect(label(8)).toBe("w8 (struck out)");
    // A row that comes into view later is painted with the edit as it stands.
    scrollTo(view, 50 * rowHeight);
    const far = Number(view.el.querySelector<HTMLElement>("span.word")!.dataset.i);
    expect(far).toBeGreaterThan(100);
    view.setEdit([7, 8, 9, far], names);
    expect(struck()).toEqual([far]);
    scrollTo(view, 0);
    expect(struck()).toEqual([7, 8, 9]);
  });

  it.each([
    ["nothing selected", () => {}, []],
    ["a range", (v: TranscriptView) => v.select(3, 7), [3, 4, 5, 6, 7]],
    ["a range given backwards", (v: TranscriptView) => v.select(7, 3), [3, 4, 5, 6, 7]],
    ["a changed range", (v: TranscriptView) => (v.select(3, 7), v.select(5, 12)), [5, 6, 7, 8, 9, 10, 11, 12]],
    ["a cleared range", (v: TranscriptView) => (v.select(3, 7), v.clearSelection()), []],
    ["a focus moved with extend", (v: TranscriptView) => (v.select(2, 2), v.moveFocus(2, true)), [2, 3, 4]],
  ])("paints %s", (_name, act, expected) => {
    const view = makeView(makeWords(100));
    act(view);
    expect(selected(view)).toEqual(expected);
    expect(view.selection()).toEqual(expected);
  });

  it("paints the selection on rows that scroll into view", () => {
    const view = makeView(makeWords(100));
    const shown = () => view.el.querySelectorAll("span.word").length;
    view.select(0, 499);
    expect(selected(view).length).toBe(shown());
    scrollTo(view, 40 * rowHeight);
    expect(view.el.querySelector('span.word[data-i="0"]')).toBeNull();
    expect(selected(view).length).toBe(shown());
    view.select(0, 9);
    expect(selected(view)).toEqual([]);
    scrollTo(view, 0);
    expect(selected(view)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    view.clearSelection();
    scrollTo(view, 40 * rowHeight);
    scrollTo(view, 0);
    expect(selected(view)).toEqual([]);
  });

  it("leaves the words' classes alone on a scroll frame", async () => {
    const view = makeView(makeWords(100));
    view.select(3, 7);
    const changed: Node[] = [];
    const observer = new MutationObserver((records) => changed.push(...records.map((r) => r.target)));
    observer.observe(view.el, { subtree: true, attributes: true, attributeFilter: ["class"] });
    scrollTo(view, 150);
    scrollTo(view, 250);
    await new Promise((r) => setTimeout(r, 0));
    observer.disconnect();
    expect(changed).toEqual([]);
  });

  it("makes a word's tooltip when the pointer comes to it", () => {
    const view = makeView(makeWords(100));
    const span = view.el.querySelector<HTMLElement>('span.word[data-i="2"]')!;
    expect(span.title).toBe("");
    span.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    expect(span.title).toBe("0:02.0–0:02.5");
    expect(view.el.querySelector<HTMLElement>('span.word[data-i="3"]')!.title).toBe("");
  });
});
