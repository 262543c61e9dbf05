import { describe, expect, it } from "vitest";
import {
  History, cutTime, deletedRuns, emptyEdit, keepSegments, keptLength, namedSpeakers, paragraphs,
  removedStretches, renameSpeaker, skipTarget, speakerPrefixed, toggleDeleted, wordAt, wordsOnCut,
} from "../src/edit";
import type { Word } from "../src/types";

// Five words with pauses between them: 0-1, 1.5-2, 2.5-3.5, 4-4.5, 5-6.
const words: Word[] = [
  [0, 1], [1.5, 2], [2.5, 3.5], [4, 4.5], [5, 6],
].map(([start, end], i) => ({ word: `w${i}`, start, end, confidence: 1 }));

describe("keep segments", () => {
  it.each([
    { deleted: [], duration: 7, keep: [[0, 7]] },
    { deleted: [1], duration: 7, keep: [[0, 1.5], [2, 7]] },
    { deleted: [1, 3], duration: 7, keep: [[0, 1.5], [2, 4], [4.5, 7]] },
    // A run of words goes with the pauses inside it.
    { deleted: [1, 2], duration: 7, keep: [[0, 1.5], [3.5, 7]] },
    { deleted: [0], duration: 7, keep: [[1, 7]] },
    { deleted: [4], duration: 6, keep: [[0, 5]] },
    { deleted: [0, 1, 2, 3, 4], duration: 6, keep: [] },
    // Without a known duration the last word's end closes the media.
    { deleted: [2], duration: undefined, keep: [[0, 2.5], [3.5, 6]] },
  ])("deleting $deleted keeps $keep", ({ deleted, duration, keep }) => {
    expect(keepSegments(words, deleted, duration)).toEqual(keep);
  });

  it("makes the cut shorter by exactly the deleted words", () => {
    const keep = keepSegments(words, [1, 3], 7);
    expect(keptLength(keep)).toBeCloseTo(7 - 0.5 - 0.5, 6);
  });

  it("merges removed stretches whose word times overlap", () => {
    const overlapping: Word[] = [
      { word: "a", start: 0, end: 2, confidence: 1 },
      { word: "b", start: 2.1, end: 2.2, confidence: 1 },
      { word: "c", start: 1.9, end: 3, confidence: 1 },
    ];
    expect(removedStretches(overlapping, [0, 2])).toEqual([[0, 3]]);
    expect(keepSegments(overlapping, [0, 2], 4)).toEqual([[3, 4]]);
  });

  it("groups runs", () => {
    expect(deletedRuns([1, 2, 3, 7, 9, 10])).toEqual([[1, 3], [7, 7], [9, 10]]);
  });
});

describe("edit and history", () => {
  it("toggles: strikes out, then restores a selection that is all struck out", () => {
    let s = toggleDeleted(emptyEdit(), [3, 1, 1, 99, -1], 5);
    expect(s.deleted).toEqual([1, 3]);
    s = toggleDeleted(s, [1, 2], 5);
    expect(s.deleted).toEqual([1, 2, 3]);
    s = toggleDeleted(s, [1, 2], 5);
    expect(s.deleted).toEqual([3]);
  });

  it("undoes and redoes, and a new edit drops the redo", () => {
    const h = new History();
    h.apply(toggleDeleted(h.state, [0], 5));
    h.apply(toggleDeleted(h.state, [4], 5));
    expect(h.state.deleted).toEqual([0, 4]);
    expect(h.undo()).toBe(true);
    expect(h.state.deleted).toEqual([0]);
    expect(h.redo()).toBe(true);
    expect(h.state.deleted).toEqual([0, 4]);
    h.undo();
    h.apply(renameSpeaker(h.state, "SPEAKER_00", "Ada"));
    expect(h.canRedo).toBe(false);
    expect(h.state).toEqual({ deleted: [0], speakerNames: { SPEAKER_00: "Ada" } });
    h.undo();
    h.undo();
    expect(h.state).toEqual(emptyEdit());
    expect(h.undo()).toBe(false);
  });

  it("records nothing for an unchanged state and keeps at most its limit", () => {
    const h = new History(emptyEdit(), 3);
    expect(h.apply(emptyEdit())).toBe(false);
    for (let i = 0; i < 5; i++) h.apply(toggleDeleted(h.state, [i], 5));
    let undone = 0;
    while (h.undo()) undone++;
    expect(undone).toBe(3);
    expect(h.state.deleted).toEqual([0, 1]);
  });

  it("renames speakers, and a blank name or the label itself removes the name", () => {
    let s = renameSpeaker(emptyEdit(), "S1", "  Ada ");
    expect(s.speakerNames).toEqual({ S1: "Ada" });
    s = renameSpeaker(s, "S1", "   ");
    expect(s.speakerNames).toEqual({});
    expect(renameSpeaker(emptyEdit(), "S1", "S1").speakerNames).toEqual({});
  });
});

