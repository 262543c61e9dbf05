// @vitest-environment happy-dom
// The session's saves against an in-memory stand-in for the program's autosave command and the
// file-system operations (the real ones are exercised by the editor window's end-to-end test).
// Each stand-in call answers a little later, as the command channel does, so saves overlap
// with further edits.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptionResult } from "../src/types";

const disk = new Map<string, string>();
const autosaves: string[] = [];
const errors: string[] = [];
const writes: string[] = [];
/** While set, the autosave command waits for it: a save held in flight. */
let gate: Promise<void> | null = null;

// The mock's hidden sibling for a replaced file, as the real one names it (without its random tag).
const tmpOf = (path: string) => path.replace(/([^/]*)$/, ".$1.0f.part");
const later = () => new Promise<void>((r) => setTimeout(r, 1));

vi.mock("../src/api", () => ({
  commands: {
    videoInfo: async () => ({ duration: 10 }),
    writeAutosave: async (data: string) => {
      // Whatever the autosave names is whole on disk before it is written.
      const ref = JSON.parse(data).transcriptFile;
      if (ref && !disk.has(ref.path)) throw `the autosave names ${ref.path}, which is not on disk`;
      if (gate) await gate;
      await later();
      autosaves.push(data);
    },
  },
  files: {
    writeText: async (path: string, data: string) => {
      await later();
      writes.push(path);
      const ref = /\.murmelix(\.0f\.part)?$/.test(path) ? JSON.parse(data).transcriptFile : undefined;
      if (ref && !disk.has(ref.path)) throw `the project file names ${ref.path}, which is not on disk`;
      disk.set(path, data);
    },
    rename: async (from: string, to: string) => {
      await later();
      if (!disk.has(from)) throw `no ${from}`;
      disk.set(to, disk.get(from)!);
      disk.delete(from);
    },
    // As the real one: whole beside the file, then renamed into place.
    async replaceText(path: string, data: string) {
      await this.writeText(tmpOf(path), data);
      await this.rename(tmpOf(path), path);
    },
    remove: async (path: string) => {
      if (!disk.delete(path)) throw `no ${path}`;
    },
    exists: async (path: string) => disk.has(path),
    readText: async (path: string) => {
      const text = disk.get(path);
      if (text === undefined) throw `no ${path}`;
      return text;
    },
    readDir: async (dir: string) =>
      [...disk.keys()].filter((p) => p.startsWith(dir + "/")).map((p) => ({ name: p.slice(dir.length + 1), isDirectory: false, isFile: true, isSymlink: false })),
  },
}));
vi.mock("../src/ui/notify", () => ({
  showError: (title: string, e: unknown) => errors.push(`${title}: ${String(e)}`),
}));

const { Session } = await import("../src/session");
const { parseProject, projectFilePath, serialiseProject } = await import("../src/project");

const MEDIA = "/media/talk.mp3";
const PROJECTS = "/data/Projects";
const PROJECT_FILE = projectFilePath(PROJECTS, MEDIA);

function transcript(count: number, tag = "w"): TranscriptionResult {
  const words = Array.from({ length: count }, (_, i) => ({ word: `${tag}${i}`, start: i, end: i + 0.5, confidence: 1 }));
  return { words, segments: [{ id: 0, start: 0, end: count, text: words.map((w) => w.word).join(" "), words }], language: "en" };
}

const transcriptFiles = () => [...disk.keys()].filter((p) => /\.transcript-[0-9a-f]+\.json$/.test(p));
const transcriptWrites = () => writes.filter((p) => p.includes(".transcript-"));
const last = () => JSON.parse(autosaves[autosaves.length - 1]);

function session(projectsDir = PROJECTS) {
  const s = new Session();
  s.projectsDir = projectsDir;
  return s;
}

/** An autosave's project with the transcript it names, as the window reads it. */
function readAutosave(s: InstanceType<typeof Session>, text: string) {
  const project = parseProject(text);
  return typeof project === "string" ? project : s.loadTranscript(project);
}

async function transcribed(count = 50) {
  const s = session();
  s.open(MEDIA, "blob:talk");
  s.setTranscript(transcript(count));
  await s.saved();
  return s;
}

