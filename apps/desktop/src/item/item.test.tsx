import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { EnvironmentProvider } from "../app/environment";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { CommandClient } from "../ipc/commandClient";
import { MockTransport, button, click, settle, text, type, type Answer } from "../test/harness";
import { EditItemDialog } from "./EditItemDialog";
import { blankItem, clampSize, selectedAfterDelete, titleOf, iconOf, colorOf, withAllTriggers } from "./model";
import { createEditItemFormStore } from "./store";
import type { Item } from "./types";
import { matchingIcons } from "./IconPicker";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("the blank item and its missing parts", () => {
  it("opens an empty cell as one white bottom title of size 4 and four empty triggers", () => {
    const item = blankItem(7, 1, 2);
    expect(item.states[0].uuid).toMatch(UUID);
    expect({ ...item, states: [{ ...item.states[0], uuid: "u" }] }).toEqual({
      id: null,
      boardId: 7,
      row: 1,
      col: 2,
      states: [
        {
          id: null,
          uuid: "u",
          name: "State 1",
          title: { font: "Arial", value: "", align: "bottom", color: "#ffffff", size: 4 },
          icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null },
          color: null,
        },
      ],
      triggers: ["press", "release", "hold", "repeat"].map((type) => ({ id: null, type, actions: [] })),
      events: [],
    });
  });

  it("appends the trigger types a loaded item lacks, in order, after its own", () => {
    const loaded = { ...blankItem(1, 0, 0), id: 3, triggers: [{ id: 9, type: "hold" as const, actions: [] }] };
    expect(withAllTriggers(loaded).triggers.map((trigger) => [trigger.id, trigger.type])).toEqual([
      [9, "hold"],
      [null, "press"],
      [null, "release"],
      [null, "repeat"],
    ]);
    const full = blankItem(1, 0, 0);
    expect(withAllTriggers(full)).toBe(full);
  });

  it("makes a missing title, icon or colour on its first write, through a store that never changes old values", () => {
    const item: Item = { ...blankItem(1, 0, 0), states: [{ ...blankItem(1, 0, 0).states[0], title: null, icon: null }] };
    const store = createEditItemFormStore(item);
    store.getState().update((draft) => {
      titleOf(draft.states[0]).size = 6;
      iconOf(draft.states[0]).color = "rgba(1,2,3,1)";
      colorOf(draft.states[0]).value = null;
    });
    const next = store.getState().item;
    expect(next.states[0].title).toEqual({ value: null, font: null, align: null, color: null, size: 6 });
    expect(next.states[0].icon).toEqual({ id: null, path: "", version: 0, color: "rgba(1,2,3,1)", scale: null, mode: null });
    expect(next.states[0].color).toEqual({ value: null });
    expect(item.states[0].title).toBeNull();
    expect(next).not.toBe(item);
    // Untouched parts keep their identity, so views of them see no change.
    expect(next.triggers).toBe(item.triggers);
    expect(store.getState().initial).toBe(item);
  });

  it.each([
    [0, 4, 1],
    [13, 4, 12],
    [2.6, 4, 3],
    ["7", 4, 7],
    ["abc", 5, 5],
    ["", 5, 5],
    [0, 1, 1],
  ])("keeps the size %s (was %s) at %s", (value, current, expected) => {
    expect(clampSize(value, current)).toBe(expected);
  });

  it.each([
    // selected, count, selected after deleting it
    [1, 2, 0],
    [1, 3, 1],
    [2, 3, 1],
  ])("selects well after deleting state %s of %s", (selected, count, expected) => {
    expect(selectedAfterDelete(selected, selected, count)).toBe(expected);
  });
});

// ---- The dialog over a mock core ----

let mounted: { root: Root; container: HTMLElement; queryClient: QueryClient } | null = null;
afterEach(async () => {
  if (mounted) {
    await act(async () => mounted!.root.unmount());
    mounted.container.remove();
    mounted.queryClient.clear();
    mounted = null;
  }
  document.body.innerHTML = "";
});

