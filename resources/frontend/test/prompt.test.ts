import { expect, it } from "vitest";
import { transcriptForPrompt } from "../src/ui/ai";

it("gives the kept words as timed lines", () => {
  const words = ["a", "b", "c", "d"].map((word, i) => ({ word, start: i * 20, end: i * 20 + 10, confidence: 1 }));
  expect(transcriptForPrompt(words, [1], 30)).toBe("[0:00.0] a c\n[1:00.0] d");
  expect(transcriptForPrompt(words, [], 30, 10)).toBe("[0:00.0] a\n[…]");
});
