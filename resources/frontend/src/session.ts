// The open project of this window: media, transcript, edit history and their autosave. Views
// subscribe to changes; every change of the edit is saved through the program's autosave.

import { commands } from "./api";
import { History, emptyEdit, keepSegments, removedStretches, type EditState } from "./edit";
import { serialiseProject, type Project } from "./project";
import type { KeepSegment, TranscriptionResult } from "./types";
import { showError } from "./ui/notify";

type Listener = () => void;

export class Session {
  mediaPath = "";
  mediaUrl = "";
  duration: number | undefined;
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

  open(path: string, url: string): void {
    this.mediaPath = path;
    this.mediaUrl = url;
    this.duration = undefined;
    this.transcript = null;
    this.history.reset(emptyEdit());
    this.changed();
    this.autosave();
  }

  restore(project: Project, url: string): void {
    this.mediaPath = project.mediaPath;
    this.mediaUrl = url;
    this.transcript = project.transcript;
    this.model = project.model;
    this.language = project.language;
    this.history.reset(project.edit);
    this.changed();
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

  keep(): KeepSegment[] {
    return keepSegments(this.words, this.edit.deleted, this.duration);
  }

  removed(): KeepSegment[] {
    return removedStretches(this.words, this.edit.deleted);
  }

  snapshot(): Project {
    return { mediaPath: this.mediaPath, transcript: this.transcript, edit: this.edit, model: this.model, language: this.language };
  }

  /** Saves in call order, so an older snapshot never lands after a newer one. */
  autosave(): Promise<void> {
    if (!this.mediaPath) return this.saving;
    const text = serialiseProject(this.snapshot());
    this.saving = this.saving.then(() =>
      commands.writeAutosave(text).then(
        () => {
          document.body.dataset.saved = String(Date.now());
        },
        (e) => showError("The project could not be autosaved", e),
      ),
    );
    return this.saving;
  }
}