function answers(overrides: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    get_item_by_position: () => null,
    get_icons: () => [],
    get_plugins: () => [],
    get_variables: () => [],
    get_client_state: () => ({ clientId: null, profileId: 1, boardId: 7 }),
    get_profiles: () => [{ id: 1, name: "Default" }],
    get_boards: () => [{ id: 7, uuid: "b-7", name: null, page: { boardId: 7, position: 0 } }],
    get_profile_style: () => null,
    get_profile_layout: () => null,
    set_item: () => null,
    get_settings: () => ({ port: 8723, tray: false, connectionPolicy: "AllowAll" }),
    "plugin:path|resolve_directory": () => "/data",
    ...overrides,
  };
}

async function mount(node: ReactNode, transport: MockTransport) {
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  const environment = { client: new CommandClient(transport), updater: null, openUrl: async () => undefined, serverPort: async () => 8723 };
  await act(async () =>
    root.render(
      <QueryClientProvider client={queryClient}>
        <EnvironmentProvider value={environment}>
          <ErrorBoundary>{node}</ErrorBoundary>
        </EnvironmentProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  mounted = { root, container, queryClient };
  return mounted;
}

function titleInput(): HTMLInputElement {
  const input = [...document.querySelectorAll("label")].find((label) => label.textContent === "Text")?.htmlFor;
  return document.getElementById(input!) as HTMLInputElement;
}

function stateTabs(): string[] {
  return [...document.querySelectorAll('[aria-label="States"] [role="tab"]')].map((tab) => tab.textContent ?? "");
}

async function openEditor(overrides: Record<string, Answer> = {}) {
  const transport = new MockTransport(answers(overrides));
  const onClose = vi.fn();
  await mount(<EditItemDialog cell={{ boardId: 7, row: 1, col: 2 }} onClose={onClose} />, transport);
  return { transport, onClose };
}

async function pressEscape() {
  await act(async () => {
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  });
  await settle();
}

// Whole dialogs render here; a busy machine needs more than the default time.
describe("the item editor", { timeout: 30_000 }, () => {
  it("saves an empty cell with its typed title as the whole blank item, then closes", async () => {
    const { transport, onClose } = await openEditor();
    expect(stateTabs()).toEqual(["State 1"]);
    const triggers = [...document.querySelectorAll('[aria-label="Triggers"] [role="tab"]')].map((tab) => tab.textContent);
    expect(triggers).toEqual(["Press", "Release", "Hold", "Repeat"]);
    await type(titleInput(), "Lights");
    await click(button("Save"));
    const [call] = transport.named("set_item");
    const sent = call.args.item as Item;
    expect(sent.states[0].uuid).toMatch(UUID);
    const blank = blankItem(7, 1, 2);
    expect(sent).toEqual({
      ...blank,
      states: [{ ...blank.states[0], uuid: sent.states[0].uuid, title: { ...blank.states[0].title!, value: "Lights" } }],
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("sends an unchanged loaded item back with its appended triggers", async () => {
    const loaded = {
      ...blankItem(7, 1, 2),
      id: 11,
      triggers: [{ id: 4, type: "press" as const, actions: [] }],
      events: [
        { id: 2, name: "kept", eventGroupId: null, enabled: true, settings: null, actions: [], subscriptions: [] },
      ],
    };
    const { transport, onClose } = await openEditor({ get_item_by_position: () => loaded });
    expect(text()).toContain("Hold");
    await click(button("Save"));
    expect(transport.named("set_item")[0].args.item).toEqual(withAllTriggers(loaded as Item));
    expect(onClose).toHaveBeenCalled();
  });

  it("adds a second state, guards the first from deletion and asks before deleting", async () => {
    const { transport } = await openEditor();
    await click(document.querySelector('[aria-label="Add state"]')!);
    expect(stateTabs()).toEqual(["State 1", "State 2"]);
    expect(document.querySelector('[aria-label="Add state"]')).toBeNull();
    const trash = () => document.querySelector<HTMLButtonElement>('[aria-label="Delete state"]')!;
    expect(trash().disabled).toBe(false);
    await click(trash());
    expect(text()).toContain('This will permanently delete "State 2". This action cannot be reverted.');
    await click(button("Cancel"));
    expect(stateTabs()).toEqual(["State 1", "State 2"]);
    await click(trash());
    await click(button("Delete"));
    expect(stateTabs()).toEqual(["State 1"]);
    expect(document.querySelector('[aria-label="Add state"]')).not.toBeNull();
    expect(transport.named("set_item")).toHaveLength(0);
  });

  it("asks before unsaved changes are dropped by Cancel or Escape, and lets an unchanged item go at once", async () => {
    const { transport, onClose } = await openEditor();
    expect(onClose).not.toHaveBeenCalled();
    await pressEscape();
    expect(onClose).toHaveBeenCalledTimes(1);

    onClose.mockClear();
    await type(titleInput(), "Changed");
    await click(button("Cancel"));
    expect(text()).toContain("Discard changes?");
    await click(button("Keep editing"));
    expect(onClose).not.toHaveBeenCalled();
    expect(titleInput().value).toBe("Changed");

    await pressEscape();
    expect(text()).toContain("Discard changes?");
    expect(onClose).not.toHaveBeenCalled();
    await click(button("Discard"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(transport.named("set_item")).toHaveLength(0);
  });

  it("keeps the dialog and raises a failed save to the error boundary", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { onClose } = await openEditor({
      set_item: () => {
        throw new Error("Board not found: 7");
      },
    });
    await click(button("Save"));
    expect(onClose).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("Save settings timeout", new Error("Board not found: 7"));
    expect(text()).toContain("Board not found: 7");
    log.mockRestore();
  });

  // Like the board keys, a later failed refetch of these keys goes to the error boundary too.
  it.each([
    ["item", "get_item_by_position", false],
    ["icons", "get_icons", true],
  ])("raises a failed later refetch of %s to the error boundary", async (key, command, inPicker) => {
    let failing = false;
    const read = answers()[command];
    const { transport } = await openEditor({
      [command]: (args) => {
        if (failing) throw new Error(`Infrastructure error: ${key} unreadable`);
        return read(args);
      },
    });
    if (inPicker) await click(button("Select Icon"));
    // A slow first render may read twice (a remount refetches a stale key); count from here.
    const readsBefore = transport.named(command).length;
    expect(readsBefore).toBeGreaterThanOrEqual(1);
    expect(text()).not.toContain("unreadable");
    failing = true;
    await act(async () => {
      await mounted!.queryClient.invalidateQueries({ queryKey: [key] }).catch(() => undefined);
    });
    // A busy machine may take a few turns for the refetch to reach the boundary.
    for (let turn = 0; turn < 100 && !text().includes("unreadable"); turn++) await settle(20);
    expect(transport.named(command).length).toBeGreaterThan(readsBefore);
    expect(text()).toContain(`Error: Infrastructure error: ${key} unreadable`);
    expect(document.querySelector(".item-editor")).toBeNull();
  });

  it("opens the blank title colour as white and reports an alpha change as white", async () => {
    const { transport } = await openEditor();
    await click(document.querySelector('[aria-label="Text color"]')!);
    expect(document.querySelector('[aria-label="Current color"]')?.getAttribute("data-color")).toBe(
      "rgba(255,255,255,1)",
    );
    const alpha = document.querySelector<HTMLElement>('[aria-label="Alpha"]')!;
    await act(async () => {
      alpha.focus();
      alpha.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    });
    await settle(150);
    await pressEscape();
    await click(button("Save"));
    const sent = transport.named("set_item")[0].args.item as Item;
    expect(sent.states[0].title?.color).toBe("rgba(255,255,255,0)");
  });
});

describe("the icon list", () => {
  const pack = { name: "p", icons: ["arrow-left.svg", "Arrow.svg", "left.arrow.svg", "up.png"].map((name) => ({ name })) };

  it("matches the search against the name before its first dot, case-sensitively", () => {
    expect(matchingIcons(pack, "arrow")).toEqual(["arrow-left.svg"]);
    expect(matchingIcons(pack, "")).toHaveLength(4);
    expect(matchingIcons(undefined, "")).toEqual([]);
  });
});
