// The editor screen: the player, transcription with its progress and controls, the words of
// the transcript and the tools that work on them.

import { commands, listen } from "../api";
import { renameSpeaker, skipTarget, toggleDeleted, wordAt } from "../edit";
import { button, clear, field, h, modal, select } from "../dom";
import { baseName, formatTime, isVideoPath, playerFailure } from "../format";
import type { Session } from "../session";
import type { ModelInfo, TranscriptionProgress } from "../types";
import { aiPanel, settingsPanel } from "./ai";
import { currentTheme, setTheme } from "./chrome";
import { captionsPanel, cleanAudio, mediaPanel, removeBackground, runJob } from "./exports";
import { featuresPanel } from "./features";
import { OPEN_FEATURES, showError, showNote } from "./notify";
import { TranscriptView } from "./transcript";

const LANGUAGES: Array<[string, string]> = [
  ["", "Detect"], ["en", "English"], ["de", "German"], ["fr", "French"], ["es", "Spanish"], ["it", "Italian"],
  ["nl", "Dutch"], ["pt", "Portuguese"], ["pl", "Polish"], ["sv", "Swedish"], ["ja", "Japanese"], ["zh", "Chinese"],
];
const DEFAULT_MODELS = ["tiny", "base", "small", "medium", "large-v3"];

/** Asks the window to look for an interrupted transcription again. */
export const RESUME_CHECK = "murmelix:resume-check";

/** Runs `work` once the next frame has been drawn (at once in a hidden page, which draws none). */
function afterNextFrame(work: () => void): void {
  if (document.hidden) setTimeout(work, 0);
  else requestAnimationFrame(() => setTimeout(work, 0));
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === "AbortError";
}

export interface EditorHost {
  openFile(): void;
  goHome(): void;
}

export class Editor {
  readonly el: HTMLElement;
  private player: HTMLMediaElement;
  private readonly playerBox: HTMLElement;
  private readonly view: TranscriptView;
  private readonly progressBox: HTMLElement;
  private readonly progressBar: HTMLProgressElement;
  private readonly progressText: HTMLElement;
  private readonly pauseButton: HTMLButtonElement;
  private readonly modelSelect: HTMLSelectElement;
  private readonly languageSelect: HTMLSelectElement;
  private readonly transcribeButton: HTMLButtonElement;
  private readonly status: HTMLElement;
  private readonly toolButtons: HTMLButtonElement[] = [];
  private readonly undoButton: HTMLButtonElement;
  private readonly redoButton: HTMLButtonElement;
  private readonly emptyNote: HTMLElement;
  private readonly backgroundButton: HTMLButtonElement;
  private transcribing = false;
  private paused = false;
  private skipDeleted = true;
  private lastWords: unknown = null;
  /** The media the player has or is about to get. */
  private playerUrl = "";

