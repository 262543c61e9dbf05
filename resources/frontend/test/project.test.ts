import { describe, expect, it } from "vitest";
import { addRecent, parseProject, serialiseProject, type Project } from "../src/project";

const project: Project = {
  mediaPath: "/p/talk.mp3",
  transcript: {
    words: [
      { word: "hello", start: 0, end: 0.5, confidence: 0.9 },
      { word: "there", start: 0.6, end: 1, confidence: 0.8, speaker: "S0" },
    ],
    segments: [],
    language: "en",
  },
  edit: { deleted: [1], speakerNames: { S0: "Ada" } },
  model: "base",
  language: "en",
};

describe("autosave", () => {
  it("reads back what it wrote", () => {
    const back = parseProject(serialiseProject(project, 1234));
    expect(back).toEqual({ ...project, savedAt: 1234 });
  });

  it("reads back its caption settings, the SRT speaker names included", () => {
    const captions = { format: "srt" as const, wordsPerLine: 6, followCut: false, srtNames: true, style: { font_name: "Sans", font_size: 40, font_color: "#ffffff", bold: true } };
    const back = parseProject(serialiseProject({ ...project, captions })) as Project;
    expect(back.captions).toEqual(captions);
  });

  it("drops struck-out indices that no word has", () => {
    const text = serialiseProject({ ...project, edit: { deleted: [1, 1, 5, -2], speakerNames: {} } });
    const back = parseProject(text) as Project;
    expect(back.edit.deleted).toEqual([1]);
  });

  it.each([
    ["", "not readable"],
    ["[]", "not a Murmelix project"],
    ['{"format":"murmelix-project","version":9,"mediaPath":"/x"}', "version 9"],
    ['{"format":"murmelix-project","version":1}', "names no media"],
    ['{"format":"murmelix-project","version":1,"mediaPath":"/x","transcript":{"words":[{"word":1}],"segments":[],"language":"en"}}', "damaged"],
  ])("refuses %s", (text, reason) => {
    const back = parseProject(text);
    expect(typeof back).toBe("string");
    expect(back as string).toContain(reason);
  });

  it("keeps a project without transcript", () => {
    const back = parseProject(serialiseProject({ ...project, transcript: null, edit: { deleted: [0], speakerNames: {} } })) as Project;
    expect(back.transcript).toBeNull();
    expect(back.edit.deleted).toEqual([]);
  });

  it("keeps recent files newest first, once, up to a limit", () => {
    expect(addRecent(["/a", "/b", "/c"], "/b")).toEqual(["/b", "/a", "/c"]);
    expect(addRecent(["/a", "/b"], "/c", 2)).toEqual(["/c", "/a"]);
  });
});
