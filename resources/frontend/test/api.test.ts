import { afterEach, describe, expect, it } from "vitest";
import { commands, invoke } from "../src/api";

// The page API exists only inside the Murmelix window; this records what the wrapper hands it.
function recordCalls(): unknown[][] {
  const calls: unknown[][] = [];
  const api = {
    invoke: (...a: unknown[]) => {
      calls.push(a);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => Promise.resolve(null)),
    emit: () => Promise.resolve(null),
  };
  (globalThis as { window?: unknown }).window = { murmelix: api };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("invoke", () => {
  it.each([
    ["a command without arguments goes bare", () => commands.readAutosave(), [["read_autosave"]]],
    ["a plugin call without arguments goes bare", () => invoke("plugin:window|minimize"), [["plugin:window|minimize"]]],
    ["arguments are carried as given", () => commands.writeAutosave("x"), [["write_autosave", { data: "x" }]]],
    ["an explicit empty object is carried", () => invoke("get_ml_status", {}), [["get_ml_status", {}]]],
  ])("%s", async (_name, call, expected) => {
    const calls = recordCalls();
    await call();
    expect(calls).toStrictEqual(expected);
  });

  it("hands on the program's message when a call fails", async () => {
    (globalThis as { window?: unknown }).window = {
      murmelix: { invoke: () => Promise.reject("Command nope not found") },
    };
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});
