// The open project of this window: media, transcript, edit history and their autosave. Views
// subscribe to changes; every change is saved through the program's autosave (the last
// session) and into the recording's own project file in the projects directory. The transcript
// is written once, into its own file beside the project file, and both saves name it; an edit
// rewrites only the small rest. Saves run one at a time: changes made meanwhile are saved
// together, newest state, when the running one has landed.

import { commands, files } from "./api";
import { History, emptyEdit, keepSegments, removedStretches, type EditState } from "./edit";
import { baseName } from "./format";
import {
  defaultCaptions,
  isTranscriptFileOf,
  loadTranscript,
  newTranscriptId,
  parseProject,
  projectFilePath,
  serialiseProject,
  serialiseTranscript,
  transcriptFilePath,
  type CaptionSettings,
  type Project,
  type TranscriptRef,
} from "./project";
import type { KeepSegment, TranscriptionResult } from "./types";
import { showError } from "./ui/notify";

type Listener = () => void;

export class Session {
  mediaPath = "";
  mediaUrl = "";
  /** The media's length as ffprobe reads it; the player's length is not trusted for cuts. */
  duration: number | undefined;
  /** Where project files go; empty until the program named it. */
  projectsDir = "";
  captions: CaptionSettings = defaultCaptions();
  private probing: Promise<number> | null = null;
  transcript: TranscriptionResult | null = null;
  model: string | undefined;
  language: string | undefined;
  readonly history = new History();
  private listeners = new Set<Listener>();
  /** The save running now, until nothing is left to save. */
  private saving: Promise<void> | null = null;
  /** A change came after the running save took its state. */
  private dirty = false;
  /** The recording whose project file the next save writes too ("" for none). */
  private projectFor = "";
  /** The transcript file that holds `transcript` on disk, and the project file it belongs to. */
  private stored: { transcript: TranscriptionResult; projectFile: string; ref: TranscriptRef } | null = null;
  /** Older transcript files of `stored`'s project may lie beside it, still named by saved files. */
  private superseded = false;
  /** The last project file asked for: every save names it. */
  private projectFileMemo = { dir: "", media: "", file: "" };

