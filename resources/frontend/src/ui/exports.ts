// Exports of the edit: captions in SRT, VTT or ASS, and the cut media (stream copy or
// re-encoded, optionally with burned-in captions), audio cleaning and background removal.
// Each job shows an activity indicator and its elapsed time while its script runs.

import { commands, dialogs, files } from "../api";
import { keptLength, namedSpeakers, plainTranscript, speakerPrefixed, wordsOnCut } from "../edit";
import { button, field, h, modal, select } from "../dom";
import { baseName, dirName, extensionOf, formatElapsed, isVideoPath, normalisePath, siblingPath } from "../format";
import type { CaptionFormat, CaptionSettings } from "../project";
import type { Session } from "../session";
import type { CaptionStyle } from "../types";
import { showError, showNote } from "./notify";

export type { CaptionFormat };

/** A job in the status line: a spinner, its name and its elapsed time until it ends. */
export async function runJob<T>(name: string, work: () => Promise<T>): Promise<T> {
  const started = Date.now();
  const time = h("span", { class: "elapsed" }, "0:00");
  const item = h("div", { class: "job", role: "status" }, h("span", { class: "spinner", "aria-hidden": "true" }), h("span", {}, name), time);
  document.getElementById("jobs")?.append(item);
  const timer = setInterval(() => (time.textContent = formatElapsed(Date.now() - started)), 500);
  try {
    return await work();
  } finally {
    clearInterval(timer);
    item.remove();
  }
}

export interface CaptionOptions {
  format: CaptionFormat;
  wordsPerLine: number;
  followCut: boolean;
  style?: CaptionStyle;
  /** SRT only: "Name: " before each speaker's turn. */
  srtNames?: boolean;
}

/** The caption text of the edit: struck-out words left out, speaker names applied, and with
 * `followCut` the times moved onto the cut media's timeline. */
export async function captionText(session: Session, options: CaptionOptions): Promise<string> {
  const deleted = session.edit.deleted;
  let words = namedSpeakers(session.words, session.edit.speakerNames);
  if (options.followCut) words = wordsOnCut(words, deleted);
  if (options.format === "srt" && options.srtNames) words = speakerPrefixed(words, deleted);
  return commands.generateCaptions(options.format, words, deleted, options.wordsPerLine, options.style);
}

interface TargetField {
  el: HTMLElement;
  input: HTMLInputElement;
  /** The path the save dialog answered (it asked about replacing already), else "". */
  confirmed(): string;
}

/** A target path: typed in, or chosen through the native save dialog. */
function targetField(id: string, title: string, initial: string, filters: () => Array<{ name: string; extensions: string[] }>): TargetField {
  const input = h("input", { type: "text", id, value: initial, spellcheck: "false", class: "path" });
  let chosenPath = "";
  const browse = button("Browse…", async () => {
    try {
      const chosen = await dialogs.save(title, filters(), input.value);
      if (chosen) input.value = chosenPath = chosen;
    } catch (e) {
      showError("The save dialog could not be shown", e);
    }
  });
  return { el: field("Save to", h("div", { class: "path-row" }, input, browse)), input, confirmed: () => (input.value.trim() === chosenPath ? chosenPath : "") };
}

/** Asks in a panel whether an existing file may be replaced. */
export function askReplace(path: string, known = true): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      panel.close();
      resolve(yes);
    };
    const panel = modal(
      "Replace the file?",
      h(
        "p",
        {},
        known
          ? `${baseName(path)} already exists in ${dirName(path)}. Replacing it overwrites its content.`
          : `${baseName(path)} may already exist in ${dirName(path)}: the window cannot look into that folder. If it does, saving replaces its content.`,
      ),
      [button("Cancel", () => answer(false), { id: "replace-cancel" }), button("Replace", () => answer(true), { class: "primary danger", id: "replace-confirm" })],
      "replace-panel",
    );
    panel.el.addEventListener("close", () => answer(false));
  });
}

/** The checks of a typed or prefilled target before anything is written: a full path, never the
 * opened recording, and an existing file only when the user agrees. Answers an error text, or
 * "" to go on, or null when the user declined. */
