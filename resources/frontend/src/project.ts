// The project of a recording: the opened media, its transcript, the edit and the caption
// settings. The autosave keeps the last session's project; each recording also keeps its own
// project file in the projects directory. Version 1 holds the transcript inline; version 2 names
// the transcript's own file beside the project file, so an edit rewrites only the small rest.

import type { EditState } from "./edit";
import { errorText } from "./api";
import { MEDIA_EXTENSIONS, baseName, extensionOf, randomHex } from "./format";
import type { CaptionStyle, TranscriptionResult } from "./types";

export type CaptionFormat = "srt" | "vtt" | "ass";

export interface CaptionSettings {
  format: CaptionFormat;
  wordsPerLine: number;
  followCut: boolean;
  style: CaptionStyle;
  /** SRT: "Name: " before each speaker's turn (absent in projects saved before it existed). */
  srtNames?: boolean;
}

export function defaultCaptions(): CaptionSettings {
  return { format: "srt", wordsPerLine: 8, followCut: true, style: { font_name: "Sans", font_size: 48, font_color: "#ffffff", bold: false } };
}

export interface Project {
  mediaPath: string;
  transcript: TranscriptionResult | null;
  edit: EditState;
  model?: string;
  language?: string;
  captions?: CaptionSettings;
  savedAt?: number;
  /** Version 2: the file that holds the transcript; `transcript` is null until it was read. */
  transcriptFile?: TranscriptRef;
}

/** A transcript's own file and what proves it holds that transcript: the generation id written
 * into it when it was made, and its word count. */
export interface TranscriptRef {
  path: string;
  id: string;
  words: number;
}

const FORMAT = "murmelix-project";
const INLINE_VERSION = 1;
const VERSION = 2;
const TRANSCRIPT_FORMAT = "murmelix-transcript";

/** With `transcriptFile` the transcript goes by reference (version 2), else inline (version 1). */
export function serialiseProject(project: Project, now = Date.now(), transcriptFile?: TranscriptRef): string {
  return JSON.stringify({
    format: FORMAT,
    version: transcriptFile ? VERSION : INLINE_VERSION,
    savedAt: now,
    mediaPath: project.mediaPath,
    model: project.model,
    language: project.language,
    transcriptFile: transcriptFile ? { path: transcriptFile.path, id: transcriptFile.id, words: transcriptFile.words } : undefined,
    transcript: transcriptFile ? undefined : project.transcript,
    deleted: project.edit.deleted,
    speakerNames: project.edit.speakerNames,
    captions: project.captions,
  });
}

/** The transcript file's text; `id` is the generation it is known by. */
export function serialiseTranscript(transcript: TranscriptionResult, id: string): string {
  return JSON.stringify({ format: TRANSCRIPT_FORMAT, version: 1, id, transcript });
}

function isTranscript(t: any): t is TranscriptionResult {
  return !!t && typeof t === "object" && isWordList(t.words) && Array.isArray(t.segments) && typeof t.language === "string";
}

/** Reads a transcript file and checks it is the one `ref` names. */
export function parseTranscript(text: string, ref: TranscriptRef): TranscriptionResult | string {
  let value: any;
  try {
    value = JSON.parse(text);
  } catch {
    return "The autosave's transcript is damaged.";
  }
  if (!value || value.format !== TRANSCRIPT_FORMAT || !isTranscript(value.transcript)) return "The autosave's transcript is damaged.";
  if (value.id !== ref.id || value.transcript.words.length !== ref.words)
    return `The autosave's transcript is damaged: ${ref.path} holds another transcript.`;
  return value.transcript;
}

export interface TranscriptFiles {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
}

/** Reads what a project names: its transcript file, when it has one. */
export async function loadTranscript(project: Project, fs: TranscriptFiles): Promise<Project | string> {
  const ref = project.transcriptFile;
  if (!ref || project.transcript) return project;
  let text: string;
  try {
    // Read at once, before the window's first layout holds the page: only a failure asks whether
    // the file is there.
    text = await fs.readText(ref.path);
  } catch (e) {
    const missing = await fs.exists(ref.path).then((there) => !there, () => false);
    return missing ? `The autosave's transcript ${ref.path} is missing.` : `The autosave's transcript could not be read: ${errorText(e)}`;
  }
  const transcript = parseTranscript(text, ref);
  return typeof transcript === "string" ? transcript : { ...project, transcript };
}

function isWordList(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.every(
      (w) =>
        w !== null &&
        typeof w === "object" &&
        typeof w.word === "string" &&
        typeof w.start === "number" &&
        typeof w.end === "number",
    )
  );
}

