import { act as reactAct } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MockTransport, baseAnswers, button, click, plugin, settle, text, type } from "../test/harness";
import { buildActionOptions, buildPaletteGroups, installedPluginNames } from "./catalog";
import { ActionPalette, COLLAPSED_KEY, filterPalette } from "./ActionPalette";
import { ActionPicker } from "./ActionPicker";
import { ActionEditorProvider, useActionEditorResources } from "./context";
import { MAX_LIST_DEPTH, TOO_DEEP_MESSAGE } from "./model";
import { mountEditor, resources, until, type Mounted } from "./testing";
import type { ActionOption, EditorAction } from "./types";

function act(uuid: string, extra: Partial<EditorAction> = {}): EditorAction {
  return { id: null, uuid, type: "next-state", group: "system", settings: null, enabled: true, children: {}, ...extra };
}

let mounted: Mounted | null = null;
afterEach(async () => {
  await mounted?.unmount();
  mounted = null;
  document.body.innerHTML = "";
  localStorage.clear();
  vi.restoreAllMocks();
});

const cards = () => [...document.querySelectorAll<HTMLElement>('[data-testid="action-card"]')];
const byLabel = <T extends Element = HTMLElement>(label: string) => document.querySelector<T>(`[aria-label="${label}"]`);

describe("the action list", () => {
  it("opens child lists, goes back, and edits inside them without touching the rest", async () => {
    const top = [act("a"), act("r", { type: "random-action", children: { actions: [act("c"), act("d")] } }), act("z")];
    mounted = await mountEditor(top);
    expect(cards()).toHaveLength(3);
    await click(button("Actions [2]"));
    expect(cards().map((card) => card.dataset.uuid)).toEqual(["c", "d"]);
    await click(byLabel("Disable next-state")!);
    const after = mounted.current();
    expect(after[1].children.actions.map((a) => a.enabled)).toEqual([false, true]);
    expect(after[0]).toBe(top[0]);
    expect(after[2]).toBe(top[2]);
    expect(byLabel("Enable next-state")).not.toBeNull();
    await click(button(/Back/));
    expect(cards()).toHaveLength(3);
  });

  it("tells that a disabled parent holds the shown list back", async () => {
    mounted = await mountEditor([
      act("if", {
        type: "if-else",
        enabled: false,
        children: { then: [act("r", { type: "random-action", children: { actions: [act("x")] } })] },
      }),
    ]);
    await click(button("Actions [1]"));
    await click(button("Actions [1]"));
    expect(text()).toContain("Execution disabled by parent action. Child settings remain editable.");
    expect(cards()[0].className).not.toContain("disabled");
  });

  it("removes a card with everything nested in it after confirming", async () => {
    mounted = await mountEditor([
      act("if", { type: "if-else", children: { then: [act("t")], else: [act("e")] } }),
      act("n"),
    ]);
    await click(byLabel("Remove if-else")!);
    expect(text()).toContain("Remove Action?");
    expect(text()).toContain("This will remove if-else and everything nested inside it.");
    await click(button("Cancel"));
    expect(mounted.changes).toHaveLength(0);
    await click(byLabel("Remove if-else")!);
    await click(button("Remove"));
    expect(mounted.current().map((a) => a.uuid)).toEqual(["n"]);
  });

  it("keeps actions of missing plugins and types, and lets them be switched and removed", async () => {
    const gone = act("g", { group: "removed-plugin", type: "x", settings: '{"k":1}' });
    const odd = act("o", { group: "fixture", type: "unknown" });
    mounted = await mountEditor([gone, odd]);
    expect(text()).toContain("Plugin Unavailable");
    expect(text()).toContain('"removed-plugin" is not installed');
    expect(text()).toContain("Unsupported Action");
    expect(text()).toContain("fixture.unknown");
    await click(byLabel("Disable removed-plugin.x")!);
    expect(mounted.current()[0]).toEqual({ ...gone, enabled: false });
    expect(mounted.current()[1]).toBe(odd);
  });

  it("refuses to open a list deeper than the core keeps, with a message", async () => {
    let chain: EditorAction[] = [act("leaf")];
    for (let level = MAX_LIST_DEPTH; level >= 1; level -= 1) {
      chain = [act(`r${level}`, { type: "random-action", children: { actions: chain } })];
    }
    mounted = await mountEditor(chain);
    for (let step = 0; step < MAX_LIST_DEPTH - 1; step += 1) {
      await reactAct(async () => button("Actions [1]").click());
    }
    expect(text()).not.toContain(TOO_DEEP_MESSAGE);
    // The shown list is the deepest the core accepts; its action's child list would be one more.
    expect(cards().map((card) => card.dataset.uuid)).toEqual([`r${MAX_LIST_DEPTH}`]);
    await click(button("Actions [1]"));
    expect(cards().map((card) => card.dataset.uuid)).toEqual([`r${MAX_LIST_DEPTH}`]);
    expect(text()).toContain(TOO_DEEP_MESSAGE);
  }, 30000);

  it("offers its header the shown list, append and replace", async () => {
    const { useActionListEditor, ActionListEditor } = await import("./ActionListEditor");
    function Header() {
      const api = useActionListEditor();
      return (
        <div>
          <span data-testid="path">{api.path.length}</span>
          <button type="button" onClick={() => api.appendAction(act("new"))}>
            Append
          </button>
          <button type="button" onClick={() => api.replaceActions([])}>
            Clear
          </button>
        </div>
      );
    }
    const changes: EditorAction[][] = [];
    const container = document.createElement("div");
    document.body.appendChild(container);
    const root = createRoot(container);
    function Host() {
      const [list, setList] = useState<EditorAction[]>([act("r", { type: "random-action", children: { actions: [] } })]);
      return (
        <ActionEditorProvider resources={resources()}>
          <ActionListEditor actions={list} onChange={(next) => (changes.push(next), setList(next))} empty={<p>No Actions yet</p>}>
            <Header />
          </ActionListEditor>
        </ActionEditorProvider>
      );
    }
    const { useState } = await import("react");
    await reactAct(async () => root.render(<Host />));
    await click(button("Actions [0]"));
    expect(text()).toContain("No Actions yet");
    await click(button("Append"));
    expect(changes.at(-1)![0].children.actions.map((a) => a.uuid)).toEqual(["new"]);
    await click(button("Clear"));
    expect(changes.at(-1)![0].children.actions).toEqual([]);
    await reactAct(async () => root.unmount());
  });

  it("fails clearly outside its provider and list", async () => {
    const { useActionListEditor } = await import("./ActionListEditor");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const root = createRoot(document.createElement("div"));
    function Resources() {
      useActionEditorResources();
      return null;
    }
    function List() {
      useActionListEditor();
      return null;
    }
    await expect(reactAct(async () => root.render(<Resources />))).rejects.toThrow(
      "useActionEditorResources must be used within ActionEditorProvider",
    );
    await expect(reactAct(async () => root.render(<List />))).rejects.toThrow(
      "useActionListEditor must be used within ActionListEditor",
    );
    errors.mockRestore();
  });
});