  onChange(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of this.listeners) l();
  }

  get edit(): EditState {
    return this.history.state;
  }

  get words() {
    return this.transcript?.words ?? [];
  }

  /** Opens a recording: with its project when it has one, else with an empty one. */
  open(path: string, url: string, project?: Project | null): void {
    if (project) return this.restore(project, url, true);
    this.mediaPath = path;
    this.mediaUrl = url;
    this.setMedia();
    this.transcript = null;
    this.captions = defaultCaptions();
    this.history.reset(emptyEdit());
    this.changed();
    void this.autosave(false);
  }

  /** Brings a project back; `save` records it as the last session at once. */
  restore(project: Project, url: string, save = false): void {
    this.mediaPath = project.mediaPath;
    this.mediaUrl = url;
    this.setMedia();
    this.transcript = project.transcript;
    this.model = project.model;
    this.language = project.language;
    this.captions = project.captions ?? defaultCaptions();
    this.history.reset(project.edit);
    this.adoptTranscriptFile(project);
    this.changed();
    if (save) void this.autosave(false);
  }

  /** A project read from version 2 names the file its transcript is in: it is not written again
   * while it stays where this session's saves would put it. */
  private adoptTranscriptFile(project: Project): void {
    const ref = project.transcriptFile;
    if (!ref || !project.transcript || !this.projectsDir) return;
    const projectFile = this.projectFileOf(project.mediaPath);
    if (ref.path !== transcriptFilePath(projectFile, ref.id)) return;
    this.stored = { transcript: project.transcript, projectFile, ref };
    this.superseded = false;
  }

  private setMedia(): void {
    this.duration = undefined;
    this.probing = null;
    void this.mediaDuration().then(
      () => this.changed(),
      () => {},
    );
  }

  /** The media's length from ffprobe, asked once per opened file. */
  mediaDuration(): Promise<number> {
    const path = this.mediaPath;
    if (!this.probing) {
      const probe = commands.videoInfo(path).then((info) => {
        if (!(info.duration > 0)) throw `ffprobe reads no length of ${path}.`;
        if (this.mediaPath === path) this.duration = info.duration;
        return info.duration;
      });
      // A failure is asked again next time.
      probe.catch(() => {
        if (this.probing === probe) this.probing = null;
      });
      this.probing = probe;
    }
    return this.probing;
  }

  setCaptions(settings: CaptionSettings): void {
    this.captions = settings;
    void this.autosave();
  }

  setTranscript(result: TranscriptionResult, keepEdit = false): void {
    this.transcript = result;
    if (!keepEdit) this.history.reset(emptyEdit());
    this.changed();
    this.autosave();
  }

  apply(next: EditState): void {
    if (this.history.apply(next)) {
      this.edited();
    }
  }

  undo(): void {
    if (this.history.undo()) {
      this.edited();
    }
  }

  redo(): void {
    if (this.history.redo()) {
      this.edited();
    }
  }

  /** An edit goes to the autosave before the views repaint it, so its write is under way
   * while they do. */
  private edited(): void {
    void this.autosave();
    this.changed();
  }

  /** The stretches an export keeps, up to the media's length as ffprobe reads it. */
  async keep(): Promise<KeepSegment[]> {
    return keepSegments(this.words, this.edit.deleted, await this.mediaDuration());
  }

  removed(): KeepSegment[] {
    return removedStretches(this.words, this.edit.deleted);
  }

  snapshot(): Project {
    return { mediaPath: this.mediaPath, transcript: this.transcript, edit: this.edit, model: this.model, language: this.language, captions: this.captions };
  }

  /** Saves the newest state. The first change is saved at once; changes made while a save runs
   * are saved together when it has landed, so an older state never lands after a newer one. The
   * project file is written once there is work in it (`project` false: only the last session). */
  autosave(project = true): Promise<void> {
    if (!this.mediaPath) return this.saved();
    this.dirty = true;
    if (project) this.projectFor = this.mediaPath;
    this.saving ??= this.drain();
    return this.saving;
  }

  private async drain(): Promise<void> {
    while (this.dirty) {
      this.dirty = false;
      const snapshot = this.snapshot();
      const project = this.projectFor === snapshot.mediaPath;
      this.projectFor = "";
      try {
        await this.write(snapshot, project);
        document.body.dataset.saved = String(Date.now());
      } catch (e) {
        showError("The project could not be saved", e);
      }
    }
    this.saving = null;
  }

  /** The transcript's file first, so that no save names a file that is not whole on disk. */
  private async write(snapshot: Project, project: boolean): Promise<void> {
    const projectFile = this.projectFileOf(snapshot.mediaPath);
    // A transcript already on disk costs no wait: the autosave leaves at once.
    const ref = snapshot.transcript && projectFile ? (this.storedRef(snapshot.transcript, projectFile) ?? (await this.storeTranscript(snapshot.transcript, projectFile))) : undefined;
    const text = serialiseProject(snapshot, Date.now(), ref);
    await commands.writeAutosave(text);
    if (!project || !projectFile || !snapshot.transcript) return;
    await files.replaceText(projectFile, text);
    if (ref && this.superseded) await this.removeSuperseded(projectFile, ref);
  }

  /** The project file of a recording ("" without a projects directory), worked out once per
   * recording: every save names it, and its name and hash cost a cold save about 0.05 ms. */
  private projectFileOf(media: string): string {
    const memo = this.projectFileMemo;
    if (memo.dir !== this.projectsDir || memo.media !== media)
      this.projectFileMemo = { dir: this.projectsDir, media, file: this.projectsDir ? projectFilePath(this.projectsDir, media) : "" };
    return this.projectFileMemo.file;
  }

  /** The file that holds `transcript` already, if any. */
  private storedRef(transcript: TranscriptionResult, projectFile: string): TranscriptRef | undefined {
    const known = this.stored;
    return known && known.transcript === transcript && known.projectFile === projectFile ? known.ref : undefined;
  }

  /** Writes the transcript into a new file of its own (whole, then renamed into place); answers
   * the reference to it. */
  private async storeTranscript(transcript: TranscriptionResult, projectFile: string): Promise<TranscriptRef> {
    const id = newTranscriptId();
    const path = transcriptFilePath(projectFile, id);
    await files.replaceText(path, serialiseTranscript(transcript, id));
    const ref = { path, id, words: transcript.words.length };
    this.stored = { transcript, projectFile, ref };
    this.superseded = true;
    return ref;
  }

  /** Once the autosave and the project file both name `ref`, the project's other transcript
   * files (earlier generations, a temporary a crash left) are no one's any more. */
  private async removeSuperseded(projectFile: string, ref: TranscriptRef): Promise<void> {
    try {
      const keep = baseName(ref.path);
      for (const entry of await files.readDir(this.projectsDir)) {
        if (!entry.isDirectory && entry.name !== keep && isTranscriptFileOf(projectFile, entry.name))
          await files.remove(`${this.projectsDir.replace(/\/+$/, "")}/${entry.name}`);
      }
      if (this.stored?.ref === ref) this.superseded = false;
    } catch (e) {
      showError("Earlier transcript files could not be removed", e);
    }
  }

  /** Answers when every save asked for so far has landed. */
  saved(): Promise<void> {
    return this.saving ?? Promise.resolve();
  }

  /** Reads the transcript file a project names. */
  loadTranscript(project: Project): Promise<Project | string> {
    return loadTranscript(project, files);
  }

  /** The saved project of a recording, or null when it has none. */
  async savedProject(path: string): Promise<Project | null> {
    if (!this.projectsDir) return null;
    const file = this.projectFileOf(path);
    if (!(await files.exists(file))) return null;
    const parsed = parseProject(await files.readText(file));
    if (typeof parsed === "string") throw `${file}: ${parsed}`;
    if (parsed.mediaPath !== path) return null;
    const project = await loadTranscript(parsed, files);
    if (typeof project === "string") throw `${file}: ${project}`;
    return project;
  }
}
