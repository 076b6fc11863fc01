// A bounded, seeded fuzz run over the bridge's message reader: mutated protocol messages never
// throw, and whatever is accepted has the protocol's shape and fits the size cap.
import { describe, expect, it } from "vitest";

import { MAX_MESSAGE_BYTES, readBridgeMessage, readFrameSettings } from "./bridge";

const SEEDS = [
  '{"type":"GET_ACTION_SETTINGS","payload":{"id":"u-1"},"meta":{"timestamp":1,"requestId":"abcdefghijklmnopqrstu","isRequest":true}}',
  '{"type":"SAVE_ACTION_SETTINGS","payload":{"settings":"{\\"a\\":1}"},"meta":{"timestamp":2,"requestId":"ABCDEFGHIJKLMNOPQRS_-","isResponse":true}}',
  '{"type":"RUN_VARIABLES","payload":{"variables":[{"address":"p.t.k","label":"K","type":"number"}]},"meta":{"timestamp":3}}',
  '{"type":"X","meta":{}}',
  "[]",
  "null",
];

// A small deterministic generator, so a failure reproduces.
function generator(seed: number) {
  let state = seed >>> 0;
  return (limit: number) => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state % limit;
  };
}

const PIECES = ['"', "{", "}", "[", "]", ",", ":", "\\", "true", "null", "1e309", '"isRequest":true', '"requestId":"x"', "\u0000", "\ud800"];

function mutate(text: string, next: (limit: number) => number): string {
  let out = text;
  const edits = 1 + next(4);
  for (let edit = 0; edit < edits; edit += 1) {
    const at = next(out.length + 1);
    switch (next(4)) {
      case 0:
        out = out.slice(0, at) + out.slice(at + 1 + next(6));
        break;
      case 1:
        out = out.slice(0, at) + PIECES[next(PIECES.length)] + out.slice(at);
        break;
      case 2:
        out = out.slice(0, at) + String.fromCharCode(next(0x80)) + out.slice(at + 1);
        break;
      default:
        out = out.slice(0, at) + out.slice(at, at + next(40)).repeat(1 + next(3)) + out.slice(at);
    }
  }
  return out;
}

describe("the bridge message reader under mutation", () => {
  it("never throws and accepts only well-shaped messages", () => {
    const next = generator(0x51a7e);
    let accepted = 0;
    for (let round = 0; round < 3000; round += 1) {
      const text = mutate(SEEDS[next(SEEDS.length)], next);
      let parsed: unknown = undefined;
      try {
        parsed = JSON.parse(text);
      } catch {
        // Text that is not JSON is fed as it is.
      }
      for (const input of [text, parsed]) {
        const message = readBridgeMessage(input);
        expect(() => readFrameSettings(message?.payload)).not.toThrow();
        if (!message) continue;
        accepted += 1;
        expect(typeof message.type).toBe("string");
        expect(typeof message.meta.timestamp).toBe("number");
        if (message.meta.isRequest || message.meta.isResponse) expect(message.meta.requestId).toMatch(/^[A-Za-z0-9_-]{21}$/);
        expect(JSON.stringify(message).length).toBeLessThanOrEqual(MAX_MESSAGE_BYTES + 64);
      }
    }
    expect(accepted).toBeGreaterThan(0);
  });
});
