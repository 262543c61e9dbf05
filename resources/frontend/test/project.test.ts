import { describe, expect, it } from "vitest";
import {
  addRecent,
  folderItems,
  isTranscriptFileOf,
  loadTranscript,
  parseProject,
  parseTranscript,
  projectFilePath,
  serialiseProject,
  serialiseTranscript,
  transcriptFilePath,
  type Project,
} from "../src/project";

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

  it("reads a version 1 autosave as the earlier program wrote it", () => {
    const text =
      '{"format":"murmelix-project","version":1,"savedAt":99,"mediaPath":"/p/talk.mp3","model":"base","language":"en",' +
      '"transcript":{"words":[{"word":"hello","start":0,"end":0.5,"confidence":0.9},{"word":"there","start":0.6,"end":1,"confidence":0.8,"speaker":"S0"}],"segments":[],"language":"en"},' +
      '"deleted":[1],"speakerNames":{"S0":"Ada"}}';
    expect(parseProject(text)).toEqual({ ...project, savedAt: 99 });
  });

  it("writes version 2 with the transcript by reference and reads it back with its file", async () => {
    const ref = { path: "/P/talk.mp3-00000000.transcript-ab12.json", id: "ab12", words: 2 };
    const text = serialiseProject(project, 1234, ref);
    const value = JSON.parse(text);
    expect(value.version).toBe(2);
    expect(value.transcript).toBeUndefined();
    expect(value.transcriptFile).toEqual(ref);
    const parsed = parseProject(text) as Project;
    expect(parsed.transcript).toBeNull();
    expect(parsed.transcriptFile).toEqual(ref);
    expect(parsed.edit).toEqual(project.edit);
    const files = new Map([[ref.path, serialiseTranscript(project.transcript!, "ab12")]]);
    const fs = { exists: async (p: string) => files.has(p), readText: async (p: string) => files.get(p)! };
    expect(await loadTranscript(parsed, fs)).toEqual({ ...project, savedAt: 1234, transcriptFile: ref });
  });

  it("says why a named transcript file could not be read", async () => {
    const ref = { path: "/P/talk.mp3-00000000.transcript-ab12.json", id: "ab12", words: 2 };
    const text = serialiseProject(project, 1234, ref);
    const fs = { exists: async () => true, readText: () => Promise.reject("permission denied") };
    expect(await loadTranscript(parseProject(text) as Project, fs)).toBe("The autosave's transcript could not be read: permission denied");
  });

  it.each([
    ["no path", { id: "a", words: 1 }],
    ["no id", { path: "/t.json", words: 1 }],
    ["a count that is no count", { path: "/t.json", id: "a", words: -1 }],
    ["not an object", "/t.json"],
  ])("refuses a transcript reference with %s", (_, transcriptFile) => {
    const text = JSON.stringify({ format: "murmelix-project", version: 2, mediaPath: "/x", transcriptFile });
    expect(parseProject(text)).toBe("The autosave's transcript is damaged.");
  });

  it("refuses a transcript file that is not the one named", () => {
    const ref = { path: "/t.json", id: "ab12", words: 2 };
    expect(parseTranscript(serialiseTranscript(project.transcript!, "ab12"), ref)).toEqual(project.transcript);
    expect(parseTranscript(serialiseTranscript(project.transcript!, "cd34"), ref)).toBe("The autosave's transcript is damaged: /t.json holds another transcript.");
    expect(parseTranscript(serialiseTranscript(project.transcript!, "ab12"), { ...ref, words: 3 })).toContain("holds another transcript");
    expect(parseTranscript("{}", ref)).toBe("The autosave's transcript is damaged.");
    expect(parseTranscript('{"format":"murmelix-transcript"', ref)).toBe("The autosave's transcript is damaged.");
  });

  it("names transcript files after their project file, and the folder does not list them", () => {
    const file = projectFilePath("/P", "/p/talk.mp3");
    const transcript = transcriptFilePath(file, "0a1b");
    expect(transcript).toBe(file.replace(/\.murmelix$/, ".transcript-0a1b.json"));
    const name = transcript.slice(3);
    expect(isTranscriptFileOf(file, name)).toBe(true);
    expect(isTranscriptFileOf(file, `.${name}.0123abcd.part`)).toBe(true);
    expect(isTranscriptFileOf(file, `.${name}.part`)).toBe(false);
    expect(isTranscriptFileOf(projectFilePath("/P", "/q/talk.mp3"), name)).toBe(false);
    expect(isTranscriptFileOf(file, file.slice(3))).toBe(false);
    const items = folderItems("/P", [{ name: file.slice(3), isFile: true }, { name, isFile: true }, { name: `.${name}.0123abcd.part`, isFile: true }]);
    expect(items.map((i) => i.kind)).toEqual(["project"]);
  });

  it("keeps recent files newest first, once, up to a limit", () => {
    expect(addRecent(["/a", "/b", "/c"], "/b")).toEqual(["/b", "/a", "/c"]);
    expect(addRecent(["/a", "/b"], "/c", 2)).toEqual(["/c", "/a"]);
  });
});