describe("plugin action cards", () => {
  it("summarises settings and shows a gear only with an editor page", async () => {
    mounted = await mountEditor([
      act("p", { group: "fixture", type: "plain", settings: '{"text":"hi","count":2,"deep":{"a":1}}' }),
      act("bad", { group: "fixture", type: "plain", settings: "{oops" }),
    ]);
    expect(text()).toContain('text: hi, count: 2, deep: {"a":1}');
    expect(byLabel("Settings of Plain")).toBeNull();
  });

  it("round-trips settings with the editor page in a scripts-only frame", async () => {
    const transport = new MockTransport({
      ...baseAnswers(),
      issue_editor_grant: () => ({ sessionId: "s1", token: "tok" }),
      revoke_editor_grant: () => null,
    });
    mounted = await mountEditor([act("p", { group: "fixture", type: "say", settings: '{"text":"old"}' })], { transport });
    await click(byLabel("Settings of Say")!);
    const frame = await until(() => document.querySelector<HTMLIFrameElement>("iframe"), "the editor frame");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe("http://127.0.0.1:8723/plugin/say.html?id=p#tok");
    const posted: Array<{ type: string; meta: { requestId?: string } }> = [];
    vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation((m: unknown) => void posted.push(m as never));
    frame.dispatchEvent(new Event("load"));
    expect(posted[0].type).toBe("RUN_VARIABLES");
    await click(button("Save changes"));
    const request = posted.find((m) => m.type === "SAVE_ACTION_SETTINGS")!;
    await reactAct(async () => {
      window.dispatchEvent(
        new MessageEvent("message", {
          source: frame.contentWindow,
          origin: "null",
          data: { type: "SAVE_ACTION_SETTINGS", payload: { settings: '{"text":"new"}' }, meta: { timestamp: 1, requestId: request.meta.requestId, isResponse: true } },
        }),
      );
    });
    await settle();
    expect(mounted.current()[0].settings).toBe('{"text":"new"}');
    expect(document.querySelector("iframe")).toBeNull();
    expect(transport.named("revoke_editor_grant")).toHaveLength(1);
  });

  it("shows that the plugin is gone when its option loses the editor page while open", async () => {
    const transport = new MockTransport({ ...baseAnswers(), issue_editor_grant: () => ({ sessionId: "s", token: "t" }), revoke_editor_grant: () => null });
    mounted = await mountEditor([act("p", { group: "fixture", type: "say" })], { transport });
    await click(byLabel("Settings of Say")!);
    await until(() => document.querySelector("iframe"), "the editor frame");
    const res = resources();
    res.actionOptions = res.actionOptions.map((o) => (o.type === "say" ? { ...o, editor: null } : o));
    await mounted.setResources(res);
    expect(text()).toContain("Plugin action not found");
    expect(text()).toContain("The plugin is no longer available.");
    expect([...document.querySelectorAll(".dialog-footer button")].map((b) => b.textContent)).toEqual(["Cancel"]);
  });

  it("ends a waiting save with the dialog's close and changes nothing", async () => {
    const transport = new MockTransport({ ...baseAnswers(), issue_editor_grant: () => ({ sessionId: "s", token: "t" }), revoke_editor_grant: () => null });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    mounted = await mountEditor([act("p", { group: "fixture", type: "say", settings: "{}" })], { transport });
    await click(byLabel("Settings of Say")!);
    const frame = await until(() => document.querySelector<HTMLIFrameElement>("iframe"), "the editor frame");
    vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation(() => undefined);
    await click(button("Save changes"));
    await click(button("Cancel"));
    await settle();
    expect(errors.mock.calls.some((call) => String(call[1]).includes("Bridge destroyed"))).toBe(true);
    expect(mounted.changes).toHaveLength(0);
  });
});

