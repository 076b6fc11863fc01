// A bounded, seeded fuzz run over the reader of stored event filters: mutated settings texts never
// throw, and whatever is shown survives a write and a second read unchanged.
import { describe, expect, it } from "vitest";

import { readFilters, writeFilters, type EventSource, type EventSubscription } from "./model";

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

const SEEDS = [
  '{"type":"and","conditions":[{"type":"predicate","source":{"group":"fixture","key":"level","args":{},"action":"ping"},"op":"gt","operand":{"type":"number","value":3}}]}',
  '{"type":"predicate","source":{"group":"fixture","key":"who","args":{},"action":"ping"},"op":"eq","operand":{"type":"string","value":"x"}}',
  '{"type":"and","conditions":[{"type":"predicate","source":{"group":"fixture","key":"on","args":{}},"op":"notEq","operand":{"type":"bool","value":false}},{"type":"or","conditions":[]}]}',
  "null",
  "[]",
];

function generator(seed: number) {
  let state = seed >>> 0;
  return (limit: number) => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state % limit;
  };
}

const PIECES = ['"', "{", "}", "[", "]", ",", ":", "null", "true", "1e309", "-0", '"gte"', '"bool"', '"source"', "\ud800"];

function mutate(text: string, next: (limit: number) => number): string {
  let out = text;
  for (let edit = 0, edits = 1 + next(4); edit < edits; edit += 1) {
    const at = next(out.length + 1);
    switch (next(3)) {
      case 0:
        out = out.slice(0, at) + out.slice(at + 1 + next(8));
        break;
      case 1:
        out = out.slice(0, at) + PIECES[next(PIECES.length)] + out.slice(at);
        break;
      default:
        out = out.slice(0, at) + out.slice(at, at + next(30)).repeat(1 + next(3)) + out.slice(at);
    }
  }
  return out;
}

describe("the event filter reader under mutation", () => {
  it("never throws and round-trips what it shows", () => {
    const next = generator(0xf117e4);
    let shown = 0;
    for (let round = 0; round < 3000; round += 1) {
      const subscription: EventSubscription = {
        id: 1,
        group: "fixture",
        type: "ping",
        settings: mutate(SEEDS[next(SEEDS.length)], next),
      };
      const filters = readFilters(subscription, source);
      shown += filters.length;
      const written = writeFilters(subscription, filters);
      expect(readFilters(written, source)).toEqual(filters);
      if (filters.length === 0) expect(written.settings).toBeNull();
    }
    expect(shown).toBeGreaterThan(0);
  });
});
