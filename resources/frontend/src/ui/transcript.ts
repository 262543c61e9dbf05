// The transcript as words, rendered a window of paragraphs at a time so that tens of thousands
// of words stay fluid. Pressing on a word and dragging selects words (Shift+click extends);
// a plain click seeks the player to the word.

import { Virtualizer, elementScroll, measureElement, observeElementOffset, observeElementRect } from "@tanstack/virtual-core";
import { paragraphs } from "../edit";
import { formatTime } from "../format";
import { h } from "../dom";
import type { Word } from "../types";

export interface TranscriptCallbacks {
  seek(time: number): void;
  renameSpeaker(label: string): void;
}

export class TranscriptView {
  readonly el: HTMLElement;
  private readonly inner: HTMLElement;
  private words: Word[] = [];
  private rows: Array<[number, number]> = [];
  private rowOfWord: Int32Array = new Int32Array(0);
  private deleted = new Set<number>();
  private names: Record<string, string> = {};
  private anchor = -1;
  private focus = -1;
  private current = -1;
  private dragging = false;
  private moved = false;
  private readonly virtualizer: Virtualizer<HTMLElement, HTMLElement>;
  private readonly rendered = new Map<number, HTMLElement>();
  // The word range that carries the "selected" class: [first, last], empty when first > last.
  private painted: [number, number] = [-1, -2];
  // Rows are owed: a render came while the view was not displayed.
  private stale = false;

