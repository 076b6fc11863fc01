import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { useNavigation } from "../app/navigation";
import {
  MockTransport,
  baseAnswers,
  button,
  click,
  maybeButton,
  openTab,
  plugin,
  renderPage,
  settle,
  text,
  type Rendered,
} from "../test/harness";
import { COLLAPSED_KEY } from "./model";
import { createEventEditorStore } from "./store";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
  localStorage.clear();
});

const fixture = plugin({
  name: "fixture",
  title: "Fixture",
  events: [
    {
      type: "ping",
      name: "Ping",
      fields: [
        { key: "level", name: "Level", type: "number" },
        { key: "who", name: "Who", type: "string" },
      ],
    },
  ],
});

interface Options {
  saveFails?: boolean;
  groups?: unknown[];
  queues?: unknown[];
  events?: unknown[];
}

function transport(options: Options = {}) {
  const events = options.events ?? [
    { id: 1, name: "Alpha", eventGroupId: null, queueId: null, enabled: true },
    { id: 2, name: "Beta", eventGroupId: null, queueId: null, enabled: true },
  ];
  return new MockTransport({
    ...baseAnswers(),
    get_plugins: () => [fixture],
    get_profiles: () => [],
    get_variables: () => [],
    get_events: () => events,
    get_event_groups: () => options.groups ?? [],
    get_queues: () => options.queues ?? [],
    get_event_actions: ({ id }) => ({
      id,
      settings: null,
      actions: [],
      subscriptions: [{ id: 10 + Number(id), group: "fixture", type: "ping", settings: null }],
    }),
    set_event_actions: ({ event }) => {
      if (options.saveFails) throw new Error("Infrastructure error: disk full");
      const sent = event as { subscriptions: { id: number | null }[] };
      return { ...sent, subscriptions: sent.subscriptions.map((entry) => ({ ...entry, id: entry.id ?? 99 })) };
    },
    delete_event: () => null,
    duplicate_event: ({ id }) => ({ id: 7, name: "Alpha", eventGroupId: null, queueId: null, enabled: true, from: id }),
    create_queue: ({ name }) => {
      if (name === "Default") throw new Error("Invalid queue name: Default is reserved");
      return { id: 5, name, eventCount: 0 };
    },
  });
}

async function openEvents(options: Options = {}) {
  page = await renderPage(transport(options));
  await openTab("Events");
  await settle();
}

function byLabel(label: string): HTMLElement {
  const found = document.querySelector(`[aria-label="${label}"]`);
  if (!found) throw new Error(`nothing labelled ${label}`);
  return found as HTMLElement;
}

// Removing the only source is a change of the working copy.
async function changeDraft() {
  await click(byLabel("Remove Ping Event Source"));
  await click(button("Remove"));
  expect(text()).toContain("This Event will not run until it has an Event Source.");
}

function eventRow(name: string) {
  return button(name);
}