describe("the palette", () => {
  const groups = buildPaletteGroups(
    [
      plugin({ name: "obs", title: "OBS Studio", actions: [{ name: "Switch scene", type: "scene", context: "item" }, { name: "Record", type: "rec", context: "standalone", icon: "rec.png" }] }),
      plugin({ name: "midi", title: "MIDI", actions: [{ name: "Send note", type: "note", context: "standalone" }] }),
    ],
    "http://127.0.0.1:8723",
  );

  it("shows a matching group whole and otherwise only matching actions", () => {
    const labels = (list: ReturnType<typeof filterPalette>) => list.map((g) => [g.label, g.actions.map((a) => a.label)]);
    expect(labels(filterPalette(groups, "  obs "))).toEqual([["OBS Studio", ["Switch scene", "Record"]]]);
    expect(labels(filterPalette(groups, "NOTE"))).toEqual([["MIDI", ["Send note"]]]);
    expect(filterPalette(groups, "zzz")).toEqual([]);
  });

  it("folds groups, keeps the folding in local storage and says when nothing matches", async () => {
    localStorage.setItem(COLLAPSED_KEY, "not json");
    const container = document.createElement("div");
    document.body.appendChild(container);
    const root = createRoot(container);
    await reactAct(async () =>
      root.render(
        <ActionEditorProvider resources={resources()}>
          <ActionPalette groups={groups} />
        </ActionEditorProvider>,
      ),
    );
    expect(document.querySelectorAll('[data-testid="palette-entry"]')).toHaveLength(13);
    await click(button("MIDI"));
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual({ midi: true });
    expect(text()).not.toContain("Send note");
    await type(byLabel<HTMLInputElement>("Search actions")!, "note");
    // A folded group stays folded while searching.
    expect(text()).not.toContain("Send note");
    await type(byLabel<HTMLInputElement>("Search actions")!, "nothing here");
    expect(text()).toContain("No matching actions");
    await click(byLabel("Clear search")!);
    expect(byLabel<HTMLInputElement>("Search actions")!.value).toBe("");
    expect(document.activeElement).toBe(byLabel("Search actions"));
    await reactAct(async () => root.unmount());
  });
});

