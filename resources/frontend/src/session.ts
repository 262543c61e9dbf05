// The open project of this window: media, transcript, edit history and their autosave. Views
// subscribe to changes; every change is saved through the program's autosave (the last
// session) and into the recording's own project file in the projects directory.

import { commands, files } from "./api";
import { History, emptyEdit, keepSegments, removedStretches, type EditState } from "./edit";
import { defaultCaptions, parseProject, projectFilePath, serialiseProject, type CaptionSettings, type Project } from "./project";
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
  private saving: Promise<void> = Promise.resolve();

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
    this.changed();
    if (save) void this.autosave(false);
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
      this.changed();
      this.autosave();
    }
  }

  undo(): void {
    if (this.history.undo()) {
      this.changed();
      this.autosave();
    }
  }

  redo(): void {
    if (this.history.redo()) {
      this.changed();
      this.autosave();
    }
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

  /** Saves in call order, so an older snapshot never lands after a newer one. The project file
   * is written once there is work in it (`project` false: only the last session). */
  autosave(project = true): Promise<void> {
    if (!this.mediaPath) return this.saving;
    const text = serialiseProject(this.snapshot());
    const target = project && this.projectsDir && this.transcript ? projectFilePath(this.projectsDir, this.mediaPath) : "";
    this.saving = this.saving.then(async () => {
      try {
        await commands.writeAutosave(text);
        if (target) await files.writeText(target, text);
        document.body.dataset.saved = String(Date.now());
      } catch (e) {
        showError("The project could not be saved", e);
      }
    });
    return this.saving;
  }

  /** Answers when every save asked for so far has landed. */
  saved(): Promise<void> {
    return this.saving;
  }

  /** The saved project of a recording, or null when it has none. */
  async savedProject(path: string): Promise<Project | null> {
    if (!this.projectsDir) return null;
    const file = projectFilePath(this.projectsDir, path);
    if (!(await files.exists(file))) return null;
    const project = parseProject(await files.readText(file));
    if (typeof project === "string") throw `${file}: ${project}`;
    return project.mediaPath === path ? project : null;
  }
}