/** Reads an autosave; what is not a project of this format is refused with a reason. */
export function parseProject(text: string): Project | string {
  let value: any;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return `The autosave is not readable: ${(e as Error).message}`;
  }
  if (!value || value.format !== FORMAT) return "The autosave is not a Murmelix project.";
  if (value.version !== INLINE_VERSION && value.version !== VERSION)
    return `The autosave has version ${value.version}, this program reads ${INLINE_VERSION} and ${VERSION}.`;
  if (typeof value.mediaPath !== "string" || !value.mediaPath) return "The autosave names no media file.";
  const t = value.transcript;
  let transcript: TranscriptionResult | null = null;
  let transcriptFile: TranscriptRef | undefined;
  const f = value.transcriptFile;
  if (value.version === VERSION && f !== null && f !== undefined) {
    if (typeof f !== "object" || typeof f.path !== "string" || !f.path || typeof f.id !== "string" || !f.id || !Number.isInteger(f.words) || f.words < 0)
      return "The autosave's transcript is damaged.";
    transcriptFile = { path: f.path, id: f.id, words: f.words };
  } else if (t !== null && t !== undefined) {
    if (!isTranscript(t)) return "The autosave's transcript is damaged.";
    transcript = t;
  }
  const count = transcriptFile?.words ?? transcript?.words.length ?? 0;
  const deleted = Array.isArray(value.deleted)
    ? [...new Set<number>(value.deleted.filter((i: unknown) => Number.isInteger(i) && (i as number) >= 0 && (i as number) < count))].sort((a, b) => a - b)
    : [];
  const speakerNames: Record<string, string> = {};
  if (value.speakerNames && typeof value.speakerNames === "object") {
    for (const [k, v] of Object.entries(value.speakerNames)) if (typeof v === "string") speakerNames[k] = v;
  }
  return {
    mediaPath: value.mediaPath,
    transcript,
    edit: { deleted, speakerNames },
    model: typeof value.model === "string" ? value.model : undefined,
    language: typeof value.language === "string" ? value.language : undefined,
    captions: readCaptions(value.captions),
    savedAt: typeof value.savedAt === "number" ? value.savedAt : undefined,
    ...(transcriptFile ? { transcriptFile } : {}),
  };
}

function readCaptions(value: any): CaptionSettings | undefined {
  if (!value || typeof value !== "object") return undefined;
  const d = defaultCaptions();
  const style = value.style && typeof value.style === "object" ? value.style : {};
  return {
    format: ["srt", "vtt", "ass"].includes(value.format) ? value.format : d.format,
    wordsPerLine: Number.isInteger(value.wordsPerLine) && value.wordsPerLine > 0 ? value.wordsPerLine : d.wordsPerLine,
    followCut: typeof value.followCut === "boolean" ? value.followCut : d.followCut,
    ...(typeof value.srtNames === "boolean" ? { srtNames: value.srtNames } : {}),
    style: {
      font_name: typeof style.font_name === "string" ? style.font_name : d.style.font_name,
      font_size: Number.isInteger(style.font_size) && style.font_size > 0 ? style.font_size : d.style.font_size,
      font_color: typeof style.font_color === "string" ? style.font_color : d.style.font_color,
      bold: typeof style.bold === "boolean" ? style.bold : d.style.bold,
    },
  };
}

export const PROJECT_EXTENSION = "murmelix";

/** FNV-1a of the path's UTF-16 units, as eight hex digits: two recordings of one name in two
 * folders get two project files. */
function pathHash(path: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < path.length; i++) {
    hash ^= path.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

/** The project file of a recording in the projects directory: "talk.mp3-1a2b3c4d.murmelix". */
export function projectFilePath(projectsDir: string, mediaPath: string): string {
  return `${projectsDir.replace(/\/+$/, "")}/${baseName(mediaPath)}-${pathHash(mediaPath)}.${PROJECT_EXTENSION}`;
}

/** The transcript file of a project file, one per generation:
 * "talk.mp3-1a2b3c4d.murmelix" -> "talk.mp3-1a2b3c4d.transcript-<id>.json". */
export function transcriptFilePath(projectFile: string, id: string): string {
  return `${projectFile.replace(new RegExp(`\\.${PROJECT_EXTENSION}$`), "")}.transcript-${id}.json`;
}

/** Whether `name` is a transcript file of the project file, or the unfinished temporary of one
 * (".<transcript file>.<hex>.part"). */
export function isTranscriptFileOf(projectFile: string, name: string): boolean {
  const stem = baseName(projectFile).replace(new RegExp(`\\.${PROJECT_EXTENSION}$`), "");
  const temporary = name.startsWith(".") && name.endsWith(".part");
  const file = temporary ? name.slice(1).replace(/\.[0-9a-f]+\.part$/, "") : name;
  if (!file.startsWith(`${stem}.transcript-`)) return false;
  return /^[0-9a-f]+\.json$/.test(file.slice(stem.length + ".transcript-".length));
}

/** A fresh generation id for a transcript file. */
export function newTranscriptId(): string {
  return randomHex(8);
}

export interface FolderEntry {
  name: string;
  isDirectory?: boolean;
  isFile?: boolean;
}

export interface FolderItem {
  kind: "project" | "recording";
  path: string;
  /** The recording's file name (of a project: the name its file was made from). */
  label: string;
}

/** What the projects folder shows: project files and recordings, by name. */
export function folderItems(dir: string, entries: FolderEntry[]): FolderItem[] {
  const base = dir.replace(/\/+$/, "");
  const items: FolderItem[] = [];
  const project = new RegExp(`^(.+)-[0-9a-f]{8}\\.${PROJECT_EXTENSION}$`);
  for (const e of entries) {
    if (e.isDirectory) continue;
    const match = project.exec(e.name);
    if (match) items.push({ kind: "project", path: `${base}/${e.name}`, label: match[1] });
    else if (MEDIA_EXTENSIONS.includes(extensionOf(e.name))) items.push({ kind: "recording", path: `${base}/${e.name}`, label: e.name });
  }
  return items.sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : a.kind === "project" ? -1 : 1));
}

/** Recently opened media, newest first, each once. */
export function addRecent(list: string[], path: string, limit = 8): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, limit);
}
