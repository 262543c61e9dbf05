// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listenToFeatures } from "../src/ui/features";

// The page API exists only inside the Murmelix window: this one delivers events the test
// emits and answers `get_backend_log` as each case sets it.
type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Handler>();
let backendLog: () => Promise<unknown>;

beforeAll(async () => {
  window.murmelix = {
    invoke: (command: string) => (command === "get_backend_log" ? backendLog() : Promise.resolve(null)),
    listen: (event: string, handler: Handler) => {
      handlers.set(event, handler);
      return Promise.resolve(() => Promise.resolve(null));
    },
    emit: () => Promise.resolve(null),
  };
  await listenToFeatures();
});

beforeEach(() => {
  for (const shown of document.querySelectorAll(".message")) shown.remove();
});

async function failedInstall(error?: string): Promise<{ title: string; text: string }> {
  handlers.get("ml-feature-error")!({ event: "ml-feature-error", payload: { feature: "diarization", error } });
  await vi.waitFor(() => expect(document.querySelector(".message.error")).not.toBeNull());
  const shown = document.querySelector(".message.error")!;
  return { title: shown.querySelector("strong")!.textContent!, text: shown.querySelector("pre")!.textContent! };
}

describe("a failed install", () => {
  it("names the feature and shows the installer's last log lines", async () => {
    const tail = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join("\n") + "\n\n";
    backendLog = () => Promise.resolve({ path: "/data/backend.log", tail });
    const { title, text } = await failedInstall("pip exited with status 1");
    expect(title).toBe("diarization could not be installed");
    const lastEight = Array.from({ length: 8 }, (_, i) => `line ${i + 5}`).join("\n");
    expect(text).toBe(`pip exited with status 1\n\nThe installer's last words (/data/backend.log):\n${lastEight}`);
  });

  it.each([
    ["an empty log adds nothing", () => Promise.resolve({ path: "/data/backend.log", tail: "\n  \n" }), "no network"],
    ["an unreadable log says so", () => Promise.reject("permission denied"), "no network\n\nbackend.log could not be read: permission denied"],
  ])("%s", async (_name, log, expected) => {
    backendLog = log;
    expect((await failedInstall("no network")).text).toBe(expected);
  });

  it("without an error text says the cause is unknown", async () => {
    backendLog = () => Promise.resolve({ path: "/data/backend.log", tail: "" });
    expect((await failedInstall()).text).toBe("unknown error");
  });
});
