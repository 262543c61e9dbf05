// The player's media: the backend streams only files this page has opened. Requests to the
// backend carry the window's cookie, which the program set; the page needs no key of its own.

async function backendRequest(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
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
  return `/media?path=${encodeURIComponent(path)}`;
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
