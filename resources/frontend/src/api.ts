// The program's commands and events through the page API the window injects, with typed
// wrappers for the commands the editor calls. Every failure is the program's message text.

import { randomHex } from "./format";
import type {
  CaptionStyle, KeepSegment, MlStatus, ModelInfo, ResumeInfo, TranscriptionResult, VideoInfo, Word,
} from "./types";

interface PageApi {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => Promise<unknown>>;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    murmelix?: PageApi;
  }
}

export function hasPageApi(): boolean {
  return typeof window !== "undefined" && !!window.murmelix;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!window.murmelix) throw "This page runs outside the Murmelix window: its commands are not available.";
  try {
    // Without arguments the call goes bare (no body), which the shell reads as `{}`.
    const api = window.murmelix;
    return (await (args === undefined ? api.invoke(command) : api.invoke(command, args))) as T;
  } catch (e) {
    throw errorText(e);
  }
}

/** Payloads may come as JSON text (the resume notice) or as values. */
function payloadValue(payload: unknown): unknown {
  if (typeof payload === "string") {
    try {
      return JSON.parse(payload);
    } catch {
      return payload;
    }
  }
  return payload;
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (!window.murmelix) return () => {};
  const stop = await window.murmelix.listen(event, (e) => handler(payloadValue(e.payload) as T));
  return () => void stop();
}

export const commands = {
  logError: (message: string, stack: string, componentStack: string) =>
    invoke<null>("log_error", { message, stack, componentStack }),
  readAutosave: () => invoke<string | null>("read_autosave"),
  writeAutosave: (data: string) => invoke<null>("write_autosave", { data }),
  deleteAutosave: () => invoke<null>("delete_autosave"),
  projectsDirectory: () => invoke<string>("get_projects_directory"),
  readDirectory: (path: string) => invoke<string[]>("read_directory", { path }),
  ensureDemoFile: () => invoke<string>("ensure_demo_file"),
  getAlign: () => invoke<boolean>("get_align_setting"),
  setAlign: (enabled: boolean) => invoke<null>("set_align_setting", { enabled }),
  setupStatus: () => invoke<{ done: boolean; error?: string }>("get_setup_status"),
  startBackend: () => invoke<null>("start_backend"),
  health: () => invoke<{ ok: boolean; components: Record<string, unknown> }>("check_backend_health"),
  mlStatus: () => invoke<MlStatus>("get_ml_status"),
  installFeature: (feature: string) => invoke<null>("install_ml_feature", { feature }),
  listModels: () => invoke<ModelInfo[]>("list_models"),
  deleteModel: (path: string) => invoke<null>("delete_model", { path }),
  ensureModel: (modelName: string) => invoke<string>("ensure_model", { modelName }),
  transcribe: (filePath: string, modelName: string, language: string | null, resume: boolean) =>
    invoke<TranscriptionResult>("transcribe_audio", { filePath, modelName, language, resume }),
  pauseTranscription: () => invoke<null>("pause_transcription"),
  resumeTranscription: () => invoke<null>("resume_transcription"),
  cancelTranscription: () => invoke<null>("cancel_transcription"),
  resumeState: () => invoke<ResumeInfo | null>("has_resume_state"),
  dismissResumeState: () => invoke<null>("dismiss_resume_state"),
  loadPartial: () => invoke<TranscriptionResult>("load_partial_transcription"),
  diarize: (transcriptionResult: TranscriptionResult, audioPath: string, numSpeakers: number | null) =>
    invoke<TranscriptionResult>("diarize_and_label", { transcriptionResult, audioPath, numSpeakers }),
  videoInfo: (inputPath: string) => invoke<VideoInfo>("get_video_info", { inputPath }),
  exportStreamCopy: (inputPath: string, outputPath: string, keepSegments: KeepSegment[]) =>
    invoke<string>("export_stream_copy", { inputPath, outputPath, keepSegments }),
  exportReencode: (inputPath: string, outputPath: string, keepSegments: KeepSegment[], resolution: string, formatHint: string) =>
    invoke<string>("export_reencode", { inputPath, outputPath, keepSegments, resolution, formatHint }),
  exportReencodeWithSubs: (
    inputPath: string, outputPath: string, keepSegments: KeepSegment[], subtitlePath: string, resolution: string, formatHint: string,
  ) => invoke<string>("export_reencode_with_subs", { inputPath, outputPath, keepSegments, subtitlePath, resolution, formatHint }),
  cleanAudio: (inputPath: string, outputPath: string) => invoke<string>("clean_audio", { inputPath, outputPath }),
  deepfilterAvailable: () => invoke<boolean>("is_deepfilter_available"),
  removeBackground: (inputPath: string, outputPath: string, replacement: string, replacementValue: string) =>
    invoke<string>("remove_background_on_export", { inputPath, outputPath, replacement, replacementValue }),
  backgroundRemovalAvailable: () => invoke<boolean>("is_background_removal_available"),
  generateCaptions: (format: "srt" | "vtt" | "ass", words: Word[], deletedIndices: number[], wordsPerLine: number, style?: CaptionStyle) =>
    invoke<string>(`generate_${format}`, format === "ass" ? { words, deletedIndices, wordsPerLine, style: style ?? null } : { words, deletedIndices, wordsPerLine }),
  saveCaptions: (content: string, outputPath: string) => invoke<string>("save_captions", { content, outputPath }),
  aiComplete: (args: { prompt: string; provider: string; model?: string; apiKey?: string; baseUrl?: string; systemPrompt?: string; temperature?: number }) =>
    invoke<string>("ai_complete", args),
  listOllamaModels: (baseUrl?: string) => invoke<string[]>("list_ollama_models", { baseUrl: baseUrl || null }),
};

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Options of a whole-file write: `createNew` refuses a file that exists already. */
export interface WriteOptions {
  createNew?: boolean;
}