describe("captions of the cut", () => {
  it.each([
    [0.5, 0.5],
    [1.5, 1.5],
    [1.75, 1.5],
    [2, 1.5],
    [3, 2.5],
    [4.25, 3.5],
    [6, 5],
  ])("time %f of the recording is %f in the cut without words 1 and 3", (t, cut) => {
    expect(cutTime(t, removedStretches(words, [1, 3]))).toBeCloseTo(cut, 6);
  });

  it("moves the kept words onto the cut's timeline", () => {
    const moved = wordsOnCut(words, [1]);
    expect(moved.map((w) => [w.start, w.end])).toEqual([[0, 1], [1.5, 1.5], [2, 3], [3.5, 4], [4.5, 5.5]]);
    expect(wordsOnCut(words, [])).toBe(words);
  });

  it("uses the given speaker names", () => {
    const labelled = words.map((w, i) => ({ ...w, speaker: i < 2 ? "S0" : "S1" }));
    expect(namedSpeakers(labelled, { S0: "Ada" }).map((w) => w.speaker)).toEqual(["Ada", "Ada", "S1", "S1", "S1"]);
  });
});

describe("playback", () => {
  it.each([
    [-1, -1], [0, 0], [0.9, 0], [1.2, 0], [1.5, 1], [3.9, 2], [5.5, 4], [7, -1],
  ])("at %f the word %i is spoken", (t, index) => {
    expect(wordAt(words, t)).toBe(index);
  });

  it("jumps over removed stretches", () => {
    const removed = removedStretches(words, [1, 2]);
    expect(skipTarget(1.6, removed)).toBe(3.5);
    expect(skipTarget(1.4, removed)).toBeNull();
    expect(skipTarget(3.5, removed)).toBeNull();
  });

  it("breaks paragraphs at speakers, pauses and length", () => {
    const labelled = words.map((w, i) => ({ ...w, speaker: i < 3 ? "A" : "B" }));
    expect(paragraphs(labelled)).toEqual([[0, 2], [3, 4]]);
    expect(paragraphs(words, 0.4)).toEqual([[0, 0], [1, 1], [2, 2], [3, 3], [4, 4]]);
    expect(paragraphs(words, 10, 2)).toEqual([[0, 1], [2, 3], [4, 4]]);
    expect(paragraphs([])).toEqual([]);
  });
});

describe("speakerPrefixed", () => {
  const spoken = (speakers: Array<string | undefined>): Word[] =>
    speakers.map((speaker, i) => ({ word: `w${i}`, start: i, end: i + 0.5, confidence: 1, speaker }));
  const cases: Array<{ name: string; speakers: Array<string | undefined>; deleted: number[]; expected: string[] }> = [
    { name: "a name at each turn", speakers: ["Ada", "Ada", "Bob", "Ada"], deleted: [], expected: ["Ada: w0", "w1", "Bob: w2", "Ada: w3"] },
    { name: "a struck first word passes the name on", speakers: ["Ada", "Ada", "Bob"], deleted: [0], expected: ["w0", "Ada: w1", "Bob: w2"] },
    { name: "a struck turn does not break the one around it", speakers: ["Ada", "Bob", "Ada"], deleted: [1], expected: ["Ada: w0", "w1", "w2"] },
    { name: "no speakers, no names", speakers: [undefined, undefined], deleted: [], expected: ["w0", "w1"] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(speakerPrefixed(spoken(c.speakers), c.deleted).map((w) => w.word)).toEqual(c.expected);
    });
  }
});
