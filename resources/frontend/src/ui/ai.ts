// Summary and chapter titles of the transcript from a language model, and the provider
// settings. The key is kept by the backend in a file only the user can read; once saved, the
// interface shows only its last characters.

import { commands } from "../api";
import { button, clear, field, h, modal, select } from "../dom";
import { formatTime } from "../format";
import { readAiSettings, writeAiSettings, type AiSettings } from "../media";
import type { Session } from "../session";
import type { Word } from "../types";
import { runJob } from "./exports";
import { showError, showNote } from "./notify";

const PROVIDERS: Array<[string, string]> = [
  ["ollama", "Ollama (local)"],
  ["openai", "OpenAI, or a compatible server at the address"],
  ["anthropic", "Anthropic"],
];

/** The kept words as timed lines, about one per `seconds`, for a prompt. */
export function transcriptForPrompt(words: Word[], deleted: number[], seconds = 30, limit = 60000): string {
  const gone = new Set(deleted);
  const lines: string[] = [];
  let line: string[] = [];
  let lineStart = -1;
  for (let i = 0; i < words.length; i++) {
    if (gone.has(i)) continue;
    const w = words[i];
    if (lineStart < 0) lineStart = w.start;
    line.push(w.word);
    if (w.end - lineStart >= seconds) {
      lines.push(`[${formatTime(lineStart)}] ${line.join(" ")}`);
      line = [];
      lineStart = -1;
    }
  }
  if (line.length) lines.push(`[${formatTime(lineStart)}] ${line.join(" ")}`);
  const text = lines.join("\n");
  return text.length > limit ? text.slice(0, limit) + "\n[…]" : text;
}

const TASKS = {
  summary: {
    label: "Summary",
    system: "You summarise transcripts of recordings. Answer in the transcript's language.",
    prompt: "Summarise this transcript in a few short paragraphs:\n\n",
  },
  chapters: {
    label: "Chapter titles",
    system: "You divide transcripts into chapters. Answer in the transcript's language.",
    prompt: "Divide this transcript into chapters. Give one line per chapter: its start time as written in the brackets, then a short title.\n\n",
  },
} as const;

export function aiPanel(session: Session): void {
  const output = h("pre", { class: "ai-output", id: "ai-output", "aria-live": "polite" });
  const run = (task: keyof typeof TASKS) => async () => {
    let settings: AiSettings;
    try {
      settings = await readAiSettings(true);
    } catch (e) {
      return showError("The AI settings could not be read", e);
    }
    if (!settings.provider) return settingsPanel();
    const t = TASKS[task];
    clear(output, "…");
    try {
      const answer = await runJob(`${t.label} from ${settings.provider}`, () =>
        commands.aiComplete({
          prompt: t.prompt + transcriptForPrompt(session.words, session.edit.deleted),
          provider: settings.provider,
          model: settings.model || undefined,
          apiKey: settings.apiKey || undefined,
          baseUrl: settings.baseUrl || undefined,
          systemPrompt: t.system,
        }),
      );
      clear(output, answer || "The model gave an empty answer.");
    } catch (e) {
      clear(output);
      showError(`The ${t.label.toLowerCase()} could not be made`, e);
    }
  };
  const copy = button("Copy", () => void navigator.clipboard?.writeText(output.textContent ?? "").then(() => showNote("Copied."), (e) => showError("Copying failed", e)));
  modal(
    "AI",
    h("div", {}, h("div", { class: "row-buttons" }, button("Summary", run("summary"), { id: "ai-summary" }), button("Chapter titles", run("chapters"), { id: "ai-chapters" })), output),
    [button("Settings…", () => settingsPanel()), copy],
    "ai-panel",
  );
}

export async function settingsPanel(): Promise<void> {
  let current: AiSettings;
  try {
    current = await readAiSettings(false);
  } catch (e) {
    return showError("The AI settings could not be read", e);
  }
  const provider = select(PROVIDERS, current.provider || "ollama", { id: "ai-provider" });
  const model = h("input", { type: "text", id: "ai-model", value: current.model, placeholder: "the provider's default" });
  const baseUrl = h("input", { type: "url", id: "ai-base-url", value: current.baseUrl, placeholder: "http://localhost:11434 for Ollama" });
  const key = h("input", { type: "password", id: "ai-key", autocomplete: "off", placeholder: current.hasKey ? `saved (${current.keyHint}); type to replace` : "none saved" });
  const forget = h("input", { type: "checkbox", id: "ai-forget-key" });
  const models = h("datalist", { id: "ai-model-list" });
  model.setAttribute("list", "ai-model-list");
  const findModels = button("Find local models", async () => {
    try {
      const names = await commands.listOllamaModels(baseUrl.value || undefined);
      clear(models, ...names.map((n) => h("option", { value: n })));
      showNote(names.length ? `${names.length} models found.` : "The server offers no models.");
    } catch (e) {
      showError("The local models could not be listed", e);
    }
  });
  const body = h(
    "div",
    {},
    field("Provider", provider),
    field("Model", h("div", { class: "path-row" }, model, findModels)),
    models,
    field("Address", baseUrl),
    field("API key", key, "Kept in the application data directory, readable only by you."),
    current.hasKey ? field("Remove the saved key", forget) : null,
  );
  const save = button(
    "Save",
    async () => {
      try {
        const saved = await writeAiSettings({
          provider: provider.value,
          model: model.value.trim(),
          baseUrl: baseUrl.value.trim(),
          apiKey: forget.checked ? "" : key.value ? key.value : undefined,
        });
        key.value = "";
        panel.close();
        showNote(saved.hasKey ? `AI settings saved (key ${saved.keyHint}).` : "AI settings saved.");
      } catch (e) {
        showError("The AI settings could not be saved", e);
      }
    },
    { class: "primary", id: "ai-save" },
  );
  const panel = modal("AI settings", body, [save], "ai-settings");
}
