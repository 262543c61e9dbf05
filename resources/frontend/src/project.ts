// The project the autosave keeps: the opened media, its transcript and the edit.

import type { EditState } from "./edit";
import type { TranscriptionResult } from "./types";

export interface Project {
  mediaPath: string;
  transcript: TranscriptionResult | null;
  edit: EditState;
  model?: string;
  language?: string;
  savedAt?: number;
}

const FORMAT = "murmelix-project";
const VERSION = 1;

export function serialiseProject(project: Project, now = Date.now()): string {
  return JSON.stringify({
    format: FORMAT,
    version: VERSION,
    savedAt: now,
    mediaPath: project.mediaPath,
    model: project.model,
    language: project.language,
    transcript: project.transcript,
    deleted: project.edit.deleted,
    speakerNames: project.edit.speakerNames,
  });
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
  if (value.version !== VERSION) return `The autosave has version ${value.version}, this program reads ${VERSION}.`;
  if (typeof value.mediaPath !== "string" || !value.mediaPath) return "The autosave names no media file.";
  const t = value.transcript;
  let transcript: TranscriptionResult | null = null;
  if (t !== null && t !== undefined) {
    if (!isWordList(t.words) || !Array.isArray(t.segments) || typeof t.language !== "string")
      return "The autosave's transcript is damaged.";
    transcript = t;
  }
  const count = transcript?.words.length ?? 0;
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
    savedAt: typeof value.savedAt === "number" ? value.savedAt : undefined,
  };
}

/** Recently opened media, newest first, each once. */
export function addRecent(list: string[], path: string, limit = 8): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, limit);
}