describe("the unsaved-changes guard", () => {
  it("lets a navigation through at once while nothing changed", async () => {
    await openEvents();
    await click(eventRow("Beta"));
    await settle();
    expect(text()).not.toContain("Save changes?");
    expect(page!.transport.named("get_event_actions").at(-1)!.args).toEqual({ id: 2 });
  });

  it("holds a tab switch until the changes are discarded, and restores the saved copy", async () => {
    await openEvents();
    await changeDraft();
    await openTab("Variables");
    expect(text()).toContain("Save changes?");
    expect(useNavigation.getState().tab).toBe("events");
    // The dialog cannot be dismissed.
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(text()).toContain("Save changes?");
    await click(button("Discard changes"));
    expect(useNavigation.getState().tab).toBe("variables");
    await openTab("Events");
    await settle();
    expect(text()).toContain("Ping");
    expect(page!.transport.named("set_event_actions")).toHaveLength(0);
  });

  it("saves the working copy before switching to another event", async () => {
    await openEvents();
    await changeDraft();
    await click(eventRow("Beta"));
    expect(text()).toContain("Save changes?");
    await click(button("Save and continue"));
    await settle();
    expect(page!.transport.named("set_event_actions").map((call) => call.args)).toEqual([
      { event: { id: 1, settings: null, actions: [], subscriptions: [] } },
    ]);
    expect(text()).not.toContain("Save changes?");
    expect(page!.transport.named("get_event_actions").at(-1)!.args).toEqual({ id: 2 });
  });

  it("keeps the dialog, the navigation and the changes when the save fails", async () => {
    await openEvents({ saveFails: true });
    await changeDraft();
    await click(eventRow("Beta"));
    await click(button("Save and continue"));
    expect(text()).toContain("Failed to save Event. Your changes are still open.");
    expect(page!.transport.named("get_event_actions").some((call) => call.args.id === 2)).toBe(false);
    await click(button("Discard changes"));
    expect(page!.transport.named("get_event_actions").at(-1)!.args).toEqual({ id: 2 });
  });

  it("asks before deleting the selected event, then deletes and clears the selection", async () => {
    await openEvents();
    await changeDraft();
    await click(document.querySelectorAll('[aria-label="Event actions"]')[0]);
    await click([...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent === "Delete")!);
    expect(text()).toContain('This will permanently delete "Alpha". This action cannot be reverted.');
    await click(button("Delete"));
    expect(text()).toContain("Save changes?");
    expect(page!.transport.named("delete_event")).toHaveLength(0);
    await click(button("Discard changes"));
    await settle();
    expect(page!.transport.named("delete_event").map((call) => call.args)).toEqual([{ id: 1 }]);
    expect(text()).toContain("No Event selected");
  });

  it.each([
    ["Add", "Event", "New Event"],
    ["Add", "Group", "New Group"],
    ["Menu", "Queues", "Manage Queues"],
  ])("holds the %s menu's %s dialog until the changes are discarded", async (menu, item, title) => {
    await openEvents();
    await changeDraft();
    await click(byLabel(menu));
    await click([...document.querySelectorAll('[role="menuitem"]')].find((entry) => entry.textContent === item)!);
    expect(text()).toContain("Save changes?");
    expect(text()).not.toContain(title);
    await click(button("Discard changes"));
    expect(text()).toContain(title);
  });

  it("duplicates through the guard and selects the copy", async () => {
    await openEvents();
    await changeDraft();
    await click(document.querySelectorAll('[aria-label="Event actions"]')[0]);
    await click([...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent === "Duplicate")!);
    expect(text()).toContain("Save changes?");
    expect(page!.transport.named("duplicate_event")).toHaveLength(0);
    await click(button("Discard changes"));
    await settle();
    expect(page!.transport.named("duplicate_event").map((call) => call.args)).toEqual([{ id: 1 }]);
    expect(page!.transport.named("get_event_actions").at(-1)!.args).toEqual({ id: 7 });
  });

  it("asks the browser to hold a page close only while there are changes", async () => {
    await openEvents();
    const close = () => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(close()).toBe(false);
    await changeDraft();
    expect(close()).toBe(true);
  });
});

describe("the filters dialog", () => {
  it("puts the remembered filters back on cancel and keeps them on save", async () => {
    await openEvents();
    const footerSave = () => [...document.querySelectorAll(".events-footer button")][1] as HTMLButtonElement;
    await click(byLabel("Configure Ping filters"));
    expect(text()).toContain("Ping Filters");
    await click(button("Add Filter"));
    await click(button("Add Filter"));
    expect(maybeButton("Add Filter")).toBeUndefined();
    expect(document.querySelectorAll('[aria-label="Event Filters"] [role="listitem"]')).toHaveLength(2);
    await click(button("Cancel"));
    expect(footerSave().disabled).toBe(true);
    await click(byLabel("Configure Ping filters"));
    await click(button("Add Filter"));
    await click(button("Save"));
    expect(text()).toContain("Level Equals 0");
    await click(footerSave());
    const sent = page!.transport.named("set_event_actions")[0].args.event as { subscriptions: { settings: string }[] };
    expect(JSON.parse(sent.subscriptions[0].settings)).toEqual({
      type: "and",
      conditions: [
        {
          type: "predicate",
          source: { group: "fixture", key: "level", args: {}, action: "ping" },
          op: "eq",
          operand: { type: "number", value: 0 },
        },
      ],
    });
  });
});

