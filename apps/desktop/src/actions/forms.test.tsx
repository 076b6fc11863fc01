import { act as reactAct } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { button, click, settle, text, type } from "../test/harness";
import { mountEditor, resources, type Mounted } from "./testing";
import type { EditorAction } from "./types";

import { openFile } from "../board/fileDialogs";

vi.mock("../board/fileDialogs", () => ({ openFile: vi.fn() }));

function action(type: string, settings: string | null = null, extra: Partial<EditorAction> = {}): EditorAction {
  return { id: null, uuid: `u-${type}`, type, group: "system", settings, enabled: true, children: {}, ...extra };
}

let mounted: Mounted | null = null;
afterEach(async () => {
  await mounted?.unmount();
  mounted = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const settingsOf = (index = 0) => {
  const list = mounted!.current();
  return list[index].settings === null ? null : JSON.parse(list[index].settings!);
};

async function choose(label: string, option: string) {
  const trigger = document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
  if (!trigger) throw new Error(`no select ${label}`);
  await reactAct(async () => {
    trigger.focus();
    trigger.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
  const item = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((el) => el.textContent === option);
  if (!item) throw new Error(`no option ${option} in ${label}`);
  await reactAct(async () => {
    item.focus();
    item.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
}

const input = (label: string) => document.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!;

describe("built-in action forms", () => {
  it("writes the Delay default at once and takes only whole non-negative numbers", async () => {
    mounted = await mountEditor([action("delay")]);
    expect(mounted.changes).toHaveLength(1);
    expect(settingsOf()).toEqual({ ms: 1000 });
    for (const typed of ["-5", "abc"]) await type(input("Delay in milliseconds"), typed);
    expect(settingsOf()).toEqual({ ms: 1000 });
    await type(input("Delay in milliseconds"), "250");
    expect(settingsOf()).toEqual({ ms: 250 });
  });

  it("writes defaults of several new forms without losing any", async () => {
    mounted = await mountEditor([action("delay"), action("play-sound", null, { uuid: "p" })]);
    expect(settingsOf(0)).toEqual({ ms: 1000 });
    expect(settingsOf(1)).toEqual({ path: "" });
  });

  it("writes the typed sound path and leaves settings alone for state steps", async () => {
    mounted = await mountEditor([action("play-sound", '{"path":"/a.wav"}'), action("next-state", null, { uuid: "n" })]);
    expect(input("Sound file").value).toBe("/a.wav");
    await type(input("Sound file"), "/b.ogg");
    expect(settingsOf()).toEqual({ path: "/b.ogg" });
    expect(mounted.current()[1].settings).toBeNull();
    expect(text()).toContain("Next State");
  });

  it.each([
    ["change-state", "State", "On", { value: "s2" }],
    ["change-state", "State", " ", { value: "-1" }],
    ["open-board", "Board", "Page: 1", { boardUuid: "b1" }],
    ["switch-profile", "Profile", "Stream", { profileId: 7 }],
  ])("%s writes exactly its key", async (kind, label, option, expected) => {
    mounted = await mountEditor([action(kind, kind === "change-state" && option === " " ? '{"value":"s1"}' : null)]);
    await choose(label, option);
    expect(settingsOf()).toEqual(expected);
  });

  it("Set Variable reads the old key, stores the variable's value at once, and edits by type", async () => {
    mounted = await mountEditor([action("set-variable", '{"uuid":"v-str","value":"x"}')]);
    expect(text()).toContain("Scene (string)");
    await type(input("Scene value"), "outro");
    expect(settingsOf()).toEqual({ variableUuid: "v-str", value: "outro" });

    await choose("Variable", "Count (number)");
    expect(settingsOf()).toEqual({ variableUuid: "v-num", value: 3 });
    await type(input("Count value"), "");
    expect(settingsOf()).toEqual({ variableUuid: "v-num", value: 3 });
    await type(input("Count value"), "12.5");
    expect(settingsOf()).toEqual({ variableUuid: "v-num", value: 12.5 });

    await choose("Variable", "Live (boolean)");
    expect(settingsOf()).toEqual({ variableUuid: "v-bool", value: true });
    await click(input("Live value"));
    expect(settingsOf()).toEqual({ variableUuid: "v-bool", value: false });
  });

  it("If/Else shows Add Else until asked and hands its condition row the preceding actions", async () => {
    const seen: string[][] = [];
    const res = resources({
      renderIfElseCondition: ({ action: shown, precedingActions, onChange, branches }) => {
        seen.push(precedingActions.map((a) => a.uuid));
        return (
          <div>
            <button type="button" onClick={() => onChange({ ...shown, settings: '{"condition":{"type":"predicate"}}' })}>
              Set condition
            </button>
            {branches}
          </div>
        );
      },
    });
    const host = action("next-state", null, { uuid: "before" });
    mounted = await mountEditor([action("next-state", null, { uuid: "first" }), action("if-else")], {
      resources: res,
      precedingActions: [host],
    });
    expect(seen.at(-1)).toEqual(["before", "first"]);
    const branchButtons = () => [...document.querySelectorAll("button")].filter((b) => b.textContent === "Actions [0]");
    expect(text()).toContain("Then");
    expect(branchButtons()).toHaveLength(1);
    await click(button("Add Else"));
    expect(branchButtons()).toHaveLength(2);
    expect(text()).not.toContain("Add Else");
    // Revealing the else line writes nothing.
    expect(mounted.changes).toHaveLength(0);
    await click(button("Set condition"));
    expect(settingsOf(1)).toEqual({ condition: { type: "predicate" } });
  });

  it("keeps the Else line for a stored else list and labels the card without a renderer", async () => {
    mounted = await mountEditor([action("if-else", null, { children: { then: [], else: [action("delay", '{"ms":5}')] } })]);
    expect(text()).toContain("If/Else");
    expect(text()).toContain("Else");
    expect(text()).not.toContain("Add Else");
    expect(button("Actions [1]")).toBeTruthy();
  });

  it("Play Sound's folder button asks for one audio file and writes the stored path", async () => {
    vi.mocked(openFile).mockResolvedValueOnce("/data/quorvane/uploads/ding.flac");
    mounted = await mountEditor([action("play-sound", '{"path":""}')]);
    await click(input("Choose sound file"));
    expect(openFile).toHaveBeenCalledWith([{ name: "Audio", extensions: ["wav", "mp3", "ogg", "flac", "aac", "m4a"] }]);
    expect(settingsOf()).toEqual({ path: "/data/quorvane/uploads/ding.flac" });
    // A dismissed picker and a failed upload leave the path as it was.
    vi.mocked(openFile).mockResolvedValueOnce(null);
    await click(input("Choose sound file"));
    vi.mocked(openFile).mockRejectedValueOnce(new Error("the file could not be uploaded: 413"));
    await click(input("Choose sound file"));
    expect(settingsOf()).toEqual({ path: "/data/quorvane/uploads/ding.flac" });
  });
});
