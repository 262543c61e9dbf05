import { describe, expect, it } from "vitest";
import { userText } from "../src/ui/notify";

describe("messages", () => {
  it.each([
    ["Python script failed: The recording has no sound", "The recording has no sound"],
    ["Transcription failed (exit exit status: 1)\nno model", "Transcription failed (exit status: 1)\nno model"],
    ["Transcription failed (exit signal: 9 (SIGKILL))\n", "Transcription failed (signal: 9 (SIGKILL))\n"],
    ["install failed (exit status: 1)", "install failed (exit status: 1)"],
  ])("%j reads %j", (raw, shown) => expect(userText(raw)).toBe(shown));

  it("says plainly that a file without streams holds no audio or video", () => {
    const text = userText("Python script failed: ffmpeg: Output file #0 does not contain any stream");
    expect(text.startsWith("The file holds no audio or video")).toBe(true);
  });
});
