import { describe, expect, it } from "vitest";

import {
  canOpenChildList,
  disabledByParent,
  insertAt,
  insertionIndex,
  listAt,
  listDepth,
  MAX_LIST_DEPTH,
  moveCard,
  moveDestination,
  newAction,
  precedingAt,
  readSettings,
  reduceActions,
  replaceAt,
} from "./model";
import type { ChildPath, EditorAction } from "./types";

function act(uuid: string, extra: Partial<EditorAction> = {}): EditorAction {
  return { id: null, uuid, type: "delay", group: "system", settings: null, enabled: true, children: {}, ...extra };
}

// top: a, ifelse(then: [b, rnd(actions: [c, d])], else: [e]), f
function tree(): EditorAction[] {
  return [
    act("a"),
    act("if", {
      type: "if-else",
      children: {
        then: [act("b"), act("rnd", { type: "random-action", children: { actions: [act("c"), act("d")] } })],
        else: [act("e")],
      },
    }),
    act("f"),
  ];
}

const deep: ChildPath = [
  { uuid: "if", role: "then" },
  { uuid: "rnd", role: "actions" },
];

const uuids = (list: EditorAction[]) => list.map((action) => action.uuid);

describe("child paths", () => {
  it("walks to the shown list and yields empty for a missing step", () => {
    expect(uuids(listAt(tree(), []))).toEqual(["a", "if", "f"]);
    expect(uuids(listAt(tree(), deep))).toEqual(["c", "d"]);
    expect(listAt(tree(), [{ uuid: "if", role: "nope" }])).toEqual([]);
    expect(listAt(tree(), [{ uuid: "gone", role: "then" }])).toEqual([]);
  });

  it("collects the actions that run before a nested list", () => {
    const host = [act("host")];
    expect(uuids(precedingAt(tree(), deep, host))).toEqual(["host", "a", "b"]);
  });

  it("reports a disabled ancestor even when the shown actions are enabled", () => {
    const top = tree();
    top[1] = { ...top[1], enabled: false };
    expect(disabledByParent(top, deep)).toBe(true);
    expect(disabledByParent(tree(), deep)).toBe(false);
    expect(disabledByParent(top, [])).toBe(false);
  });
});

describe("edits through a path", () => {
  it("replaces only the actions on the path", () => {
    const top = tree();
    const shown = listAt(top, deep);
    const next = replaceAt(top, deep, [...shown, act("g")]);
    expect(uuids(listAt(next, deep))).toEqual(["c", "d", "g"]);
    expect(next[0]).toBe(top[0]);
    expect(next[2]).toBe(top[2]);
    expect(next[1].children.else).toBe(top[1].children.else);
    expect(next[1].children.then[0]).toBe(top[1].children.then[0]);
    // The input is left as it was.
    expect(uuids(listAt(top, deep))).toEqual(["c", "d"]);
  });

  it("inserts, removes with the subtree, and disables at a nested level", () => {
    const top = tree();
    const then: ChildPath = [{ uuid: "if", role: "then" }];
    const inserted = replaceAt(top, then, insertAt(listAt(top, then), 1, act("x")));
    expect(uuids(listAt(inserted, then))).toEqual(["b", "x", "rnd"]);

    const removed = replaceAt(top, [], listAt(top, []).filter((a) => a.uuid !== "if"));
    expect(uuids(removed)).toEqual(["a", "f"]);
    expect(listAt(removed, deep)).toEqual([]);

    const disabled = replaceAt(
      top,
      deep,
      listAt(top, deep).map((a) => (a.uuid === "d" ? { ...a, enabled: false } : a)),
    );
    expect(listAt(disabled, deep).map((a) => a.enabled)).toEqual([true, false]);
  });
});

describe("moving cards", () => {
  it.each([
    // start, target, edge, destination
    [0, 2, "bottom", 2],
    [0, 2, "top", 1],
    [3, 1, "bottom", 2],
    [3, 1, "top", 1],
    [1, 3, null, 3],
  ] as const)("from %i onto %i at %s lands at %i", (start, target, edge, destination) => {
    expect(moveDestination(start, target, edge)).toBe(destination);
  });

  it("sends no change for drops that would not move the card", () => {
    const list = [act("a"), act("b"), act("c")];
    expect(moveCard(list, 1, 1, "top")).toBeNull();
    // onto the bottom edge of the card above it
    expect(moveCard(list, 1, 0, "bottom")).toBeNull();
    // onto the top edge of the card below it
    expect(moveCard(list, 1, 2, "top")).toBeNull();
    expect(uuids(moveCard(list, 0, 2, "bottom")!)).toEqual(["b", "c", "a"]);
    expect(uuids(moveCard(list, 2, 0, "top")!)).toEqual(["c", "a", "b"]);
  });

  it("inserts a palette entry before or after the target card", () => {
    expect(insertionIndex(2, "top")).toBe(2);
    expect(insertionIndex(2, "bottom")).toBe(3);
  });
});

describe("nesting limit", () => {
  it("opens child lists only while they stay within the core's depth", () => {
    const path = (length: number): ChildPath => Array.from({ length }, (_, i) => ({ uuid: `u${i}`, role: "then" }));
    // The shown list at depth 99 may open a list at depth 100, not one at 101.
    expect(canOpenChildList(path(MAX_LIST_DEPTH - 2))).toBe(true);
    expect(canOpenChildList(path(MAX_LIST_DEPTH - 1))).toBe(false);
  });

  it("measures how deep a list nests", () => {
    expect(listDepth([])).toBe(1);
    expect(listDepth(tree())).toBe(3);
  });
});

describe("reducing loaded lists", () => {
  it("keeps exactly the seven fields, recursively", () => {
    const loaded = [
      {
        id: 4,
        uuid: "u1",
        type: "if-else",
        group: "system",
        position: 0,
        settings: '{"condition":{}}',
        enabled: false,
        extra: 1,
        children: {
          then: [{ id: 5, uuid: "u2", type: "delay", group: "system", position: 0, settings: null, enabled: true, children: {}, listId: 9 }],
          else: [],
        },
      },
    ];
    expect(reduceActions(loaded)).toEqual([
      {
        id: 4,
        uuid: "u1",
        type: "if-else",
        group: "system",
        settings: '{"condition":{}}',
        enabled: false,
        children: {
          then: [{ id: 5, uuid: "u2", type: "delay", group: "system", settings: null, enabled: true, children: {} }],
          else: [],
        },
      },
    ]);
    for (const action of reduceActions(loaded)) expect(Object.keys(action).sort()).toHaveLength(7);
  });
});

describe("new actions and settings", () => {
  it("starts enabled, unsaved, with a fresh version-4 uuid", () => {
    const a = newAction({ group: "system", type: "delay" });
    const b = newAction({ group: "system", type: "delay" });
    expect(a).toMatchObject({ id: null, settings: null, enabled: true, children: {}, group: "system", type: "delay" });
    expect(a.uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.uuid).not.toBe(b.uuid);
  });

  it.each([[null], ["not json"], ["[1,2]"], ["42"]])("reads %s as empty settings", (settings) => {
    expect(readSettings(settings)).toEqual({});
  });
});
