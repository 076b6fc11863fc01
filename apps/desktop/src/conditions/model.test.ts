import { describe, expect, it } from "vitest";

import { plugin } from "../test/harness";
import {
  allowedOperators,
  buildCatalogue,
  chooseLeft,
  defaultPredicate,
  findEntry,
  readIfElseCondition,
  rowOperators,
  runVariables,
  switchToSource,
  switchToValue,
  type ConditionAction,
  type Predicate,
  type SourceGroup,
} from "./model";

const weather = plugin({
  name: "weather",
  title: "Weather",
  sources: [
    { key: "temp", name: "Temperature", type: "number", params: [{ key: "city", name: "City", editor: "select", options: "cities" }], operand: null },
    { key: "sky", name: "Sky", type: "string", params: [], operand: { editor: "select", options: "skies" } },
  ],
  actions: [
    { name: "Fetch", type: "fetch", editor: null, icon: null, produces: [{ key: "wind", name: "Wind", type: "number" }], context: "item" },
    { name: "Ping", type: "ping", editor: null, icon: null, produces: [], context: "item" },
  ],
  events: [
    { type: "alert", name: "Alert", fields: [{ key: "level", name: "Level", type: "number", operand: null }] },
    { type: "quiet", name: "Quiet", fields: [] },
  ],
});
const clock = plugin({
  name: "clock",
  title: "Clock",
  sources: [{ key: "hour", name: "Hour", type: "number", params: [], operand: null }],
});
const bare = plugin({ name: "bare", title: "Bare" });
const variables = [
  { uuid: "v-z", name: "Zed", type: "string" },
  { uuid: "v-e", name: "émile", type: "number" },
  { uuid: "v-a", name: "alpha", type: "boolean" },
];

function action(uuid: string, type: string, enabled = true, group = "weather"): ConditionAction {
  return { uuid, type, group, settings: null, enabled };
}

function itemCatalogue(preceding: ConditionAction[] = []): SourceGroup[] {
  return buildCatalogue({ plugins: [weather, clock, bare], precedingActions: preceding, variables, includeItemSources: true });
}

function stored(condition: unknown): string {
  return JSON.stringify({ condition });
}

describe("the six operators", () => {
  it.each([
    ["number", "number", false, 6],
    ["number", "bool", false, 2],
    ["number", "source", false, 6],
    ["number", null, false, 6],
    ["number", "string", false, 6],
    ["string", "number", false, 6],
    ["string", "string", false, 2],
    ["string", "source", false, 2],
    ["boolean", "bool", false, 2],
    ["number", "number", true, 2],
  ] as const)("left %s against %s (equality only %s) offers %i", (left, operand, equalityOnly, count) => {
    const ops = allowedOperators(left, operand, equalityOnly);
    expect(ops).toHaveLength(count);
    expect(ops.slice(0, 2)).toEqual(["eq", "notEq"]);
  });
});

describe("the value-source catalogue", () => {
  it("lists button, variables sorted without case or accents, plugin sources and produced values", () => {
    const catalogue = itemCatalogue([action("1", "fetch"), action("2", "ping"), action("3", "fetch", false)]);
    expect(catalogue.map((group) => group.label)).toEqual(["Button", "Variables", "Weather", "Clock"]);
    expect(catalogue[0].items.map((entry) => [entry.label, entry.operandEditor, !!entry.equalityOnly])).toEqual([
      ["Button State", "stateSelect", true],
      ["Item Title", "text", false],
    ]);
    expect(catalogue[1].items.map((entry) => [entry.label, entry.group, entry.key, entry.scalarValueType])).toEqual([
      ["alpha", "variables", "v-a", "boolean"],
      ["émile", "variables", "v-e", "number"],
      ["Zed", "variables", "v-z", "string"],
    ]);
    const [temp, sky] = catalogue[2].items;
    expect(temp.params).toEqual([{ key: "city", name: "City", editor: "select", options: "cities" }]);
    expect([sky.operandEditor, sky.optionsKey]).toEqual(["pluginSelect", "skies"]);
    // Two fetches make one subgroup, taken from the later (disabled) one.
    expect(catalogue[2].subgroups).toEqual([
      {
        label: "Fetch",
        items: [expect.objectContaining({ key: "wind", action: "fetch", disabled: true, scalarValueType: "number" })],
      },
    ]);
    expect(runVariables(catalogue)).toEqual([{ address: "weather.fetch.wind", label: "Wind", type: "number" }]);
  });

  it("gives the event editor an Events group per subscribed event with fields, and no item sources", () => {
    const catalogue = buildCatalogue({
      plugins: [weather],
      precedingActions: [],
      variables: [],
      includeItemSources: false,
      eventSubscriptions: [
        { group: "weather", type: "alert" },
        { group: "weather", type: "quiet" },
        { group: "weather", type: "alert" },
        { group: "gone", type: "alert" },
      ],
    });
    expect(catalogue.map((group) => group.label)).toEqual(["Weather", "Events"]);
    expect(catalogue[1].subgroups.map((subgroup) => subgroup.label)).toEqual(["Alert"]);
    expect(runVariables(catalogue)).toEqual([{ address: "weather.alert.level", label: "Level", type: "number" }]);
  });
});

