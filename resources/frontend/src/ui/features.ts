// The optional features with their sizes, install buttons and progress, and the models on
// this machine, which can be downloaded and deleted.

import { commands, errorText, invoke, listen } from "../api";
import { button, clear, h, modal } from "../dom";
import { formatBytes } from "../format";
import type { MlStatus } from "../types";
import { runJob } from "./exports";
import { showError, showNote } from "./notify";

interface FeatureEvent {
  feature: string;
  phase?: string;
  message?: string;
  est_size?: string;
  error?: string;
}

/** Progress texts of installations, kept while the panel is closed. */
const progress = new Map<string, string>();
let listening = false;
let refreshPanel: (() => void) | null = null;

export async function listenToFeatures(): Promise<void> {
  if (listening) return;
  listening = true;
  await listen<FeatureEvent>("ml-feature-progress", (p) => {
    progress.set(p.feature, p.message ?? p.phase ?? "Installing…");
    refreshPanel?.();
  });
  await listen<FeatureEvent>("ml-feature-done", (p) => {
    progress.delete(p.feature);
    showNote(`${p.feature} is installed.`);
    refreshPanel?.();
  });
  await listen<FeatureEvent>("ml-feature-error", (p) => {
    progress.delete(p.feature);
    void installFailure(p.feature, p.error ?? "unknown error");
    refreshPanel?.();
  });
}

/** A failed install with its cause: the installer writes its errors (no network, a missing
 * compiler) into backend.log, whose last lines are shown with the failure. */
async function installFailure(feature: string, error: string): Promise<void> {
  let detail = "";
  try {
    const log = await invoke<{ path: string; tail: string }>("get_backend_log");
    const lines = log.tail.split("\n").filter((l) => l.trim()).slice(-8);
    if (lines.length) detail = `\n\nThe installer's last words (${log.path}):\n${lines.join("\n")}`;
  } catch (e) {
    detail = `\n\nbackend.log could not be read: ${errorText(e)}`;
  }
  showError(`${feature} could not be installed`, error + detail);
}

const SPEECH_MODELS = ["tiny", "base", "small", "medium", "large-v3"];

export function featuresPanel(): void {
  const features = h("tbody");
  const models = h("tbody");
  const refresh = async () => {
    let status: MlStatus;
    try {
      status = await commands.mlStatus();
    } catch (e) {
      return showError("The optional features could not be listed", e);
    }
    clear(
      features,
      ...status.catalog.map((row) => {
        const state = status.features[row.name] ?? { installed: false, installing: false };
        const note = progress.get(row.name);
        const action = state.installed
          ? h("span", { class: "ok" }, "installed")
          : state.installing || note
            ? h("span", { class: "busy" }, h("span", { class: "spinner", "aria-hidden": "true" }), note ?? "installing…")
            : button("Install", () => {
                progress.set(row.name, "Starting…");
                commands.installFeature(row.name).then(refresh, (e) => {
                  progress.delete(row.name);
                  showError(`${row.description} could not be installed`, e);
                  void refresh();
                });
                void refresh();
              }, { "data-feature": row.name });
        return h("tr", {}, h("td", {}, row.description), h("td", {}, row.est_size), h("td", {}, action));
      }),
    );
    try {
      const list = await commands.listModels();
      clear(
        models,
        ...(list.length === 0 ? [h("tr", {}, h("td", { colspan: 4 }, "No models are on this machine yet."))] : []),
        ...list.map((m) =>
          h(
            "tr",
            {},
            h("td", {}, m.name || "(unnamed)"),
            h("td", {}, m.kind === "whisper" ? "speech" : "language"),
            h("td", {}, formatBytes(m.size_bytes)),
            h("td", {}, button("Delete", async () => {
              if (!confirm(`Delete ${m.name} (${formatBytes(m.size_bytes)})?`)) return;
              try {
                await commands.deleteModel(m.path);
                showNote(`${m.name} was deleted.`);
              } catch (e) {
                showError(`${m.name} could not be deleted`, e);
              }
              void refresh();
            })),
          ),
        ),
      );
    } catch (e) {
      showError("The models could not be listed", e);
    }
  };
  const download = h("select", { id: "model-download" }, ...SPEECH_MODELS.map((m) => h("option", { value: m }, m)));
  const get = button("Download", async () => {
    try {
      const answer = await runJob(`Downloading ${download.value}`, () => commands.ensureModel(download.value));
      showNote(answer);
    } catch (e) {
      showError(`${download.value} could not be downloaded`, e);
    }
    void refresh();
  });
  const body = h(
    "div",
    {},
    h("h3", {}, "Optional features"),
    h("table", {}, h("thead", {}, h("tr", {}, h("th", {}, "Feature"), h("th", {}, "Size"), h("th", {}, ""))), features),
    h("h3", {}, "Models"),
    h("table", {}, h("thead", {}, h("tr", {}, h("th", {}, "Name"), h("th", {}, "Kind"), h("th", {}, "Size"), h("th", {}, ""))), models),
    h("div", { class: "path-row" }, h("span", {}, "Speech model"), download, get),
  );
  const panel = modal("Features and models", body, [], "features-panel");
  refreshPanel = () => void refresh();
  panel.el.addEventListener("close", () => (refreshPanel = null));
  void refresh();
}
