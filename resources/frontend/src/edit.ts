// The edit of a transcript: which words are struck out and what the speakers are called, with
// undo and redo, and what an export keeps of the media.

import type { KeepSegment, Word } from "./types";

export interface EditState {
  /** Indices of struck-out words, ascending, each once. */
  deleted: number[];
  /** Display names of speaker labels. */
  speakerNames: Record<string, string>;
}

export function emptyEdit(): EditState {
  return { deleted: [], speakerNames: {} };
}

function normalised(indices: Iterable<number>, count: number): number[] {
  const set = new Set<number>();
  for (const i of indices) if (Number.isInteger(i) && i >= 0 && i < count) set.add(i);
  return [...set].sort((a, b) => a - b);
}

/** Strikes out the words of `indices`, or restores them when all of them are struck out. */
export function toggleDeleted(state: EditState, indices: number[], count: number): EditState {
  const current = new Set(state.deleted);
  const chosen = normalised(indices, count);
  if (chosen.length === 0) return state;
  const allDeleted = chosen.every((i) => current.has(i));
  for (const i of chosen) {
    if (allDeleted) current.delete(i);
    else current.add(i);
  }
  return { ...state, deleted: normalised(current, count) };
}

export function renameSpeaker(state: EditState, label: string, name: string): EditState {
  const names = { ...state.speakerNames };
  const trimmed = name.trim();
  if (!trimmed || trimmed === label) delete names[label];
  else names[label] = trimmed;
  return { ...state, speakerNames: names };
}

/** Undo and redo over whole edit states. */
export class History {
  private past: EditState[] = [];
  private future: EditState[] = [];

  constructor(private current: EditState = emptyEdit(), private readonly limit = 500) {}

  get state(): EditState {
    return this.current;
  }

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }

  /** Records a new state; an unchanged state records nothing. */
  apply(next: EditState): boolean {
    if (sameEdit(next, this.current)) return false;
    this.past.push(this.current);
    if (this.past.length > this.limit) this.past.shift();
    this.current = next;
    this.future = [];
    return true;
  }

  undo(): boolean {
    return this.step(this.past, this.future);
  }

  redo(): boolean {
    return this.step(this.future, this.past);
  }

  private step(from: EditState[], to: EditState[]): boolean {
    const next = from.pop();
    if (!next) return false;
    to.push(this.current);
    this.current = next;
    return true;
  }

  reset(state: EditState): void {
    this.past = [];
    this.future = [];
    this.current = state;
  }
}

export function sameEdit(a: EditState, b: EditState): boolean {
  if (a.deleted.length !== b.deleted.length) return false;
  for (let i = 0; i < a.deleted.length; i++) if (a.deleted[i] !== b.deleted[i]) return false;
  const ka = Object.keys(a.speakerNames);
  const kb = Object.keys(b.speakerNames);
  return ka.length === kb.length && ka.every((k) => a.speakerNames[k] === b.speakerNames[k]);
}

/** Runs of consecutive struck-out words as [first, last] indices. */
export function deletedRuns(deleted: number[]): Array<[number, number]> {
  const runs: Array<[number, number]> = [];
  for (const i of deleted) {
    const last = runs[runs.length - 1];
    if (last && i === last[1] + 1) last[1] = i;
    else runs.push([i, i]);
  }
  return runs;
}

/** Time stretches removed by the edit: each run of struck-out words from its first word's
 * start to its last word's end, merged where they touch. */
export function removedStretches(words: Word[], deleted: number[]): KeepSegment[] {
  const stretches: KeepSegment[] = [];
  for (const [first, last] of deletedRuns(deleted)) {
    const start = Math.max(0, words[first].start);
    const end = Math.max(start, words[last].end);
    const previous = stretches[stretches.length - 1];
    if (previous && start <= previous[1]) previous[1] = Math.max(previous[1], end);
    else stretches.push([start, end]);
  }
  return stretches;
}

const MIN_KEEP = 0.01;

/** The stretches of the media, 0 to `duration`, that an export keeps: everything but the
 * removed stretches. Without a known duration the last word's end stands for it. */
export function keepSegments(words: Word[], deleted: number[], duration?: number): KeepSegment[] {
  const lastEnd = words.reduce((m, w) => Math.max(m, w.end), 0);
  const total = duration !== undefined && Number.isFinite(duration) && duration > 0 ? duration : lastEnd;
  const keep: KeepSegment[] = [];
  let from = 0;
  for (const [start, end] of removedStretches(words, deleted)) {
    if (start - from >= MIN_KEEP) keep.push([round(from), round(Math.min(start, total))]);
    from = Math.max(from, end);
  }
  if (total - from >= MIN_KEEP) keep.push([round(from), round(total)]);
  return keep.filter(([a, b]) => b - a >= MIN_KEEP);
}

