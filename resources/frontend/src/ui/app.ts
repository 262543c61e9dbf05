// The window's screens: setup progress on a first start, the home screen to open a recording
// (dialog, drop, recent projects, demo) with the offers to restore an autosaved edit or resume
// an interrupted transcription, and the editor.

import { commands, dialogs, errorText, files, hasPageApi, listen } from "../api";
import { button, clear, h, openPanels } from "../dom";
import { MEDIA_EXTENSIONS, baseName, pathFromFileUri } from "../format";
import { openMedia } from "../media";
import { addRecent, folderItems, parseProject, projectFilePath, type Project } from "../project";
import { Session } from "../session";
import type { ResumeInfo } from "../types";
import { applyTheme, titleBar } from "./chrome";
import { Editor, RESUME_CHECK } from "./editor";
import { listenToFeatures } from "./features";
import { attempt, showError, showNote } from "./notify";

const RECENT_KEY = "murmelix.recent";

type Screen = "setup" | "home" | "editor";
/** The autosave's project, read, with the player's address of its recording being asked for. */
type AutosaveRead = { project: Project; media: Promise<string> };

export class App {
  private readonly session = new Session();
  private readonly title = titleBar();
  private readonly main: HTMLElement;
  private readonly setupScreen: HTMLElement;
  private readonly homeScreen: HTMLElement;
  private readonly editor: Editor;
  private readonly offers: HTMLElement;
  private readonly recentList: HTMLElement;
  private readonly projectsList: HTMLElement;
  private screen: Screen = "home";

  constructor(root: HTMLElement) {
    applyTheme();
    this.setupScreen = h("section", { id: "screen-setup", class: "screen", hidden: true });
    this.offers = h("div", { id: "offers" });
    this.recentList = h("ul", { class: "recent", id: "recent" });
    this.projectsList = h("ul", { class: "recent", id: "projects" });
    this.homeScreen = h(
      "section",
      { id: "screen-home", class: "screen", hidden: true },
      this.offers,
      h(
        "div",
        { class: "drop-zone", id: "drop-zone" },
        h("h1", {}, "Open a recording"),
        h("p", {}, "Drop an audio or video file here, or:"),
        h(
          "div",
          { class: "row-buttons" },
          button("Open a file…", () => void this.openFile(), { class: "primary", id: "open-file" }),
          button("Try the demo recording", () => void this.openDemo(), { id: "open-demo" }),
        ),
      ),
      h("div", { class: "lists" }, h("div", {}, h("h2", {}, "Recent recordings"), this.recentList), h("div", {}, h("h2", {}, "Projects folder"), this.projectsList)),
    );
    this.editor = new Editor(this.session, { openFile: () => void this.openFile(), goHome: () => this.show("home") });
    this.main = h("main", {}, this.setupScreen, this.homeScreen, this.editor.el);
    clear(root, this.title.el, this.main);
    this.session.onChange(() => this.title.setTitle(baseName(this.session.mediaPath)));
    document.addEventListener("keydown", (e) => this.onKey(e));
    this.acceptDrops();
  }

  async start(): Promise<void> {
    if (!hasPageApi()) {
      this.show("home");
      showError("The program's commands are not available", "This page is meant to be shown inside the Murmelix window.");
      return;
    }
    void listenToFeatures().catch((e) => showError("Feature events are not received", e));
    void listen<ResumeInfo>("resume-available", (info) => this.offerResume(info));
    // Read, with the transcript it names, while the setup status and the projects folder are
    // asked for: it is the long one.
    const autosave = attempt("The autosave could not be read", commands.readAutosave).then((text) => (text ? this.readAutosave(text) : null));
    window.addEventListener(RESUME_CHECK, () => void attempt("An interrupted transcription could not be looked for", commands.resumeState).then((info) => info && this.offerResume(info)));
    const ready = await this.waitForSetup();
    if (!ready) return;
    this.session.projectsDir = (await attempt("The projects folder could not be found", commands.projectsDirectory)) ?? "";
    this.show("home");
    this.editor.warmUp();
    void this.refreshLists();
    await this.offerRestore(autosave);
    const resume = await attempt("An interrupted transcription could not be looked for", commands.resumeState);
    if (resume) this.offerResume(resume);
  }

  private show(screen: Screen): void {
    this.screen = screen;
    this.setupScreen.hidden = screen !== "setup";
    this.homeScreen.hidden = screen !== "home";
    this.editor.el.hidden = screen !== "editor";
    document.body.dataset.screen = screen;
    if (screen === "home") void this.refreshLists();
    if (screen === "editor") this.editor.show();
  }