function strike(s: InstanceType<typeof Session>, i: number) {
  s.apply({ ...s.edit, deleted: [...s.edit.deleted, i] });
}

beforeEach(() => {
  disk.clear();
  autosaves.length = 0;
  errors.length = 0;
  writes.length = 0;
  gate = null;
  document.body.dataset.saved = "";
});

describe("saves", () => {
  it("write a burst of changes once or twice, the newest state last, in order", async () => {
    const s = await transcribed();
    const before = autosaves.length;
    const projectWrites = writes.filter((p) => p === tmpOf(PROJECT_FILE)).length;
    for (let i = 0; i < 20; i++) strike(s, i);
    await s.saved();
    const burst = autosaves.slice(before).map((t) => JSON.parse(t));
    expect(burst.length).toBeGreaterThanOrEqual(1);
    expect(burst.length).toBeLessThanOrEqual(2);
    expect(burst[burst.length - 1].deleted).toEqual(Array.from({ length: 20 }, (_, i) => i));
    // Never an older state after a newer one.
    for (let i = 1; i < burst.length; i++) expect(burst[i].deleted.length).toBeGreaterThan(burst[i - 1].deleted.length);
    expect(writes.filter((p) => p === tmpOf(PROJECT_FILE)).length - projectWrites).toBe(burst.length);
    expect(JSON.parse(disk.get(PROJECT_FILE)!).deleted).toHaveLength(20);
    expect(errors).toEqual([]);
  });

  it("start the first save without waiting for a timer, and follow a held one with the newest state", async () => {
    const s = await transcribed();
    let release!: () => void;
    gate = new Promise<void>((r) => (release = r));
    const before = autosaves.length;
    const marked = document.body.dataset.saved;
    strike(s, 1);
    // Only microtasks pass: the save is already at the held autosave command.
    for (let i = 0; i < 10; i++) await Promise.resolve();
    strike(s, 2);
    strike(s, 3);
    let landed = false;
    const all = s.saved().then(() => (landed = true));
    await new Promise((r) => setTimeout(r, 20));
    expect(landed).toBe(false);
    expect(autosaves.length).toBe(before);
    gate = null;
    release();
    await all;
    expect(autosaves.slice(before).map((t) => JSON.parse(t).deleted)).toEqual([[1], [1, 2, 3]]);
    expect(document.body.dataset.saved).not.toBe(marked);
  });

  it("write the transcript once across many edits, and only the edit each time", async () => {
    const s = await transcribed(2000);
    expect(transcriptWrites()).toHaveLength(1);
    for (let i = 0; i < 10; i++) {
      strike(s, i);
      await s.saved();
    }
    s.undo();
    s.apply({ ...s.edit, speakerNames: { S0: "Ada" } });
    s.setCaptions({ ...s.captions, wordsPerLine: 4 });
    await s.saved();
    expect(transcriptWrites()).toHaveLength(1);
    expect(transcriptFiles()).toHaveLength(1);
    // The temporary was renamed into place.
    expect(transcriptWrites()[0]).toBe(tmpOf(transcriptFiles()[0]));
    const saved = last();
    expect(saved.version).toBe(2);
    expect(saved.transcript).toBeUndefined();
    expect(saved.transcriptFile).toEqual({ path: transcriptFiles()[0], id: expect.any(String), words: 2000 });
    expect(saved.speakerNames).toEqual({ S0: "Ada" });
    expect(saved.captions.wordsPerLine).toBe(4);
    expect(autosaves[autosaves.length - 1].length).toBeLessThan(1000);
    expect(disk.get(PROJECT_FILE)).toBe(autosaves[autosaves.length - 1]);
  });

  it("write a new transcript file per transcription and remove the earlier one once nothing names it", async () => {
    const s = await transcribed();
    const first = transcriptFiles();
    s.setTranscript(transcript(30, "again"), true);
    await s.saved();
    s.setTranscript(transcript(30, "labelled"), true);
    await s.saved();
    expect(transcriptWrites()).toHaveLength(3);
    const now = transcriptFiles();
    expect(now).toHaveLength(1);
    expect(now[0]).not.toBe(first[0]);
    expect(last().transcriptFile.path).toBe(now[0]);
    expect(JSON.parse(disk.get(PROJECT_FILE)!).transcriptFile.path).toBe(now[0]);
  });

  it("keep the whole project inline without a projects folder", async () => {
    const s = session("");
    s.open(MEDIA, "blob:talk");
    s.setTranscript(transcript(5));
    strike(s, 2);
    await s.saved();
    expect(disk.size).toBe(0);
    const saved = last();
    expect(saved.version).toBe(1);
    expect(saved.transcript.words).toHaveLength(5);
    expect(saved.deleted).toEqual([2]);
  });
});