describe("reading a stored If/Else condition", () => {
  const catalogue = itemCatalogue();
  const buttonState = defaultPredicate(catalogue[0].items[0]);

  it.each([null, "not json", "{}", stored({ type: "and", conditions: [] }), stored({ type: "predicate", op: "eq" })])(
    "starts %s from Button State",
    (settings) => {
      expect(readIfElseCondition(settings, catalogue)).toEqual(buttonState);
    },
  );

  it("replaces a disallowed operator with eq, keeps an allowed one, and reads a missing action as null", () => {
    const gtOnString = { type: "predicate", source: { group: "variables", key: "v-z", args: {} }, op: "gt", operand: { type: "string", value: "x" } };
    expect(readIfElseCondition(stored(gtOnString), catalogue)).toMatchObject({ op: "eq", source: { action: null } });
    const gtOnNumber = { ...gtOnString, source: { group: "variables", key: "v-e", args: {} }, operand: { type: "number", value: 3 } };
    expect(readIfElseCondition(stored(gtOnNumber), catalogue).op).toBe("gt");
    // A removed variable goes by the operand: a source operand allows all six, a string only equality.
    const removed = { ...gtOnString, source: { group: "variables", key: "gone", args: {} } };
    expect(readIfElseCondition(stored(removed), catalogue).op).toBe("eq");
    const removedWithSource = { ...removed, operand: { type: "source", value: { group: "clock", key: "hour", args: {}, action: null } } };
    expect(readIfElseCondition(stored(removedWithSource), catalogue).op).toBe("gt");
  });

  it("starts the event editor from its first entry, and an empty catalogue from an empty source", () => {
    const events = buildCatalogue({ plugins: [clock], precedingActions: [], variables: [], includeItemSources: false });
    expect(readIfElseCondition(null, events).source).toEqual({ group: "clock", key: "hour", args: {}, action: null });
    expect(readIfElseCondition(null, [])).toEqual({
      type: "predicate",
      source: { group: "", key: "", args: {}, action: null },
      op: "eq",
      operand: { type: "string", value: "" },
    });
  });
});

describe("editing a condition", () => {
  const catalogue = itemCatalogue();
  const entry = (group: string, key: string) => findEntry(catalogue, { group, key, args: {}, action: null })!;
  const hourVsTemp: Predicate = {
    type: "predicate",
    source: { group: "clock", key: "hour", args: {}, action: null },
    op: "gte",
    operand: { type: "source", value: { group: "weather", key: "temp", args: { city: "Oslo" }, action: null } },
  };

  it("choosing a left source keeps what still fits and replaces the rest", () => {
    // A string source against a number source of another plugin takes the first string source.
    expect(chooseLeft(catalogue, hourVsTemp, entry("weather", "sky"))).toMatchObject({
      source: { group: "weather", key: "sky", args: {} },
      op: "eq",
      operand: { type: "source", value: { group: "item", key: "state" } },
    });
    // A number source keeps the operator and the number operand source with its arguments.
    expect(chooseLeft(catalogue, hourVsTemp, entry("variables", "v-e"))).toMatchObject({
      op: "gte",
      operand: hourVsTemp.operand,
    });
    // A value operand becomes the new source's default value; its parameters start empty.
    const valued = { ...hourVsTemp, operand: { type: "string", value: "x" } } as Predicate;
    expect(chooseLeft(catalogue, valued, entry("weather", "temp"))).toEqual({
      type: "predicate",
      source: { group: "weather", key: "temp", args: { city: "" }, action: null },
      op: "gte",
      operand: { type: "number", value: 0 },
    });
    expect(chooseLeft(catalogue, valued, entry("variables", "v-a")).operand).toEqual({ type: "bool", value: true });
  });

  it("switches between a value and a source of the left type", () => {
    const value = switchToValue(catalogue, hourVsTemp);
    expect(value).toMatchObject({ op: "gte", operand: { type: "number", value: 0 } });
    expect(switchToSource(catalogue, value).operand).toEqual({
      type: "source",
      value: { group: "variables", key: "v-e", args: {}, action: null },
    });
    expect(switchToSource(catalogue, hourVsTemp)).toEqual(hourVsTemp);
  });
});

describe("stored conditions of any shape", () => {
  // A small fixed-seed generator of JSON values near the predicate's shape.
  function generator(seed: number) {
    let state = seed;
    const next = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
    const pick = <T,>(values: T[]) => values[Math.floor(next() * values.length)];
    const value = (depth: number): unknown => {
      const kind = pick(depth > 3 ? ["leaf"] : ["leaf", "object", "array", "predicate", "source"]);
      if (kind === "leaf") return pick([null, true, 0, -1.5, "", "eq", "gt", "predicate", "source", "number", Number.MAX_VALUE]);
      if (kind === "array") return [value(depth + 1), value(depth + 1)];
      if (kind === "predicate") {
        return { type: pick(["predicate", "and", 3]), source: value(depth + 1), op: value(depth + 1), operand: value(depth + 1) };
      }
      if (kind === "source") return { group: value(depth + 1), key: pick(["v-e", "temp", value(depth + 1)]), args: value(depth + 1), action: value(depth + 1) };
      return { type: value(depth + 1), value: value(depth + 1) };
    };
    return value;
  }

  it("reads every one as a well-formed predicate with an allowed operator", () => {
    const catalogue = itemCatalogue([action("1", "fetch")]);
    const value = generator(7);
    for (let round = 0; round < 2000; round++) {
      const settings = round % 10 === 0 ? String(value(0)) : JSON.stringify({ condition: value(0) });
      const predicate = readIfElseCondition(settings, catalogue);
      expect(predicate.type).toBe("predicate");
      expect(typeof predicate.source.group).toBe("string");
      expect(Object.values(predicate.source.args).every((arg) => typeof arg === "string")).toBe(true);
      expect(["string", "number", "bool", "source"]).toContain(predicate.operand.type);
      expect(rowOperators(catalogue, predicate)).toContain(predicate.op);
    }
  });
});