  constructor(private readonly session: Session, host: EditorHost) {
    this.player = this.makePlayer(false);
    this.playerBox = h("div", { class: "player" }, this.player);
    this.view = new TranscriptView({
      seek: (t) => this.seek(t),
      renameSpeaker: (label) => this.renameSpeakerPanel(label),
    });
    this.modelSelect = select(DEFAULT_MODELS.map((m) => [m, m]), "base", { id: "model", "aria-label": "Model" });
    this.languageSelect = select(LANGUAGES, "", { id: "language", "aria-label": "Language" });
    this.transcribeButton = button("Transcribe", () => void this.transcribe(false), { id: "transcribe", class: "primary" });
    this.progressBar = h("progress", { max: 100, value: 0, id: "transcribe-progress" });
    this.progressText = h("span", { id: "transcribe-stage" });
    this.pauseButton = button("Pause", () => void this.togglePause(), { id: "transcribe-pause" });
    this.progressBox = h(
      "div",
      { class: "progress-box", hidden: true, role: "status" },
      this.progressBar,
      this.progressText,
      this.pauseButton,
      button("Cancel", () => void this.cancel(), { id: "transcribe-cancel" }),
    );
    const tool = (label: string, action: () => void, attrs: Record<string, string> = {}) => {
      const b = button(label, action, attrs);
      this.toolButtons.push(b);
      return b;
    };
    this.backgroundButton = button("Remove background…", () => void removeBackground(this.session), { id: "remove-background", title: "Replace a video's background" });
    this.undoButton = button("Undo", () => this.session.undo(), { id: "undo", title: "Undo (Ctrl+Z)" });
    this.redoButton = button("Redo", () => this.session.redo(), { id: "redo", title: "Redo (Ctrl+Shift+Z)" });
    const toolbar = h(
      "div",
      { class: "toolbar", role: "toolbar" },
      button("Open…", () => host.openFile(), { id: "open", title: "Open a recording (Ctrl+O)" }),
      button("Home", () => host.goHome(), { id: "home" }),
      h("span", { class: "sep" }),
      this.modelSelect,
      this.languageSelect,
      this.transcribeButton,
      h("span", { class: "sep" }),
      this.undoButton,
      this.redoButton,
      tool("Strike out", () => this.deleteSelection(), { id: "strike", title: "Strike out the selected words (Delete)" }),
      tool("Identify speakers", () => void this.identifySpeakers(), { id: "speakers" }),
      h("span", { class: "sep" }),
      tool("Captions…", () => captionsPanel(this.session), { id: "export-captions", title: "Export captions (Ctrl+E)" }),
      button("Export cut…", () => mediaPanel(this.session), { id: "export-media", title: "Export the cut media (Ctrl+S)" }),
      button("Clean audio…", () => void cleanAudio(this.session), { id: "clean-audio" }),
      this.backgroundButton,
      tool("AI…", () => aiPanel(this.session), { id: "ai" }),
      h("span", { class: "sep" }),
      button("Features…", () => featuresPanel(), { id: "features" }),
      button("Settings…", () => void this.settings(), { id: "settings" }),
    );
    this.status = h("div", { class: "statusbar", id: "status" });
    this.emptyNote = h("div", { class: "empty", id: "no-transcript" }, "No transcript yet: choose a model and a language, then Transcribe.");
    this.el = h(
      "section",
      { id: "screen-editor", class: "screen" },
      toolbar,
      this.playerBox,
      this.progressBox,
      this.emptyNote,
      this.view.el,
      h("div", { class: "footer" }, this.status, h("div", { id: "jobs" })),
    );
    session.onChange(() => this.sync());
    window.addEventListener(OPEN_FEATURES, () => featuresPanel());
    void listen<TranscriptionProgress>("transcription-progress", (p) => this.onProgress(p));
    void this.loadModels();
  }

