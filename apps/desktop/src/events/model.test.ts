import { describe, expect, it } from "vitest";

import {
  COLLAPSED_KEY,
  addFilter,
  byNameThenId,
  changeFilterField,
  changeFilterValue,
  groupLabels,
  queuesInOrder,
  readCollapsed,
  readFilters,
  writeFilters,
  type EventSource,
  type EventSubscription,
} from "./model";

const source: EventSource = {
  plugin: "Fixture",
  group: "fixture",
  type: "ping",
  name: "Ping",
  fields: [
    { key: "level", name: "Level", type: "number" },
    { key: "who", name: "Who", type: "string" },
    { key: "on", name: "On", type: "boolean" },
  ],
};

function predicate(key: string, op: string, operand: unknown, extra: Record<string, unknown> = {}) {
  return { type: "predicate", source: { group: "fixture", key, args: {}, action: "ping", ...extra }, op, operand };
}

function subscription(settings: unknown): EventSubscription {
  return { id: 4, group: "fixture", type: "ping", settings: settings === null ? null : JSON.stringify(settings) };
}

describe("event filters", () => {
  const reads: [string, unknown, string[]][] = [
    ["a single predicate counts as one filter", predicate("level", "gt", { type: "number", value: 3 }), ["level gt"]],
    [
      "a number field against a string value is kept, with every operator",
      { type: "and", conditions: [predicate("level", "lte", { type: "string", value: "7" })] },
      ["level lte"],
    ],
    [
      "a truth value on a number field is dropped",
      { type: "and", conditions: [predicate("level", "eq", { type: "bool", value: true })] },
      [],
    ],
    [
      "an ordering operator on a string field is dropped",
      { type: "and", conditions: [predicate("who", "gt", { type: "string", value: "a" })] },
      [],
    ],
    [
      "another event's, an unknown field's and a malformed predicate are dropped",
      {
        type: "and",
        conditions: [
          predicate("level", "eq", { type: "number", value: 1 }, { action: "pong" }),
          predicate("nope", "eq", { type: "string", value: "" }),
          { type: "predicate", op: "eq" },
          predicate("on", "notEq", { type: "bool", value: false }),
        ],
      },
      ["on notEq"],
    ],
    ["an or-condition counts as no filters", { type: "or", conditions: [] }, []],
  ];
  it.each(reads)("%s", (_, settings, shown) => {
    expect(readFilters(subscription(settings), source).map((filter) => `${filter.key} ${filter.op}`)).toEqual(shown);
  });

  it("writes a single stored predicate back as an and-condition with one entry", () => {
    const stored = subscription(predicate("level", "gt", { type: "number", value: 3 }));
    const filters = changeFilterValue(readFilters(stored, source), 0, source, "4.5");
    expect(JSON.parse(writeFilters(stored, filters).settings!)).toEqual({
      type: "and",
      conditions: [predicate("level", "gt", { type: "number", value: 4.5 })],
    });
  });

  it("adds filters on the free fields in order with their defaults, and stores null once empty", () => {
    const stored = subscription(null);
    let filters = addFilter([], source);
    filters = addFilter(filters, source);
    filters = addFilter(filters, source);
    expect(filters.map((filter) => filter.operand)).toEqual([
      { type: "number", value: 0 },
      { type: "string", value: "" },
      { type: "bool", value: true },
    ]);
    expect(addFilter(filters, source)).toHaveLength(3);
    // A field used by another filter is refused.
    expect(changeFilterField(filters, 0, source, "who")).toEqual(filters);
    expect(changeFilterValue(filters, 0, source, "abc")[0].operand).toEqual({ type: "number", value: 0 });
    expect(writeFilters(stored, []).settings).toBeNull();
  });
});

describe("orders, labels and folding", () => {
  it("orders by folded name, then id or exact name, and labels clashing groups with their id", () => {
    const groups = [
      { id: 3, name: "beta", enabled: true },
      { id: 2, name: "Alpha", enabled: true },
      { id: 1, name: "alpha", enabled: true },
    ];
    expect(byNameThenId(groups).map((group) => group.id)).toEqual([1, 2, 3]);
    expect([...groupLabels(groups).values()]).toEqual(["beta", "Alpha (2)", "alpha (1)"]);
    const queues = [
      { id: 1, name: "b", eventCount: 0 },
      { id: 2, name: "a", eventCount: 0 },
      { id: 3, name: "A", eventCount: 0 },
    ];
    expect(queuesInOrder(queues).map((queue) => queue.name)).toEqual(["A", "a", "b"]);
  });

  it.each([
    ["not JSON", "{", {}],
    ["a list", "[true]", {}],
    ["an object", '{"3":true,"ungrouped":false,"x":1}', { 3: true, ungrouped: false }],
  ])("reads folded groups from %s", (_, stored, expected) => {
    localStorage.setItem(COLLAPSED_KEY, stored);
    expect(readCollapsed()).toEqual(expected);
    localStorage.removeItem(COLLAPSED_KEY);
  });
});