describe("the actions section", () => {
  it("offers only actions that need no item, and saves a picked one as a new enabled action", async () => {
    await openEvents();
    expect(text()).toContain("No Actions yet");
    const picker = document.querySelector<HTMLInputElement>('input[placeholder="Add Action..."]')!;
    await act(async () => picker.focus());
    await settle();
    const offered = [...document.querySelectorAll('[role="option"]')].map((option) => option.textContent);
    expect(offered).toContain("Delay");
    expect(offered).not.toContain("Next state");
    await click([...document.querySelectorAll('[role="option"]')].find((option) => option.textContent === "Random action")!);
    await click([...document.querySelectorAll(".events-footer button")][1]);
    const [action] = (page!.transport.named("set_event_actions")[0].args.event as { actions: unknown[] }).actions;
    expect(action).toEqual({
      id: null,
      uuid: expect.stringMatching(/^[0-9a-f-]{36}$/),
      type: "random-action",
      group: "system",
      settings: null,
      enabled: true,
      children: {},
    });
  });
});

describe("the event editor store", () => {
  const answer = (id: number, name: string) => ({
    id,
    settings: null,
    actions: [
      { id: 7, uuid: "u-7", type: "delay", group: "system", position: 0, settings: null, enabled: true, children: {} },
    ],
    subscriptions: [{ id: 3, group: "g", type: name, settings: null }],
  });

  it("keeps a working copy across refetches of its event and reduces actions to their seven fields", () => {
    const store = createEventEditorStore();
    store.getState().selectInitialEvent(1);
    store.getState().selectInitialEvent(2);
    expect(store.getState().selectedEventId).toBe(1);
    store.getState().loadEvent(answer(2, "other"));
    expect(store.getState().draft).toBeNull();
    store.getState().loadEvent(answer(1, "first"));
    expect(store.getState().draft!.actions[0]).toEqual({
      id: 7,
      uuid: "u-7",
      type: "delay",
      group: "system",
      settings: null,
      enabled: true,
      children: {},
    });
    store.getState().updateDraft((draft) => ({ ...draft, subscriptions: [] }));
    store.getState().loadEvent(answer(1, "refetched"));
    expect(store.getState().draft!.subscriptions).toEqual([]);
    // Selecting another event keeps the old copies until its actions arrive.
    let ran = false;
    store.getState().requestNavigation(() => (ran = true));
    expect(ran).toBe(false);
    store.getState().cancelDraft();
    store.getState().continuePendingNavigation();
    expect(ran).toBe(true);
    store.getState().selectEvent(2);
    expect(store.getState().draft!.id).toBe(1);
    store.getState().updateDraft((draft) => ({ ...draft, settings: "x" }));
    expect(store.getState().draft!.settings).toBeNull();
  });
});

describe("the event list", () => {
  const groups = [{ id: 3, name: "Lights", enabled: true }];
  const events = [
    { id: 1, name: "Alpha", eventGroupId: 3, queueId: null, enabled: true },
    { id: 2, name: "Beta", eventGroupId: null, queueId: null, enabled: true },
  ];

  it("stores folded groups, unfolds them while searching and marks the folded selection", async () => {
    await openEvents({ groups, events });
    expect(maybeButton("Alpha")).toBeDefined();
    await click(button("Lights"));
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual({ 3: true });
    expect(maybeButton("Alpha")).toBeUndefined();
    expect(document.querySelector('[aria-label="Selected Event"]')).not.toBeNull();
    const search = document.querySelector<HTMLInputElement>('input[placeholder="Search..."]')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(search, "alp");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(maybeButton("Alpha")).toBeDefined();
    expect(maybeButton("Beta")).toBeUndefined();
    await click(byLabel("Clear search"));
    expect(maybeButton("Alpha")).toBeUndefined();
    expect(document.activeElement).toBe(search);
  });

  it("shows a queue's singular count, refuses to delete it while in use, and shows a creation's error", async () => {
    await openEvents({ queues: [{ id: 4, name: "Serial", eventCount: 1 }] });
    await click(byLabel("Menu"));
    await click([...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent === "Queues")!);
    expect(text()).toContain("Manage Queues");
    expect(text()).toContain("1 event");
    expect((byLabel("Delete Serial") as HTMLButtonElement).disabled).toBe(true);
    const field = document.querySelector<HTMLInputElement>('input[placeholder="Queue name"]')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field, " Default ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(document.querySelector(".queues-new button")!);
    expect(page!.transport.named("create_queue").map((call) => call.args)).toEqual([{ name: "Default" }]);
    expect(text()).toContain("Invalid queue name: Default is reserved");
  });
});
