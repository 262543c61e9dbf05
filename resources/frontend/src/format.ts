// Texts for times, sizes and file names.

/** 75.25 -> "1:15.2"; 3725 -> "1:02:05.0". */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  const tenths = Math.floor(seconds * 10 + 1e-6);
  const h = Math.floor(tenths / 36000);
  const m = Math.floor((tenths % 36000) / 600);
  const s = Math.floor((tenths % 600) / 10);
  const t = tenths % 10;
  const mm = h > 0 ? String(m).padStart(2, "0") : String(m);
  return `${h > 0 ? h + ":" : ""}${mm}:${String(s).padStart(2, "0")}.${t}`;
}

/** Whole seconds of a running job: 0:07, 12:03. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export function formatBytes(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${bytes} B` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

/** `bytes` random bytes as lowercase hex. */
export function randomHex(bytes: number): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export function baseName(path: string): string {
  const cut = path.replace(/\/+$/, "");
  return cut.slice(cut.lastIndexOf("/") + 1);
}

export function dirName(path: string): string {
  const i = path.replace(/\/+$/, "").lastIndexOf("/");
  return i <= 0 ? "/" : path.slice(0, i);
}

/** "/a/talk.mp3", "-cut", "mp4" -> "/a/talk-cut.mp4". */
export function siblingPath(path: string, suffix: string, extension?: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = extension ?? (dot > 0 ? name.slice(dot + 1) : "");
  const dir = dirName(path);
  return `${dir === "/" ? "" : dir}/${stem}${suffix}${ext ? "." + ext : ""}`;
}

export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

const VIDEO = new Set(["mp4", "mkv", "mov", "webm", "avi", "m4v", "mpg", "mpeg", "ts"]);
export const MEDIA_EXTENSIONS = [
  "mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma",
  ...VIDEO,
];

export function isVideoPath(path: string): boolean {
  return VIDEO.has(extensionOf(path));
}

/** "file:///a/b%20c.mp3" -> "/a/b c.mp3"; other addresses -> null. */
export function pathFromFileUri(uri: string): string | null {
  const text = uri.trim();
  if (!text.startsWith("file://")) return null;
  try {
    const url = new URL(text);
    if (url.host && url.host !== "localhost") return null;
    return decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
}

/** "/a/./b//c/../d.mp3" -> "/a/b/d.mp3": the path with its "." and ".." steps taken. */
export function normalisePath(path: string): string {
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

/** Why the player cannot show a recording, and what still works. */
export function playerFailure(error: { code: number; message?: string } | null): string {
  // 3: decoding failed, 4: no decoder for the format (MediaError codes).
  if (error && (error.code === 3 || error.code === 4))
    return "The player has no decoder for this recording's format. For H.264 and AAC, install the GStreamer package gstreamer1.0-libav and start Murmelix again. Transcription and export still work without the preview.";
  return error?.message || "The player could not read the recording. Transcription and export still work without the preview.";
}