export async function checkTarget(session: Session, path: string, dialogAsked: boolean, what: string): Promise<string | null> {
  if (!path.startsWith("/")) return `Choose where to save ${what}: a full path, such as ${siblingPath(session.mediaPath, "", extensionOf(path) || "txt")}.`;
  if (path.endsWith("/")) return `${path} names a folder: add a file name.`;
  if (normalisePath(path) === normalisePath(session.mediaPath)) return `${path} is the opened recording itself: choose another file.`;
  if (dialogAsked) return "";
  // The program lists any folder: a parent it cannot list is missing or a plain file.
  const folder = dirName(path);
  try {
    await commands.readDirectory(folder);
  } catch (e) {
    if (String(e).startsWith("Not a directory")) return `${folder} is not a folder that exists (it may be a file): choose a folder for ${baseName(path)}.`;
    return `The folder ${folder} cannot be read: ${e}`;
  }
  let exists: boolean;
  try {
    exists = await files.exists(path);
  } catch {
    // Outside the folders the window may look into: whether it exists cannot be known here.
    return (await askReplace(path, false)) ? "" : null;
  }
  if (!exists) return "";
  return (await askReplace(path)) ? "" : null;
}

function withExtension(path: string, ext: string): string {
  return extensionOf(path) === ext ? path : siblingPath(path, "", ext);
}

const FORMAT_NAMES: Record<CaptionFormat, string> = { srt: "SubRip (SRT)", vtt: "WebVTT (VTT)", ass: "Advanced SubStation (ASS)" };

/** Writes a caption or transcript file from the page, which holds its text already, so that no
 * script has to start for it; answers the path written. In the application's folders, where
 * the window may rename and remove files (the scope `exists` answers in), the text goes to a
 * hidden sibling that then replaces the target whole. Elsewhere under the home folder the window
 * may only write, so it only makes a new file there. Every other case (a file to replace there,
 * a folder outside the window's reach, any failure) is left to the caption script, which
 * replaces a file whole and answers with its own messages. */
export async function writeTextFile(content: string, target: string): Promise<string> {
  let renamable = true;
  try {
    await files.exists(target);
  } catch {
    renamable = false;
  }
  try {
    if (renamable) await files.replaceText(target, content);
    else await files.writeText(target, content, { createNew: true });
    return target;
  } catch {
    return (await commands.saveCaptions(content, target)) || target;
  }
}

export async function saveCaptions(session: Session, options: CaptionOptions, target: string): Promise<string> {
  return runJob(`Writing ${options.format.toUpperCase()} captions`, async () => writeTextFile(await captionText(session, options), target));
}

export function captionsPanel(session: Session): void {
  const saved = session.captions;
  const format = select([["srt", "SRT"], ["vtt", "VTT"], ["ass", "ASS (styled)"], ["txt", "Plain text with speakers and times"]], saved.format, { id: "caption-format" });
  const perLine = h("input", { type: "number", min: 1, max: 30, value: saved.wordsPerLine, id: "caption-words" });
  const follow = h("input", { type: "checkbox", id: "caption-follow-cut", checked: saved.followCut });
  const names = h("input", { type: "checkbox", id: "caption-srt-names", checked: !!saved.srtNames });
  const namesField = field("Speaker names", names, "SRT has no speaker field: each turn starts with \"Name: \".");
  const font = h("input", { type: "text", value: saved.style.font_name ?? "Sans", id: "ass-font" });
  const size = h("input", { type: "number", min: 8, max: 200, value: saved.style.font_size ?? 48, id: "ass-size" });
  const color = h("input", { type: "color", value: saved.style.font_color ?? "#ffffff", id: "ass-color" });
  const bold = h("input", { type: "checkbox", id: "ass-bold", checked: !!saved.style.bold });
  const style = h("fieldset", { class: "ass-style" }, h("legend", {}, "ASS style"), field("Font", font), field("Size", size), field("Colour", color), field("Bold", bold));
  const shown = () => {
    style.hidden = format.value !== "ass";
    namesField.hidden = format.value !== "srt";
  };
  shown();
  format.addEventListener("change", shown);
  const target = targetField("caption-path", "Save captions", siblingPath(session.mediaPath, "", format.value === "txt" ? "txt" : format.value), () => [
    { name: format.value === "txt" ? "Text" : FORMAT_NAMES[format.value as CaptionFormat], extensions: [format.value] },
  ]);
  format.addEventListener("change", () => (target.input.value = withExtension(target.input.value, format.value)));
  const body = h(
    "div",
    {},
    field("Format", format),
    target.el,
    field("Words per caption", perLine),
    field("Times follow the cut", follow, "On: for the exported cut media. Off: for the original recording."),
    namesField,
    style,
  );
  const save = button(
    "Save captions…",
    async () => {
      const chosen = format.value as CaptionFormat | "txt";
      const settings: CaptionSettings = {
        format: chosen === "txt" ? saved.format : chosen,
        wordsPerLine: Math.max(1, Math.round(Number(perLine.value) || 8)),
        followCut: follow.checked,
        srtNames: names.checked,
        style: { font_name: font.value, font_size: Math.round(Number(size.value) || 48), font_color: color.value, bold: bold.checked },
      };
      session.setCaptions(settings);
      const path = target.input.value.trim();
      const what = chosen === "txt" ? "the transcript" : "the captions";
      const problem = await checkTarget(session, path, target.confirmed() === path, what);
      if (problem === null) return;
      if (problem) return showError(chosen === "txt" ? "The transcript could not be saved" : "The captions could not be exported", problem);
      panel.close();
      try {
        if (chosen === "txt") {
          const written = await runJob("Writing the transcript", () => writeTextFile(transcriptText(session, settings.followCut), path));
          showNote(`Transcript saved to ${written}`);
          return;
        }
        const options: CaptionOptions = { ...settings, format: chosen, style: chosen === "ass" ? settings.style : undefined };
        const written = await saveCaptions(session, options, path);
        showNote(`Captions saved to ${written}`);
      } catch (e) {
        showError(chosen === "txt" ? "The transcript could not be saved" : "The captions could not be exported", e);
      }
    },
    { class: "primary", id: "caption-save" },
  );
  const panel = modal("Export captions", body, [save], "captions-panel");
}

