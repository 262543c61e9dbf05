// The player's media: the backend streams only files this page has opened, on the page key
// that the backend wrote into this page.

function pageKey(): string {
  return document.querySelector<HTMLMetaElement>('meta[name="murmelix-key"]')?.content ?? "";
}

async function backendRequest(path: string, init: RequestInit = {}): Promise<Response> {
  const key = pageKey();
  if (!key) throw "The page key is missing: open the interface from the Murmelix backend.";
  const headers = new Headers(init.headers);
  headers.set("X-Murmelix-Key", key);
  if (init.body) headers.set("Content-Type", "application/json");
  const answer = await fetch(path, { ...init, headers });
  if (!answer.ok) {
    let message = `${answer.status} ${answer.statusText}`;
    try {
      message = (await answer.json()).error ?? message;
    } catch {
      /* not JSON: the status says it */
    }
    throw message;
  }
  return answer;
}

/** Registers a file with the backend and answers the player's address of it. */
export async function openMedia(path: string): Promise<string> {
  await backendRequest("/media/open", { method: "POST", body: JSON.stringify({ path }) });
  return `/media?path=${encodeURIComponent(path)}&key=${encodeURIComponent(pageKey())}`;
}

export interface AiSettings {
  provider: string;
  model: string;
  baseUrl: string;
  hasKey: boolean;
  keyHint: string;
  apiKey?: string;
}

export async function readAiSettings(reveal = false): Promise<AiSettings> {
  return (await backendRequest(`/settings/ai${reveal ? "?reveal=1" : ""}`)).json();
}

export async function writeAiSettings(update: Partial<AiSettings>): Promise<AiSettings> {
  return (await backendRequest("/settings/ai", { method: "POST", body: JSON.stringify(update) })).json();
}