describe("restore", () => {
  it("reads the transcript the autosave names, and does not write it again", async () => {
    const s = await transcribed();
    strike(s, 4);
    await s.saved();
    const text = autosaves[autosaves.length - 1];

    const again = session();
    const project = await readAutosave(again, text);
    if (typeof project === "string") throw project;
    expect(project.transcript).toEqual(transcript(50));
    expect(project.edit.deleted).toEqual([4]);
    again.restore(project, "blob:talk");
    expect(again.words).toHaveLength(50);
    strike(again, 7);
    await again.saved();
    expect(transcriptWrites()).toHaveLength(1);
    expect(last().transcriptFile).toEqual(JSON.parse(text).transcriptFile);
    expect(last().deleted).toEqual([4, 7]);
  });

  it("opens a recording with its project file", async () => {
    const s = await transcribed();
    strike(s, 3);
    await s.saved();
    const project = await session().savedProject(MEDIA);
    expect(project?.transcript?.words).toHaveLength(50);
    expect(project?.edit.deleted).toEqual([3]);
    expect(await session().savedProject("/media/other.mp3")).toBeNull();
  });

  it("writes the transcript file of a project saved inline by an earlier version", async () => {
    const old = serialiseProject({ mediaPath: MEDIA, transcript: transcript(8), edit: { deleted: [1], speakerNames: {} } });
    expect(JSON.parse(old).version).toBe(1);
    disk.set(PROJECT_FILE, old);
    const s = session();
    const project = await s.savedProject(MEDIA);
    expect(project?.transcript?.words).toHaveLength(8);
    s.open(MEDIA, "blob:talk", project);
    await s.saved();
    expect(transcriptFiles()).toHaveLength(1);
    expect(last().version).toBe(2);
    expect(last().deleted).toEqual([1]);
    strike(s, 2);
    await s.saved();
    expect(transcriptWrites()).toHaveLength(1);
    expect(JSON.parse(disk.get(PROJECT_FILE)!).transcriptFile.path).toBe(transcriptFiles()[0]);
  });

  it.each([
    ["missing", (path: string) => disk.delete(path), "is missing"],
    ["of another transcript", (path: string) => disk.set(path, disk.get(path)!.replace(/"id":"[0-9a-f]+"/, '"id":"0000"')), "holds another transcript"],
    ["with fewer words", (path: string) => disk.set(path, JSON.stringify({ ...JSON.parse(disk.get(path)!), transcript: transcript(49) })), "holds another transcript"],
    ["cut short", (path: string) => disk.set(path, disk.get(path)!.slice(0, 100)), "The autosave's transcript is damaged."],
  ])("says so when the transcript file is %s", async (_, spoil, message) => {
    const s = await transcribed();
    strike(s, 1);
    await s.saved();
    spoil(transcriptFiles()[0] ?? [...disk.keys()].find((p) => p.includes(".transcript-"))!);
    const text = autosaves[autosaves.length - 1];
    const project = await readAutosave(session(), text);
    expect(typeof project).toBe("string");
    expect(project as string).toContain(message);
    await expect(session().savedProject(MEDIA)).rejects.toContain(`${PROJECT_FILE}: `);
  });

  it("keeps reading an inline autosave", async () => {
    const text = serialiseProject({ mediaPath: MEDIA, transcript: transcript(3), edit: { deleted: [0], speakerNames: {} } });
    const project = await readAutosave(session(), text);
    expect(typeof project === "string" ? project : project.transcript?.words.length).toBe(3);
    expect(parseProject(text)).toEqual(project);
  });
});