/** The kept words as plain text: a paragraph per turn of a speaker, headed by the speaker's
 * name and the time it starts. */
export function transcriptText(session: Session, followCut: boolean): string {
  const deleted = new Set(session.edit.deleted);
  let words = namedSpeakers(session.words, session.edit.speakerNames);
  if (followCut) words = wordsOnCut(words, session.edit.deleted);
  return plainTranscript(words.filter((_, i) => !deleted.has(i)));
}

export type MediaMode = "copy" | "reencode" | "subs";

export interface MediaExport {
  mode: MediaMode;
  outputPath: string;
  resolution: string;
  formatHint: string;
}

export async function exportMedia(session: Session, job: MediaExport): Promise<string> {
  const keep = await session.keep();
  if (keep.length === 0) throw "Nothing is left to export: every word is struck out.";
  const input = session.mediaPath;
  return runJob(job.mode === "copy" ? "Exporting the cut (stream copy)" : "Exporting the cut (re-encoding)", async () => {
    if (job.mode === "copy") return (await commands.exportStreamCopy(input, job.outputPath, keep)) || job.outputPath;
    if (job.mode === "reencode") return (await commands.exportReencode(input, job.outputPath, keep, job.resolution, job.formatHint)) || job.outputPath;
    // The subtitles are burned into the picture before the cut, so they keep the source's times.
    const subtitles = siblingPath(job.outputPath, "", "ass");
    const content = await captionText(session, { format: "ass", wordsPerLine: 8, followCut: false });
    await writeTextFile(content, subtitles);
    return (await commands.exportReencodeWithSubs(input, job.outputPath, keep, subtitles, job.resolution, job.formatHint)) || job.outputPath;
  });
}