  /** Shows the setup progress until the runtime is ready; answers false after a failure. */
  private async waitForSetup(): Promise<boolean> {
    const status = await attempt("The setup status could not be read", commands.setupStatus);
    if (!status || status.done) return true;
    this.show("setup");
    const bar = h("progress", { id: "setup-progress" });
    const step = h("p", { id: "setup-step" }, "Preparing the speech runtime…");
    const failure = h("div", { id: "setup-failure", hidden: true });
    clear(this.setupScreen, h("div", { class: "setup" }, h("h1", {}, "Setting up Murmelix"), bar, step, failure));
    if (status.error) this.setupFailed(failure, status.error);
    return new Promise<boolean>((resolve) => {
      void listen<{ phase?: string; message?: string }>("setup-progress", (p) => {
        failure.hidden = true;
        step.textContent = p.message || p.phase || "Working…";
      });
      void listen<{ error?: string }>("setup-error", (p) => this.setupFailed(failure, p.error ?? "unknown error"));
      void listen("setup-done", () => {
        step.textContent = "Ready. Starting the editor…";
        resolve(true);
      });
    });
  }

  private setupFailed(box: HTMLElement, error: string): void {
    box.hidden = false;
    clear(
      box,
      h("p", { class: "error" }, `Setup failed: ${error}`),
      h("p", {}, "Details are in backend.log in the application data directory."),
      button("Try again", async () => {
        box.hidden = true;
        try {
          await commands.startBackend();
          location.reload();
        } catch (e) {
          this.setupFailed(box, errorText(e));
        }
      }, { id: "setup-retry" }),
    );
  }

  private async refreshLists(): Promise<void> {
    const recent = this.recent();
    const dir = this.session.projectsDir;
    const withProject = await Promise.all(recent.map((p) => (dir ? files.exists(projectFilePath(dir, p)).catch(() => false) : Promise.resolve(false))));
    clear(
      this.recentList,
      ...(recent.length
        ? recent.map((p, i) =>
            h("li", {}, button(withProject[i] ? `${baseName(p)} — project` : baseName(p), () => void this.openPath(p), { title: p, class: "link", "data-path": p, "data-project": withProject[i] ? "yes" : "no" })),
          )
        : [h("li", { class: "hint" }, "Nothing opened yet.")]),
    );
    if (!dir) return;
    const entries = await attempt("The projects folder could not be listed", () => files.readDir(dir));
    const items = entries ? folderItems(dir, entries) : [];
    clear(
      this.projectsList,
      ...(items.length
        ? items.map((item) =>
            h(
              "li",
              {},
              button(item.kind === "project" ? `${item.label} — project` : item.label, () => void (item.kind === "project" ? this.openProjectFile(item.path) : this.openPath(item.path)), {
                title: item.path,
                class: "link",
                "data-path": item.path,
                "data-kind": item.kind,
              }),
            ),
          )
        : [h("li", { class: "hint" }, `Nothing in ${dir} yet.`)]),
    );
  }

  private async openProjectFile(file: string): Promise<void> {
    try {
      const project = parseProject(await files.readText(file));
      if (typeof project === "string") throw project;
      await this.openPath(project.mediaPath);
    } catch (e) {
      showError(`${baseName(file)} could not be opened`, e);
    }
  }

  private recent(): string[] {
    try {
      const list = JSON.parse(localStorage.getItem(RECENT_KEY) ?? "[]");
      return Array.isArray(list) ? list.filter((p) => typeof p === "string") : [];
    } catch {
      return [];
    }
  }

  async openFile(folder?: string): Promise<void> {
    try {
      const defaultPath = folder ?? (await commands.projectsDirectory().catch(() => undefined));
      const path = await dialogs.open("Open a recording", [{ name: "Audio and video", extensions: MEDIA_EXTENSIONS }, { name: "All files", extensions: ["*"] }], defaultPath);
      if (path) await this.openPath(path);
    } catch (e) {
      showError("The file could not be opened", e);
    }
  }

  async openDemo(): Promise<void> {
    try {
      await this.openPath(await commands.ensureDemoFile());
    } catch (e) {
      showError("The demo recording could not be opened", e);
    }
  }

  /** Opens a recording with its saved project, when it has one. */
  async openPath(path: string): Promise<void> {
    try {
      await this.session.saved();
      const project = await this.session.savedProject(path);
      const url = await openMedia(path);
      this.session.open(path, url, project);
      localStorage.setItem(RECENT_KEY, JSON.stringify(addRecent(this.recent(), path)));
      this.show("editor");
    } catch (e) {
      showError(`${baseName(path)} could not be opened`, e);
    }
  }

