import { describe, expect, it } from "vitest";
import { folderItems, parseProject, projectFilePath, serialiseProject, defaultCaptions, type Project } from "../src/project";
import { normalisePath, playerFailure } from "../src/format";
import { plainTranscript } from "../src/edit";

const project: Project = {
  mediaPath: "/p/talk.mp3",
  transcript: { words: [{ word: "hi", start: 0, end: 0.4, confidence: 1, speaker: "S0" }], segments: [], language: "en" },
  edit: { deleted: [], speakerNames: { S0: "Ada" } },
  captions: { ...defaultCaptions(), format: "vtt", wordsPerLine: 3, followCut: false },
};

describe("project files", () => {
  it("gives each recording its own file, also for one name in two folders", () => {
    const a = projectFilePath("/data/Projects", "/one/talk.mp3");
    const b = projectFilePath("/data/Projects/", "/two/talk.mp3");
    expect(a).toMatch(/^\/data\/Projects\/talk\.mp3-[0-9a-f]{8}\.murmelix$/);
    expect(b).toMatch(/^\/data\/Projects\/talk\.mp3-[0-9a-f]{8}\.murmelix$/);
    expect(a).not.toBe(b);
    expect(projectFilePath("/data/Projects", "/one/talk.mp3")).toBe(a);
  });

  it("keeps the caption settings", () => {
    const back = parseProject(serialiseProject(project)) as Project;
    expect(back.captions).toEqual(project.captions);
    const old = parseProject(serialiseProject({ ...project, captions: undefined })) as Project;
    expect(old.captions).toBeUndefined();
  });

  it("lists projects and recordings of the folder, not other files", () => {
    const items = folderItems("/P", [
      { name: "talk.mp3-0123abcd.murmelix", isFile: true },
      { name: "talk.mp3", isFile: true },
      { name: "notes.txt", isFile: true },
      { name: "clips", isDirectory: true },
      { name: "a.murmelix", isFile: true },
      { name: "film.MKV", isFile: true },
    ]);
    expect(items).toEqual([
      { kind: "recording", path: "/P/film.MKV", label: "film.MKV" },
      { kind: "project", path: "/P/talk.mp3-0123abcd.murmelix", label: "talk.mp3" },
      { kind: "recording", path: "/P/talk.mp3", label: "talk.mp3" },
    ]);
  });
});

describe("paths", () => {
  it.each([
    ["/a/./b.mp3", "/a/b.mp3"],
    ["/a//b/../c.mp3", "/a/c.mp3"],
    ["/Projects/./demo-audio.mp3", "/Projects/demo-audio.mp3"],
    ["/../x", "/x"],
  ])("%s is %s", (path, normal) => expect(normalisePath(path)).toBe(normal));
});

describe("plain transcript", () => {
  it("heads each turn with its speaker and time", () => {
    const text = plainTranscript([
      { word: "Hello", start: 0.2, speaker: "Ada" },
      { word: "there.", start: 0.6, speaker: "Ada" },
      { word: "Hi", start: 65, speaker: "Bob" },
      { word: "back", start: 3700, speaker: "Ada" },
    ]);
    expect(text).toBe("[00:00:00] Ada: Hello there.\n\n[00:01:05] Bob: Hi\n\n[01:01:40] Ada: back\n");
  });

  it("has no name without speakers and nothing without words", () => {
    expect(plainTranscript([{ word: "one", start: 1 }, { word: "two", start: 2 }])).toBe("[00:00:01] one two\n");
    expect(plainTranscript([])).toBe("");
  });
});

describe("player failures", () => {
  it("names the missing decoder and what still works", () => {
    const text = playerFailure({ code: 4, message: "" });
    expect(text).toContain("gstreamer1.0-libav");
    expect(text).toContain("Transcription and export still work");
  });
});
