import { describe, expect, it } from "vitest";
import { baseName, extensionOf, formatBytes, formatElapsed, formatTime, isVideoPath, pathFromFileUri, siblingPath } from "../src/format";

describe("time", () => {
  it.each([
    [0, "0:00.0"], [1.25, "0:01.2"], [75.25, "1:15.2"], [599.99, "9:59.9"], [3725, "1:02:05.0"], [-3, "0:00.0"], [NaN, "0:00.0"],
  ])("%f s reads %s", (s, text) => expect(formatTime(s)).toBe(text));

  it.each([[0, "0:00"], [999, "0:00"], [7000, "0:07"], [723500, "12:03"]])("%i ms elapsed reads %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));
});

describe("paths", () => {
  it.each([
    ["/a/talk.mp3", "-cut", undefined, "/a/talk-cut.mp3"],
    ["/a/talk.mp3", "", "srt", "/a/talk.srt"],
    ["/a/b.c/talk", "-cut", "mp4", "/a/b.c/talk-cut.mp4"],
    ["/talk.wav", "-clean", undefined, "/talk-clean.wav"],
    ["/a/.hidden", "-x", undefined, "/a/.hidden-x"],
  ])("%s %s %s -> %s", (path, suffix, ext, out) => expect(siblingPath(path, suffix, ext)).toBe(out));

  it("names and kinds", () => {
    expect(baseName("/x/y/z.MP4")).toBe("z.MP4");
    expect(extensionOf("/x/y/z.MP4")).toBe("mp4");
    expect(isVideoPath("/x/y/z.MP4")).toBe(true);
    expect(isVideoPath("/x/y/z.mp3")).toBe(false);
  });

  it.each([
    ["file:///home/a/My%20Talk.mp3", "/home/a/My Talk.mp3"],
    ["file://localhost/tmp/x.wav", "/tmp/x.wav"],
    ["file://elsewhere/tmp/x.wav", null],
    ["https://example.org/x.mp3", null],
    ["  file:///tmp/%C3%A9.ogg ", "/tmp/é.ogg"],
  ])("dropped %s is %s", (uri, path) => expect(pathFromFileUri(uri)).toBe(path));

  it.each([[0, "0 B"], [1023, "1023 B"], [1536, "1.5 KB"], [50 * 1024 * 1024, "50 MB"]])("%i bytes read %s", (n, text) => expect(formatBytes(n)).toBe(text));
});