describe("the catalogue", () => {
  const plugins = [
    plugin({ name: "system", title: "System", actions: [{ name: "Delay", type: "delay" }, { name: "Next state", type: "next-state", context: "item" }] }),
    plugin({ name: "obs", title: "OBS", icon: "/icon.png", actions: [{ name: "Scene", type: "scene", context: "item", editor: "scene.html", icon: "s.png" }] }),
    plugin({ name: "empty", title: "Empty", actions: [] }),
  ];

  it("builds options per context with icons below the plugin route", () => {
    expect(buildActionOptions(plugins, "http://127.0.0.1:1", ["standalone"]).map((o) => `${o.group}.${o.type}`)).toEqual(["system.delay"]);
    const groups = buildPaletteGroups(plugins, "http://127.0.0.1:1");
    expect(groups.map((g) => g.key)).toEqual(["system", "obs", "empty"]);
    expect(groups[1]).toEqual({
      key: "obs",
      label: "OBS",
      icon: "http://127.0.0.1:1/plugin/icon.png",
      actions: [{ group: "obs", type: "scene", label: "Scene", icon: "http://127.0.0.1:1/plugin/s.png", editor: "scene.html", groupLabel: "OBS" }],
    });
    expect(installedPluginNames(plugins)).toEqual(["system", "obs", "empty"]);
  });

  // Every plugin keeps its group, also one without actions of the editor's contexts.
  it.each([
    ["no actions", [], []],
    ["only another context's actions", [{ name: "Scene", type: "scene", context: "item" }], []],
    ["actions of both kinds", [{ name: "Scene", type: "scene", context: "item" }, { name: "Mute", type: "mute" }], ["mute"]],
  ])("gives a plugin with %s its own standalone group", (_case, actions, types) => {
    const groups = buildPaletteGroups([plugin({ name: "p", title: "P", actions })], "http://x", ["standalone"]);
    expect(groups.map((g) => g.key)).toEqual(["system", "p"]);
    expect(groups[1].actions.map((a) => a.type)).toEqual(types);
  });

  it("offers the built-in actions even when the listing lacks them", () => {
    const options = buildActionOptions([plugins[1]], "http://x");
    expect(options.filter((o) => o.group === "system").map((o) => o.type)).toContain("if-else");
    expect(installedPluginNames([plugins[1]])).toEqual(["system", "obs"]);
  });
});

describe("the picker", () => {
  it("filters by label, groups by plugin, and clears the text after a choice", async () => {
    const options = buildActionOptions(
      [
        plugin({ name: "obs", title: "OBS", actions: [{ name: "Record", type: "rec" }] }),
        plugin({ name: "midi", title: "MIDI", actions: [{ name: "Send note", type: "note" }] }),
      ],
      "http://x",
      ["standalone"],
    );
    const chosen: ActionOption[] = [];
    const container = document.createElement("div");
    document.body.appendChild(container);
    const root = createRoot(container);
    await reactAct(async () => root.render(<ActionPicker options={options} onSelect={(o) => chosen.push(o)} />));
    const input = document.querySelector<HTMLInputElement>('input[placeholder="Add Action..."]')!;
    await reactAct(async () => input.focus());
    await type(input, "zzz");
    await settle();
    expect(text()).toContain("No compatible Actions");
    await type(input, "note");
    await settle();
    expect(text()).not.toContain("Record");
    const item = document.querySelector<HTMLElement>("[cmdk-item]")!;
    await click(item);
    expect(chosen.map((o) => `${o.group}.${o.type}`)).toEqual(["midi.note"]);
    expect(input.value).toBe("");
    await reactAct(async () => root.unmount());
  });
});
