// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Session } from "../src/session";
import { saveCaptions, writeTextFile } from "../src/ui/exports";

// The window cannot exist here: this stands in for its file operations with the scopes the
// shell grants them (rename, remove and exists only in the application's folder, text writes
// in the home folder as well), the messages it answers with, and the caption script's
// save_captions, which replaces a file whole anywhere.
const APP = "/home/ada/.local/share/com.murmelix.app";
const HOME = "/home/ada";

interface Shell {
  files: Map<string, string>;
  calls: Array<[string, Record<string, unknown>]>;
  /** Answers of commands that the fake does not play. */
  answers: Record<string, unknown>;
  failRename?: boolean;
}

function within(path: string, root: string): boolean {
  return path.startsWith(root + "/");
}

function fakeShell(files: Record<string, string> = {}): Shell {
  const shell: Shell = { files: new Map(Object.entries(files)), calls: [], answers: {} };
  const forbidden = (path: string) => Promise.reject(`forbidden path: ${path}`);
  const invoke = (command: string, args: Record<string, unknown> = {}) => {
    shell.calls.push([command, args]);
    const path = String(args.path ?? args.oldPath ?? "");
    switch (command) {
      case "plugin:fs|exists":
        return within(path, APP) ? Promise.resolve(shell.files.has(path)) : forbidden(path);
      case "plugin:fs|write_text_file": {
        if (!within(path, APP) && !within(path, HOME)) return forbidden(path);
        const options = (args.options ?? {}) as { createNew?: boolean };
        if (options.createNew && shell.files.has(path))
          return Promise.reject(`failed to open file at path: ${path} with error: File exists (os error 17)`);
        shell.files.set(path, String(args.data));
        return Promise.resolve(null);
      }
      case "plugin:fs|rename": {
        const to = String(args.newPath);
        if (!within(path, APP)) return forbidden(path);
        if (!within(to, APP)) return forbidden(to);
        if (shell.failRename) return Promise.reject(`failed to rename old path: ${path} to new path: ${to} with error: Is a directory (os error 21)`);
        shell.files.set(to, shell.files.get(path)!);
        shell.files.delete(path);
        return Promise.resolve(null);
      }
      case "plugin:fs|remove":
        if (!within(path, APP)) return forbidden(path);
        if (!shell.files.delete(path)) return Promise.reject(`failed to remove path: ${path} with error: No such file or directory (os error 2)`);
        return Promise.resolve(null);
      case "save_captions": {
        const target = String(args.outputPath);
        if (target.startsWith("/missing/")) return Promise.reject("Python script failed: Output directory does not exist: /missing\n");
        shell.files.set(target, String(args.content));
        return Promise.resolve(target);
      }
      default:
        return command in shell.answers ? Promise.resolve(shell.answers[command]) : Promise.reject(`Command ${command} not found`);
    }
  };
  (window as { murmelix?: unknown }).murmelix = { invoke, listen: () => Promise.resolve(() => Promise.resolve(null)), emit: () => Promise.resolve(null) };
  return shell;
}

afterEach(() => {
  delete (window as { murmelix?: unknown }).murmelix;
});

const names = (shell: Shell) => shell.calls.map(([command]) => command);

describe("writeTextFile", () => {
  it.each([
    ["a new file in the application's folder goes through a hidden sibling", `${APP}/Projects/talk.srt`, {}, ["plugin:fs|exists", "plugin:fs|write_text_file", "plugin:fs|rename"]],
    ["a file there is replaced whole the same way", `${APP}/Projects/talk.srt`, { [`${APP}/Projects/talk.srt`]: "an earlier, longer text\n" }, ["plugin:fs|exists", "plugin:fs|write_text_file", "plugin:fs|rename"]],
    ["a new file elsewhere in the home folder is written by the window", `${HOME}/Videos/talk.srt`, {}, ["plugin:fs|exists", "plugin:fs|write_text_file"]],
    ["a file to replace in the home folder is left to the script", `${HOME}/Videos/talk.srt`, { [`${HOME}/Videos/talk.srt`]: "earlier\n" }, ["plugin:fs|exists", "plugin:fs|write_text_file", "save_captions"]],
    ["a folder outside the window's reach is left to the script", "/media/usb/talk.srt", {}, ["plugin:fs|exists", "plugin:fs|write_text_file", "save_captions"]],
  ])("%s", async (_name, target, before, expected) => {
    const shell = fakeShell(before);
    await expect(writeTextFile("1\nnew\n", target)).resolves.toBe(target);
    expect(names(shell)).toStrictEqual(expected);
    expect(shell.files.get(target)).toBe("1\nnew\n");
    expect([...shell.files.keys()]).toStrictEqual([target]); // no temporary file is left
    for (const [command, args] of shell.calls) {
      if (command === "plugin:fs|write_text_file") expect(args.options).toStrictEqual({ createNew: true });
      if (command === "save_captions") expect(args).toStrictEqual({ content: "1\nnew\n", outputPath: target });
    }
  });

  it("writes the sibling beside the target and renames it onto the target", async () => {
    const shell = fakeShell();
    await writeTextFile("text", `${APP}/talk.vtt`);
    const [, written] = shell.calls[1];
    const [, renamed] = shell.calls[2];
    expect(written.path).toMatch(new RegExp(`^${APP}/\\.talk\\.vtt\\.[0-9a-f]{16}\\.part$`));
    expect(renamed).toStrictEqual({ oldPath: written.path, newPath: `${APP}/talk.vtt` });
  });

  it("removes its sibling and leaves the file to the script when the rename fails", async () => {
    const shell = fakeShell({ [`${APP}/talk.srt`]: "earlier\n" });
    shell.failRename = true;
    await expect(writeTextFile("new\n", `${APP}/talk.srt`)).resolves.toBe(`${APP}/talk.srt`);
    expect(names(shell)).toStrictEqual(["plugin:fs|exists", "plugin:fs|write_text_file", "plugin:fs|rename", "plugin:fs|remove", "save_captions"]);
    expect([...shell.files.entries()]).toStrictEqual([[`${APP}/talk.srt`, "new\n"]]);
  });

  it("answers with the script's message when the script cannot write either", async () => {
    fakeShell();
    await expect(writeTextFile("new\n", "/missing/talk.srt")).rejects.toBe("Python script failed: Output directory does not exist: /missing\n");
  });
});

describe("saveCaptions", () => {
  it("generates the captions in one script run and writes them from the page", async () => {
    const shell = fakeShell();
    shell.answers.generate_srt = "1\n00:00:00,000 --> 00:00:00,400\nhi\n";
    const session = new Session();
    session.transcript = { words: [{ word: "hi", start: 0, end: 0.4, confidence: 1 }, { word: "gone", start: 0.5, end: 0.9, confidence: 1 }], segments: [], language: "en" };
    session.history.reset({ deleted: [1], speakerNames: {} });
    const target = `${HOME}/talk.srt`;
    await expect(saveCaptions(session, { format: "srt", wordsPerLine: 8, followCut: false }, target)).resolves.toBe(target);
    expect(names(shell)).toStrictEqual(["generate_srt", "plugin:fs|exists", "plugin:fs|write_text_file"]);
    expect(shell.calls[0][1]).toMatchObject({ deletedIndices: [1], wordsPerLine: 8 });
    expect(shell.files.get(target)).toBe("1\n00:00:00,000 --> 00:00:00,400\nhi\n");
  });
});