  private acceptDrops(): void {
    // The window reports files dropped on it as events; a drop the page itself receives (a
    // browser-style drop in development) is taken too, so the view never navigates to the file.
    const dragging = (on: boolean) => document.body.classList.toggle("dragging", on);
    void listen("drag-enter", () => dragging(true));
    void listen("drag-over", () => dragging(true));
    void listen("drag-leave", () => dragging(false));
    void listen<{ paths?: string[] }>("drag-drop", (p) => {
      dragging(false);
      const path = p.paths?.[0];
      if (path) void this.openPath(path);
      else showError("The dropped item could not be opened", "Drop a file from the file manager.");
    });
    const over = (e: DragEvent) => {
      e.preventDefault();
      document.body.classList.add("dragging");
    };
    window.addEventListener("dragenter", over);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", (e) => {
      if (!e.relatedTarget) document.body.classList.remove("dragging");
    });
    window.addEventListener("drop", (e) => {
      e.preventDefault();
      document.body.classList.remove("dragging");
      const uris = (e.dataTransfer?.getData("text/uri-list") ?? "").split(/\r?\n/).filter((l) => l && !l.startsWith("#"));
      const path = uris.map(pathFromFileUri).find((p): p is string => !!p);
      if (path) void this.openPath(path);
      else showError("The dropped item could not be opened", "Drop a file from the file manager.");
    });
  }

  /** The autosave's project with the transcript it names, and the player's address of its
   * recording, asked for meanwhile: "Restore it" then shows the editor within the press, with no
   * frame of the home screen drawn first (a window's first frames are slow to paint, and the
   * editor's would wait). */
  private async readAutosave(text: string): Promise<AutosaveRead | string> {
    const parsed = parseProject(text);
    if (typeof parsed === "string") return parsed;
    const media = openMedia(parsed.mediaPath);
    // A failure is asked again at the restore: the file may be back, or the backend was starting.
    media.catch(() => {});
    const project = await this.session.loadTranscript(parsed);
    return typeof project === "string" ? project : { project, media };
  }

  private async offerRestore(autosave: Promise<AutosaveRead | string | null>): Promise<void> {
    const read = await autosave;
    if (!read) return;
    if (typeof read === "string") {
      showError("The autosaved project could not be restored", read);
      return;
    }
    const { project, media } = read;
    const words = project.transcript?.words.length ?? 0;
    const when = project.savedAt ? new Date(project.savedAt).toLocaleString() : "earlier";
    const offer = h(
      "div",
      { class: "offer", id: "restore-offer" },
      h("p", {}, `Your edit of ${baseName(project.mediaPath)} (${words} words, ${project.edit.deleted.length} struck out) from ${when} was kept.`),
      button("Restore it", () => void this.restore(project, media, offer), { class: "primary", id: "restore" }),
      button("Discard", () => {
        offer.remove();
        void attempt("The autosave could not be removed", commands.deleteAutosave);
      }, { id: "restore-discard" }),
    );
    this.offers.append(offer);
  }

  private async restore(project: Project, media: Promise<string>, offer: HTMLElement): Promise<void> {
    try {
      const url = await media.catch(() => openMedia(project.mediaPath));
      this.session.restore(project, url);
      offer.remove();
      this.show("editor");
      showNote("Your edit was restored.");
    } catch (e) {
      showError(`${baseName(project.mediaPath)} could not be opened again`, e);
    }
  }

  private offerResume(info: ResumeInfo): void {
    if (document.getElementById("resume-offer")) return;
    const offer = h(
      "div",
      { class: "offer", id: "resume-offer" },
      h("p", {}, `The transcription of ${baseName(info.file_path)} with ${info.model_name} was interrupted after ${info.chunks_completed} of ${info.chunks_total} parts.`),
      button("Resume", async () => {
        offer.remove();
        await this.openPath(info.file_path);
        await this.editor.transcribe(true);
      }, { class: "primary", id: "resume" }),
      button("Open as it is", async () => {
        try {
          const partial = await commands.loadPartial();
          await this.openPath(info.file_path);
          this.session.setTranscript(partial);
          offer.remove();
        } catch (e) {
          showError("The finished parts could not be opened", e);
        }
      }, { id: "resume-partial" }),
      button("Dismiss", async () => {
        offer.remove();
        await attempt("The interrupted transcription could not be dismissed", commands.dismissResumeState);
      }, { id: "resume-dismiss" }),
    );
    this.offers.append(offer);
    if (this.screen === "editor") showNote(`An interrupted transcription of ${baseName(info.file_path)} can be resumed from Home.`);
  }

  private onKey(e: KeyboardEvent): void {
    if (openPanels().length) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key.toLowerCase() === "o") {
      e.preventDefault();
      void this.openFile();
      return;
    }
    if (this.screen === "editor" && this.editor.handleKey(e)) e.preventDefault();
  }
}
