// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { titleBar } from "../src/ui/chrome";

// The page API exists only inside the Murmelix window; this records the window calls it gets.
let calls: string[] = [];

beforeEach(() => {
  calls = [];
  window.murmelix = {
    invoke: (command: string) => {
      calls.push(command);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => Promise.resolve(null)),
    emit: () => Promise.resolve(null),
  };
  document.body.textContent = "";
});

function bar() {
  const el = titleBar().el;
  document.body.append(el);
  return { drag: el.querySelector(".drag") as HTMLElement, title: el.querySelector(".title") as HTMLElement };
}

type Step = [type: string, target: "drag" | "title" | "window", init: MouseEventInit];
const press: MouseEventInit = { button: 0, buttons: 1, screenX: 100, screenY: 100 };
const held = (dx: number): MouseEventInit => ({ buttons: 1, screenX: 100 + dx, screenY: 100 });

describe("title bar", () => {
  it.each<[string, Step[], string[]]>([
    ["a press alone moves nothing", [["mousedown", "drag", press], ["mouseup", "window", {}]], []],
    ["a jitter under 3 px is no move", [["mousedown", "drag", press], ["mousemove", "drag", held(2)]], []],
    ["a move with the button held drags the window once", [["mousedown", "drag", press], ["mousemove", "drag", held(5)], ["mousemove", "drag", held(9)]], ["plugin:window|start_dragging"]],
    ["a press on the title text drags as well", [["mousedown", "title", press], ["mousemove", "drag", held(5)]], ["plugin:window|start_dragging"]],
    ["a move after the button was let go is no drag", [["mousedown", "drag", press], ["mouseup", "window", {}], ["mousemove", "drag", held(5)]], []],
    ["a move without the button held is no drag", [["mousedown", "drag", press], ["mousemove", "drag", { buttons: 0, screenX: 110, screenY: 100 }]], []],
    ["the right button does not drag", [["mousedown", "drag", { ...press, button: 2, buttons: 2 }], ["mousemove", "drag", held(5)]], []],
    ["a double click maximises where the window allows it", [["mousedown", "drag", press], ["mouseup", "window", {}], ["dblclick", "drag", {}]], ["plugin:window|internal_toggle_maximize"]],
    ["a double click ends a pending press", [["mousedown", "drag", press], ["dblclick", "drag", {}], ["mousemove", "drag", held(5)]], ["plugin:window|internal_toggle_maximize"]],
  ])("%s", (_name, steps, expected) => {
    const parts = bar();
    for (const [type, target, init] of steps) {
      const el = target === "window" ? window : parts[target];
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }));
    }
    expect(calls).toEqual(expected);
  });
});