  /** The keys of the editor; answers whether it used the key. */
  handleKey(e: KeyboardEvent): boolean {
    const inField = (e.target as HTMLElement).closest?.("input, select, textarea, dialog");
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key.toLowerCase() === "z" && !inField) {
      if (e.shiftKey) this.session.redo();
      else this.session.undo();
      return true;
    }
    if (ctrl && e.key.toLowerCase() === "y" && !inField) {
      this.session.redo();
      return true;
    }
    if (ctrl && e.key.toLowerCase() === "s") {
      if (this.session.mediaPath) mediaPanel(this.session);
      return true;
    }
    if (ctrl && e.key.toLowerCase() === "e") {
      if (this.session.transcript) captionsPanel(this.session);
      return true;
    }
    if (inField) return false;
    if (e.key === " " && !ctrl && !(e.target as HTMLElement).closest?.("button")) {
      if (this.player.paused) void this.player.play().catch((err) => {
        // A pause before playback began aborts the play request: no failure of the player.
        if (!isAbort(err)) showError("The recording cannot be played", err);
      });
      else this.player.pause();
      return true;
    }
    if (e.key === "Delete" || e.key === "Backspace") {
      this.deleteSelection();
      return true;
    }
    if (e.key === "Escape") {
      this.view.clearSelection();
      return true;
    }
    if ((e.key === "Home" || e.key === "End") && this.session.words.length > 0) {
      this.view.moveTo(e.key === "Home" ? 0 : this.session.words.length - 1, e.shiftKey);
      return true;
    }
    if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      this.view.moveFocus(e.key === "ArrowRight" ? 1 : -1, e.shiftKey);
      return true;
    }
    return false;
  }

  show(): void {
    this.sync();
  }

  /** Lays the screen out once, unseen, while another one shows: its first layout (styles, fonts,
   * controls) is then done before a project is opened on it. The player gets its controls here,
   * not when it is made: they hold the page some 50 ms, which would hold back the window's first
   * calls. */
  warmUp(): void {
    this.player.controls = true;
    if (!this.el.hidden) return;
    this.el.classList.add("warming");
    this.el.hidden = false;
    afterNextFrame(() => {
      this.el.classList.remove("warming");
      if (document.body.dataset.screen !== "editor") this.el.hidden = true;
    });
  }

  private sync(): void {
    const s = this.session;
    if (this.playerUrl !== s.mediaUrl) {
      this.playerUrl = s.mediaUrl;
      this.swapPlayer(isVideoPath(s.mediaPath));
      this.player.controls = true;
      // The media's pipeline is set up on the page's thread and takes a good while: the player
      // gets its source once the frame with the words has been drawn, so they show first.
      const player = this.player;
      const url = s.mediaUrl;
      if (url) afterNextFrame(() => this.playerUrl === url && this.player === player && player.setAttribute("src", url));
      else player.removeAttribute("src");
    }
    if (s.model) this.modelSelect.value = s.model;
    if (s.language !== undefined) this.languageSelect.value = s.language;
    if (this.lastWords !== s.words) {
      this.lastWords = s.words;
      this.view.setWords(s.words);
    }
    this.view.setEdit(s.edit.deleted, s.edit.speakerNames);
    const has = !!s.transcript && s.words.length > 0;
    this.view.el.hidden = !has;
    this.view.refresh();
    this.emptyNote.hidden = has || this.transcribing;
    if (s.transcript && s.words.length === 0) this.emptyNote.textContent = "The transcription found no words in this recording.";
    else this.emptyNote.textContent = "No transcript yet: choose a model and a language, then Transcribe.";
    for (const b of this.toolButtons) b.disabled = !has;
    this.undoButton.disabled = !s.history.canUndo;
    this.redoButton.disabled = !s.history.canRedo;
    this.transcribeButton.disabled = this.transcribing || !s.mediaPath;
    this.backgroundButton.disabled = !isVideoPath(s.mediaPath);
    this.updateStatus();
  }

  private swapPlayer(video: boolean): void {
    if (this.player.tagName === (video ? "VIDEO" : "AUDIO")) return;
    this.player.pause();
    this.player = this.makePlayer(video);
    clear(this.playerBox, this.player);
  }

  private makePlayer(video: boolean): HTMLMediaElement {
    const player = h(video ? "video" : "audio", { id: "player", preload: "metadata", "aria-label": "Player of the recording" });
    player.addEventListener("timeupdate", () => this.onTime());
    player.addEventListener("play", () => this.tick());
    player.addEventListener("loadedmetadata", () => this.updateStatus());
    player.addEventListener("error", () => {
      if (player.getAttribute("src")) showError("The recording cannot be played here", playerFailure(player.error));
    });
    return player;
  }

  private updateStatus(): void {
    const s = this.session;
    const parts = [baseName(s.mediaPath)];
    if (s.duration) parts.push(formatTime(s.duration));
    if (s.transcript) parts.push(`${s.words.length} words`, `${s.edit.deleted.length} struck out`);
    if (s.transcript?.language) parts.push(`language ${s.transcript.language}`);
    this.status.textContent = parts.filter(Boolean).join(" · ");
  }

  private seek(t: number): void {
    this.player.currentTime = t;
    this.view.setCurrent(wordAt(this.session.words, t), false);
  }

  private onTime(): void {
    const t = this.player.currentTime;
    if (this.skipDeleted && !this.player.paused) {
      const jump = skipTarget(t, this.session.removed());
      if (jump !== null) {
        this.player.currentTime = jump;
        return;
      }
    }
    this.view.setCurrent(wordAt(this.session.words, t), !this.player.paused);
  }

  /** Follows playback more often than timeupdate does, so highlights keep pace with speech. */
  private tick(): void {
    if (this.player.paused) return;
    this.onTime();
    requestAnimationFrame(() => this.tick());
  }

  private deleteSelection(): void {
    const chosen = this.view.selection();
    if (chosen.length === 0) {
      showNote("Select words first: press on a word and drag, or Shift+click.");
      return;
    }
    this.session.apply(toggleDeleted(this.session.edit, chosen, this.session.words.length));
  }

  private renameSpeakerPanel(label: string): void {
    const input = h("input", { type: "text", id: "speaker-name", value: this.session.edit.speakerNames[label] ?? label });
    const save = () => {
      this.session.apply(renameSpeaker(this.session.edit, label, input.value));
      panel.close();
    };
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") save();
    });
    const panel = modal(`Rename ${label}`, field("Name", input), [button("Rename", save, { class: "primary", id: "speaker-save" })], "speaker-panel");
    input.select();
  }

  private async loadModels(): Promise<void> {
    let found: ModelInfo[] = [];
    try {
      found = await commands.listModels();
    } catch (e) {
      showError("The installed models could not be listed", e);
    }
    const names = new Set(DEFAULT_MODELS);
    for (const m of found) if (m.kind === "whisper" && m.name) names.add(m.name);
    const installed = new Set(found.filter((m) => m.kind === "whisper").map((m) => m.name));
    const value = this.modelSelect.value;
    clear(this.modelSelect, ...[...names].map((n) => h("option", { value: n }, installed.has(n) ? `${n} (installed)` : n)));
    this.modelSelect.value = value;
  }

  /** Transcribes the open recording; `resume` continues an interrupted run instead. */
  async transcribe(resume: boolean): Promise<void> {
    if (this.transcribing) return;
    const s = this.session;
    if (s.transcript && s.edit.deleted.length > 0 && !resume && !confirm("Transcribing again replaces the transcript and its edit. Go on?")) return;
    this.transcribing = true;
    this.paused = false;
    this.pauseButton.textContent = "Pause";
    this.progressBox.hidden = false;
    this.progressBar.value = 0;
    this.progressText.textContent = resume ? "Resuming…" : "Starting…";
    // The choice shown is the choice sent: read it before anything redraws the lists.
    const model = this.modelSelect.value;
    const language = this.languageSelect.value || null;
    s.model = model;
    s.language = language ?? "";
    this.sync();
    try {
      const result = await commands.transcribe(s.mediaPath, model, language, resume);
      s.setTranscript(result);
      showNote(`Transcribed: ${result.words.length} words.`);
    } catch (e) {
      if (e === "Cancelled") {
        showNote("The transcription was cancelled; it can be resumed from Home.");
        window.dispatchEvent(new Event(RESUME_CHECK));
      }
      else showError("The transcription failed", e);
    } finally {
      this.transcribing = false;
      this.progressBox.hidden = true;
      this.sync();
    }
  }

  private onProgress(p: TranscriptionProgress): void {
    if (!this.transcribing) return;
    if (p.percent > 0 || p.stage !== "transcribing") this.progressBar.value = Math.min(p.percent, 100);
    this.progressText.textContent = `${p.stage}${p.message ? ": " + p.message : ""} (${Math.min(p.percent, 100)} %)`;
  }

  private async togglePause(): Promise<void> {
    try {
      if (this.paused) await commands.resumeTranscription();
      else await commands.pauseTranscription();
      this.paused = !this.paused;
      this.pauseButton.textContent = this.paused ? "Resume" : "Pause";
      if (this.paused) this.progressText.textContent = "Paused";
    } catch (e) {
      showError(this.paused ? "The transcription could not be resumed" : "The transcription could not be paused", e);
    }
  }

  private async cancel(): Promise<void> {
    try {
      if (this.paused) await commands.resumeTranscription();
      await commands.cancelTranscription();
    } catch (e) {
      showError("The transcription could not be cancelled", e);
    }
  }

  private async identifySpeakers(): Promise<void> {
    const s = this.session;
    if (!s.transcript) return;
    const count = h("input", { type: "number", min: 0, max: 20, value: "", id: "speaker-count", placeholder: "find out" });
    const go = async () => {
      panel.close();
      const n = count.value ? Math.max(0, Math.round(Number(count.value))) : null;
      try {
        const labelled = await runJob("Identifying speakers", () => commands.diarize(s.transcript!, s.mediaPath, n));
        if (labelled.words.length !== s.words.length) throw "The speaker labels do not fit the transcript's words.";
        s.setTranscript(labelled, true);
        const speakers = new Set(labelled.words.map((w) => w.speaker).filter((x) => x !== undefined));
        showNote(`${speakers.size} ${speakers.size === 1 ? "speaker" : "speakers"} found. Click a speaker's name to rename it.`);
      } catch (e) {
        showError("The speakers could not be identified", e);
      }
    };
    const panel = modal("Identify speakers", field("Number of speakers", count, "Leave empty to let it be found out."), [button("Identify", go, { class: "primary", id: "speakers-go" })], "speakers-panel");
  }

  private async settings(): Promise<void> {
    let align = true;
    try {
      align = await commands.getAlign();
    } catch (e) {
      showError("The alignment setting could not be read", e);
    }
    const theme = select([["system", "Follow the desktop"], ["light", "Light"], ["dark", "Dark"]], currentTheme(), { id: "theme" });
    theme.addEventListener("change", () => setTheme(theme.value));
    const alignBox = h("input", { type: "checkbox", id: "align", checked: align });
    alignBox.addEventListener("change", () => {
      commands.setAlign(alignBox.checked).catch((e) => {
        showError("The alignment setting could not be saved", e);
        alignBox.checked = !alignBox.checked;
      });
    });
    const skip = h("input", { type: "checkbox", id: "skip-deleted", checked: this.skipDeleted });
    skip.addEventListener("change", () => (this.skipDeleted = skip.checked));
    modal(
      "Settings",
      h(
        "div",
        {},
        field("Theme", theme),
        field("Align word times", alignBox, "Finer word times after transcription (slower)."),
        field("Skip struck-out words while playing", skip),
        button("AI provider…", () => void settingsPanel()),
      ),
      [],
      "settings-panel",
    );
  }
}