export function mediaPanel(session: Session): void {
  const video = isVideoPath(session.mediaPath);
  const mode = select(
    [["copy", "Stream copy (fast, no quality loss)"], ["reencode", "Re-encode"], ...(video ? [["subs", "Re-encode with burned-in captions"] as [string, string]] : [])],
    "copy",
    { id: "media-mode" },
  );
  const resolution = select([["original", "Original"], ["2160p", "2160p"], ["1080p", "1080p"], ["720p", "720p"], ["480p", "480p"]], "original", { id: "media-resolution" });
  const formats: Array<[string, string]> = video ? [["mp4", "MP4 (H.264)"], ["webm", "WebM (VP9)"], ["mkv", "Matroska"]] : [["mp3", "MP3"], ["wav", "WAV"], ["m4a", "AAC (M4A)"], ["ogg", "Ogg Vorbis"]];
  const formatHint = select(formats, video ? "mp4" : formats.some(([f]) => f === extensionOf(session.mediaPath)) ? extensionOf(session.mediaPath) : "mp3", { id: "media-format" });
  const encodeFields = h("div", { hidden: true }, video ? field("Resolution", resolution) : null, field("Format", formatHint));
  mode.addEventListener("change", () => (encodeFields.hidden = mode.value === "copy"));
  const extension = () => (mode.value === "copy" ? extensionOf(session.mediaPath) || "mp4" : formatHint.value);
  const target = targetField("media-path", "Export the cut", siblingPath(session.mediaPath, "-cut"), () => [{ name: extension().toUpperCase(), extensions: [extension()] }]);
  const retarget = () => (target.input.value = withExtension(target.input.value, extension()));
  mode.addEventListener("change", retarget);
  formatHint.addEventListener("change", retarget);
  const summary = h("p", { class: "hint", id: "media-kept" }, "Reading the recording's length…");
  void session.keep().then(
    (keep) => {
      const total = session.duration ?? 0;
      summary.textContent = `The cut keeps ${keep.length} ${keep.length === 1 ? "stretch" : "stretches"}, ${keptLength(keep).toFixed(1)} s of ${total.toFixed(1)} s.`;
      summary.dataset.kept = String(keptLength(keep));
    },
    (e) => (summary.textContent = `The recording's length could not be read: ${e}`),
  );
  const body = h("div", {}, field("Method", mode), encodeFields, target.el, summary);
  const go = button(
    "Export…",
    async () => {
      const m = mode.value as MediaMode;
      const ext = extension();
      const outputPath = target.input.value.trim();
      if (outputPath && !extensionOf(outputPath)) return showError("The media could not be exported", `${baseName(outputPath)} has no extension: name the file with one, such as .${ext}, so that its format is known.`);
      const problem = await checkTarget(session, outputPath, target.confirmed() === outputPath, "the cut");
      if (problem === null) return;
      if (problem) return showError("The media could not be exported", problem);
      panel.close();
      try {
        const written = await exportMedia(session, { mode: m, outputPath, resolution: video ? resolution.value : "original", formatHint: m === "copy" ? ext : formatHint.value });
        showNote(`The cut was exported to ${written}`);
      } catch (e) {
        showError("The media could not be exported", e);
      }
    },
    { class: "primary", id: "media-export" },
  );
  const panel = modal("Export the cut media", body, [go], "media-panel");
}

export async function cleanAudio(session: Session): Promise<void> {
  try {
    const available = await commands.deepfilterAvailable();
    if (!available) showNote("DeepFilterNet is not installed: the audio is cleaned with the basic filter. Install “Noise reduction” under Features for better results.");
    const ext = isVideoPath(session.mediaPath) ? "wav" : extensionOf(session.mediaPath) || "wav";
    const target = await dialogs.save("Save the cleaned audio", [{ name: ext.toUpperCase(), extensions: [ext] }], siblingPath(session.mediaPath, "-clean", ext));
    if (!target) return;
    if (normalisePath(target) === normalisePath(session.mediaPath)) return showError("The audio could not be cleaned", `${target} is the opened recording itself: choose another file.`);
    const written = await runJob("Cleaning the audio", () => commands.cleanAudio(session.mediaPath, target));
    showNote(`The cleaned audio was saved to ${written || target}`);
  } catch (e) {
    showError("The audio could not be cleaned", e);
  }
}

export async function removeBackground(session: Session): Promise<void> {
  let available: boolean;
  try {
    available = await commands.backgroundRemovalAvailable();
  } catch (e) {
    showError("Whether background removal can run could not be found out", e);
    return;
  }
  if (!available) {
    showError("Background removal is not available", "Its packages are not installed on this machine.");
    return;
  }
  const kind = select([["color", "A colour"], ["blur", "The blurred background"], ["image", "An image"]], "color", { id: "bg-kind" });
  const value = h("input", { type: "text", value: "#00ff00", id: "bg-value" });
  kind.addEventListener("change", () => {
    value.value = kind.value === "color" ? "#00ff00" : kind.value === "blur" ? "20" : "";
  });
  const body = h("div", {}, field("Replace with", kind), field("Colour, blur strength or image path", value));
  const go = button(
    "Export…",
    async () => {
      const target = await dialogs.save("Save the video", [{ name: "MP4", extensions: ["mp4"] }], siblingPath(session.mediaPath, "-nobg", "mp4"));
      if (!target) return;
      panel.close();
      try {
        const written = await runJob("Removing the background", () => commands.removeBackground(session.mediaPath, target, kind.value, value.value));
        showNote(`The video was saved to ${written || target}`);
      } catch (e) {
        showError("The background could not be removed", e);
      }
    },
    { class: "primary" },
  );
  const panel = modal("Remove the background", body, [go], "background-panel");
}