  constructor(private readonly callbacks: TranscriptCallbacks) {
    this.inner = h("div", { class: "transcript-inner" });
    this.el = h("div", { class: "transcript", id: "transcript", tabindex: 0, role: "listbox", "aria-multiselectable": "true", "aria-label": "Transcript" }, this.inner);
    this.virtualizer = new Virtualizer<HTMLElement, HTMLElement>({
      count: 0,
      getScrollElement: () => this.el,
      estimateSize: (i) => 40 + Math.ceil((this.rows[i][1] - this.rows[i][0] + 1) / 10) * 28,
      scrollToFn: elementScroll,
      observeElementRect,
      observeElementOffset,
      measureElement,
      overscan: 4,
      onChange: () => this.render(),
    });
    this.virtualizer._didMount();
    // Displayed again, the view renders what it owes (the virtualizer's range may be unchanged).
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => this.refresh()).observe(this.el);
    this.el.addEventListener("mousedown", (e) => this.onDown(e));
    this.el.addEventListener("mouseover", (e) => {
      this.showTimes(e.target);
      this.onOver(e);
    });
    document.addEventListener("mouseup", (e) => this.onUp(e));
  }

  setWords(words: Word[]): void {
    this.words = words;
    this.rows = paragraphs(words);
    this.rowOfWord = new Int32Array(words.length);
    this.rows.forEach(([a, b], r) => this.rowOfWord.fill(r, a, b + 1));
    this.anchor = this.focus = this.current = -1;
    this.painted = [-1, -2];
    this.rendered.clear();
    this.inner.textContent = "";
    this.virtualizer.setOptions({ ...this.virtualizer.options, count: this.rows.length });
    this.virtualizer.measure();
    this.virtualizer._willUpdate();
    this.render();
  }

  setEdit(deleted: number[], names: Record<string, string>): void {
    const before = this.deleted;
    this.deleted = new Set(deleted);
    const renamed = names !== this.names;
    this.names = names;
    // Rendered rows stay: only those whose struck-out words or speaker names change are painted
    // again (an undo repaints one row, not every row on screen).
    if (renamed) {
      for (const [row, node] of this.rendered) this.updateRow(row, node);
      return;
    }
    const rows = new Set<number>();
    for (const i of this.deleted) if (!before.has(i)) rows.add(this.rowOfWord[i]);
    for (const i of before) if (!this.deleted.has(i)) rows.add(this.rowOfWord[i]);
    for (const row of rows) {
      const node = this.rendered.get(row);
      if (node) this.updateRow(row, node);
    }
  }

  /** The selected word indices, ascending; empty when nothing is selected. */
  selection(): number[] {
    if (this.anchor < 0 || this.focus < 0) return [];
    const [a, b] = this.anchor <= this.focus ? [this.anchor, this.focus] : [this.focus, this.anchor];
    return Array.from({ length: b - a + 1 }, (_, k) => a + k);
  }

  select(first: number, last: number): void {
    this.anchor = first;
    this.focus = last;
    this.paintSelection();
  }

  clearSelection(): void {
    this.anchor = this.focus = -1;
    this.paintSelection();
  }

  /** Moves the selection's focus by `step` words; with `extend` the anchor stays. */
  moveFocus(step: number, extend: boolean): void {
    if (this.words.length === 0) return;
    const from = this.focus >= 0 ? this.focus : Math.max(this.current, 0);
    const to = Math.min(Math.max(from + step, 0), this.words.length - 1);
    if (!extend || this.anchor < 0) this.anchor = to;
    this.focus = to;
    this.scrollToWord(to);
    this.paintSelection();
  }

  /** Puts the selection's focus on word `index` (Home, End) and scrolls it into view. */
  moveTo(index: number, extend: boolean): void {
    this.moveFocus(index - (this.focus >= 0 ? this.focus : Math.max(this.current, 0)), extend);
  }

  /** Marks the word being played. */
  setCurrent(index: number, follow: boolean): void {
    if (index === this.current) return;
    this.wordEl(this.current)?.classList.remove("current");
    this.current = index;
    const el = this.wordEl(index);
    el?.classList.add("current");
    if (follow && index >= 0 && !this.isVisible(el)) this.scrollToWord(index);
  }

  scrollToWord(index: number): void {
    if (index < 0 || index >= this.words.length) return;
    const row = this.rowOfWord[index];
    // The first and last rows go to the very edge; rows measured on the way change the total
    // height, so the end is asked for again until it holds.
    if (row === this.rows.length - 1) this.scrollToEnd();
    else if (row === 0) this.el.scrollTop = 0;
    else this.virtualizer.scrollToIndex(row, { align: "center" });
  }

  private scrollToEnd(tries = 20): void {
    this.el.scrollTop = this.el.scrollHeight;
    requestAnimationFrame(() => {
      const atEnd = this.el.scrollTop + this.el.clientHeight >= this.el.scrollHeight - 2;
      if (!atEnd && tries > 0) this.scrollToEnd(tries - 1);
    });
  }

  private isVisible(el: HTMLElement | null): boolean {
    if (!el) return false;
    const box = el.getBoundingClientRect();
    const view = this.el.getBoundingClientRect();
    return box.top >= view.top && box.bottom <= view.bottom;
  }

  private wordEl(index: number): HTMLElement | null {
    if (index < 0) return null;
    return this.inner.querySelector<HTMLElement>(`span[data-i="${index}"]`);
  }

  /** Renders the rows owed while the view was not displayed, once it is. */
  refresh(): void {
    if (this.stale) this.render();
  }

  private render(): void {
    // Undisplayed, rows would measure as empty and all be made: they wait until the view shows.
    this.stale = this.el.getClientRects().length === 0;
    if (this.stale) return;
    const items = this.virtualizer.getVirtualItems();
    this.inner.style.height = `${this.virtualizer.getTotalSize()}px`;
    const keep = new Set(items.map((i) => i.index));
    for (const [index, node] of this.rendered) {
      if (!keep.has(index)) {
        node.remove();
        this.rendered.delete(index);
      }
    }
    for (const item of items) {
      let node = this.rendered.get(item.index);
      if (!node) {
        node = this.renderRow(item.index);
        this.rendered.set(item.index, node);
        this.inner.append(node);
        this.virtualizer.measureElement(node);
      }
      const transform = `translateY(${item.start}px)`;
      if (node.style.transform !== transform) node.style.transform = transform;
    }
  }

  private renderRow(row: number): HTMLElement {
    const [first, last] = this.rows[row];
    const speaker = this.words[first].speaker;
    const text = h("p", { class: "words" });
    const [a, b] = this.painted;
    for (let i = first; i <= last; i++) {
      const struck = this.deleted.has(i);
      const span = document.createElement("span");
      span.dataset.i = String(i);
      span.className = struck ? "word deleted" : "word";
      span.setAttribute("role", "option");
      span.setAttribute("aria-selected", i >= a && i <= b ? "true" : "false");
      if (struck) span.setAttribute("aria-label", `${this.words[i].word} (struck out)`);
      if (i === this.current) span.classList.add("current");
      if (i >= a && i <= b) span.classList.add("selected");
      span.textContent = this.words[i].word;
      text.append(span, " ");
    }
    const head = h(
      "div",
      { class: "row-head" },
      speaker !== undefined
        ? h("button", { type: "button", class: "speaker", title: "Rename this speaker", "data-speaker": speaker, onclick: () => this.callbacks.renameSpeaker(speaker) }, this.names[speaker] ?? speaker)
        : null,
      h("span", { class: "time" }, formatTime(this.words[first].start)),
    );
    return h("div", { class: "row", "data-index": row, role: "group", "aria-label": `${speaker !== undefined ? (this.names[speaker] ?? speaker) + ", " : ""}${formatTime(this.words[first].start)}` }, head, text);
  }

  private updateRow(row: number, node: HTMLElement): void {
    const [first] = this.rows[row];
    const speaker = this.words[first].speaker;
    const button = node.querySelector<HTMLElement>("button.speaker");
    if (speaker !== undefined && button) {
      const name = this.names[speaker] ?? speaker;
      if (button.textContent !== name) {
        button.textContent = name;
        node.setAttribute("aria-label", `${name}, ${formatTime(this.words[first].start)}`);
      }
    }
    for (const span of node.querySelectorAll<HTMLElement>("span.word")) {
      const i = Number(span.dataset.i);
      const struck = this.deleted.has(i);
      span.classList.toggle("deleted", struck);
      if (struck) span.setAttribute("aria-label", `${this.words[i].word} (struck out)`);
      else span.removeAttribute("aria-label");
    }
  }

  /** A word's times as its tooltip, made when the pointer comes to it. */
  private showTimes(target: EventTarget | null): void {
    const span = (target as HTMLElement | null)?.closest?.("span.word") as HTMLElement | null;
    if (!span || span.title) return;
    const w = this.words[Number(span.dataset.i)];
    span.title = `${formatTime(w.start)}–${formatTime(w.end)}`;
  }

  /** Repaints only the rendered rows whose words enter or leave the selection. */
  private paintSelection(): void {
    const [a, b] = this.anchor < 0 || this.focus < 0 ? [-1, -2] : this.anchor <= this.focus ? [this.anchor, this.focus] : [this.focus, this.anchor];
    const [pa, pb] = this.painted;
    if (a === pa && b === pb) return;
    this.painted = [a, b];
    for (const [row, node] of this.rendered) {
      const [first, last] = this.rows[row];
      const touched = (first <= b && last >= a) || (first <= pb && last >= pa);
      if (!touched) continue;
      for (const span of node.querySelectorAll<HTMLElement>("span.word")) {
        const i = Number(span.dataset.i);
        const on = i >= a && i <= b;
        if (on !== (i >= pa && i <= pb)) {
          span.classList.toggle("selected", on);
          span.setAttribute("aria-selected", on ? "true" : "false");
        }
      }
    }
  }

  private indexOf(target: EventTarget | null): number {
    const el = (target as HTMLElement | null)?.closest?.("span.word") as HTMLElement | null;
    return el ? Number(el.dataset.i) : -1;
  }

  private onDown(e: MouseEvent): void {
    if (e.button !== 0) return;
    const i = this.indexOf(e.target);
    if (i < 0) return;
    e.preventDefault();
    this.el.focus();
    this.dragging = true;
    this.moved = false;
    if (e.shiftKey && this.anchor >= 0) this.focus = i;
    else this.anchor = this.focus = i;
    this.moved = e.shiftKey;
    this.paintSelection();
  }

  private onOver(e: MouseEvent): void {
    if (!this.dragging) return;
    const i = this.indexOf(e.target);
    if (i < 0 || i === this.focus) return;
    this.focus = i;
    this.moved = true;
    this.paintSelection();
  }

  private onUp(e: MouseEvent): void {
    if (!this.dragging) return;
    this.dragging = false;
    const i = this.indexOf(e.target);
    if (!this.moved && i >= 0) this.callbacks.seek(this.words[i].start);
  }
}