function round(t: number): number {
  return Math.round(t * 1000) / 1000;
}

/** Length in seconds of what the stretches keep. */
export function keptLength(keep: KeepSegment[]): number {
  return keep.reduce((sum, [a, b]) => sum + (b - a), 0);
}

/** Where a time of the input lands in the cut: the removed time before it is taken off; a time
 * inside a removed stretch lands at the cut's seam. */
export function cutTime(t: number, removed: KeepSegment[]): number {
  let shift = 0;
  for (const [start, end] of removed) {
    if (t >= end) shift += end - start;
    else if (t > start) return start - shift;
    else break;
  }
  return t - shift;
}

/** The words with their times on the cut's timeline, for captions of the exported cut. */
export function wordsOnCut(words: Word[], deleted: number[]): Word[] {
  const removed = removedStretches(words, deleted);
  if (removed.length === 0) return words;
  return words.map((w) => ({
    ...w,
    start: round(cutTime(w.start, removed)),
    end: round(cutTime(w.end, removed)),
  }));
}

/** The words with speaker labels replaced by their given names. */
export function namedSpeakers(words: Word[], names: Record<string, string>): Word[] {
  if (Object.keys(names).length === 0) return words;
  return words.map((w) => (w.speaker !== undefined && names[w.speaker] ? { ...w, speaker: names[w.speaker] } : w));
}

/** The words with "Name: " before the first kept word of each speaker's turn, for caption
 * formats that carry no speaker field (SRT); struck-out words neither start nor break a turn. */
export function speakerPrefixed(words: Word[], deleted: Iterable<number>): Word[] {
  const struck = new Set(deleted);
  let previous: string | undefined;
  return words.map((w, i) => {
    if (struck.has(i)) return w;
    const starts = w.speaker !== undefined && w.speaker !== previous;
    previous = w.speaker;
    return starts ? { ...w, word: `${w.speaker}: ${w.word}` } : w;
  });
}

/** When playback at `t` is inside a removed stretch, the time to jump to; else null. */
export function skipTarget(t: number, removed: KeepSegment[]): number | null {
  for (const [start, end] of removed) {
    if (t >= start && t < end - 0.02) return end;
    if (t < start) break;
  }
  return null;
}

/** Index of the word being spoken at `t` (the last word that starts at or before it), or -1. */
export function wordAt(words: Word[], t: number): number {
  let low = 0;
  let high = words.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (words[mid].start <= t) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  if (found >= 0 && t > words[found].end + 0.5) return -1;
  return found;
}

/** Paragraphs for display: a new one at a change of speaker, after a pause, or when long. */
export function paragraphs(words: Word[], pause = 1.5, maxWords = 80): Array<[number, number]> {
  const rows: Array<[number, number]> = [];
  let first = 0;
  for (let i = 1; i <= words.length; i++) {
    const breakHere =
      i === words.length ||
      words[i].speaker !== words[i - 1].speaker ||
      words[i].start - words[i - 1].end > pause ||
      i - first >= maxWords;
    if (breakHere) {
      rows.push([first, i - 1]);
      first = i;
    }
  }
  return words.length === 0 ? [] : rows;
}

/** The kept words as plain text: a paragraph per turn of a speaker, headed by the time it
 * starts and the speaker's name. */
export function plainTranscript(words: Array<{ word: string; start: number; speaker?: string }>): string {
  const out: string[] = [];
  let line: string[] = [];
  let speaker: string | undefined;
  const flush = () => {
    if (line.length) out[out.length - 1] += line.join(" ");
    line = [];
  };
  for (const w of words) {
    const text = w.word.trim();
    if (!text) continue;
    if (out.length === 0 || w.speaker !== speaker) {
      flush();
      speaker = w.speaker;
      out.push(`[${formatClock(w.start)}] ${speaker !== undefined ? speaker + ": " : ""}`);
    }
    line.push(text);
  }
  flush();
  return out.length ? out.join("\n\n") + "\n" : "";
}

/** 3725.4 -> "01:02:05". */
function formatClock(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(t / 3600))}:${two(Math.floor((t % 3600) / 60))}:${two(t % 60)}`;
}