/** The shell's file operations, within the application's own directories (texts are read and
 * written under the home folder as well). */
export const files = {
  readDir: (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path }),
  readText: (path: string) => invoke<string>("plugin:fs|read_text_file", { path }),
  writeText: (path: string, data: string, options?: WriteOptions) =>
    invoke<null>("plugin:fs|write_text_file", options ? { path, data, options } : { path, data }),
  exists: (path: string) => invoke<boolean>("plugin:fs|exists", { path }),
  rename: (oldPath: string, newPath: string) => invoke<null>("plugin:fs|rename", { oldPath, newPath }),
  remove: (path: string) => invoke<null>("plugin:fs|remove", { path }),
  /** Replaces a file in the application's folders whole: the text goes to a new hidden sibling,
   * which is then renamed onto the file, so a killed program never leaves it half written. */
  async replaceText(path: string, data: string): Promise<void> {
    const temporary = temporarySibling(path);
    try {
      await files.writeText(temporary, data, { createNew: true });
      await files.rename(temporary, path);
    } catch (e) {
      await files.remove(temporary).catch(() => undefined); // it may not have been made
      throw e;
    }
  },
};

/** A new hidden name beside `path`: ".<name>.<random hex>.part". */
function temporarySibling(path: string): string {
  const cut = path.lastIndexOf("/");
  return `${path.slice(0, cut + 1)}.${path.slice(cut + 1)}.${randomHex(8)}.part`;
}

type FileFilter = { name: string; extensions: string[] };

export const dialogs = {
  open: (title: string, filters: FileFilter[], defaultPath?: string) =>
    invoke<string | null>("plugin:dialog|open", { title, filters, defaultPath, multiple: false, directory: false }),
  save: (title: string, filters: FileFilter[], defaultPath?: string) =>
    invoke<string | null>("plugin:dialog|save", { title, filters, defaultPath }),
};

export const windowOps = {
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  /** A double click on the drag region: maximises only where the window allows it. */
  internalToggleMaximize: () => invoke<null>("plugin:window|internal_toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
};
