import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ActionEditorHost, MAX_MESSAGE_BYTES, readBridgeMessage, requestId } from "./bridge";

let frame: HTMLIFrameElement;
let other: HTMLIFrameElement;
let posted: unknown[];
let host: ActionEditorHost;

beforeEach(() => {
  frame = document.createElement("iframe");
  other = document.createElement("iframe");
  document.body.append(frame, other);
  posted = [];
  vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation((message: unknown) => void posted.push(message));
  host = new ActionEditorHost(window, 200);
  host.setTarget(frame);
});

afterEach(() => {
  host.destroy();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function send(data: unknown, { source = frame.contentWindow, origin = "null" }: { source?: Window | null; origin?: string } = {}) {
  window.dispatchEvent(new MessageEvent("message", { data, origin, source }));
}

const ID = "abcdefghijklmnopqrstu";

function reply(to: { type: string; meta: { requestId?: string } }, payload: unknown) {
  return { type: to.type, payload, meta: { timestamp: Date.now(), requestId: to.meta.requestId, isResponse: true } };
}

function lastPosted() {
  return posted[posted.length - 1] as { type: string; payload: unknown; meta: { requestId?: string; isRequest?: boolean; isResponse?: boolean } };
}

describe("the action editor bridge", () => {
  it("round-trips a save with the frame and answers its own settings request", async () => {
    host.onGetActionSettings(() => ({ id: "act-1", settings: '{"text":"hi"}' }));
    send({ type: "GET_ACTION_SETTINGS", payload: { id: "act-1" }, meta: { timestamp: 1, requestId: ID, isRequest: true } });
    expect(lastPosted()).toMatchObject({
      type: "GET_ACTION_SETTINGS",
      payload: { settings: '{"text":"hi"}' },
      meta: { requestId: ID, isResponse: true },
    });

    const saving = host.requestSave("act-1");
    const request = lastPosted();
    expect(request).toMatchObject({ type: "SAVE_ACTION_SETTINGS", payload: { id: "act-1" }, meta: { isRequest: true } });
    expect(request.meta.requestId).toMatch(/^[A-Za-z0-9_-]{21}$/);
    // A reply to another id is ignored; the right one resolves.
    send(reply({ ...request, meta: { requestId: ID } }, { settings: "wrong" }));
    send(reply(request, { settings: '{"text":"bye"}' }));
    await expect(saving).resolves.toBe('{"text":"bye"}');
  });

  it("ignores forged, oversize and malformed messages", async () => {
    host.onGetActionSettings(() => ({ id: "act-1", settings: "{}" }));
    const ask = { type: "GET_ACTION_SETTINGS", payload: { id: "act-1" }, meta: { timestamp: 1, requestId: ID, isRequest: true } };
    send(ask, { source: other.contentWindow });
    send(ask, { source: window });
    send(ask, { origin: "http://127.0.0.1:8723" });
    send({ ...ask, payload: { id: "act-1", pad: "x".repeat(MAX_MESSAGE_BYTES) } });
    send("not json");
    send({ payload: {}, meta: {} });
    send({ ...ask, meta: { ...ask.meta, requestId: "short" } });
    send({ ...ask, payload: { id: "someone-else" } });
    expect(posted).toHaveLength(0);

    const saving = host.requestSave("act-1");
    const request = lastPosted();
    // A forged reply from another frame does not settle the save.
    send(reply(request, { settings: "forged" }), { source: other.contentWindow });
    send(reply(request, { settings: 42n as unknown }));
    await expect(saving).rejects.toThrow("Request timed out");
  });

  it("fails without a target and stops when the frame navigates away", async () => {
    const lone = new ActionEditorHost(window, 200);
    await expect(lone.requestSave("x")).rejects.toThrow("Target window not found");
    lone.destroy();

    frame.dispatchEvent(new Event("load"));
    expect(lastPosted()).toMatchObject({ type: "RUN_VARIABLES", payload: { variables: [] } });
    host.onGetActionSettings(() => ({ id: "act-1", settings: "{}" }));
    const waiting = host.requestSave("act-1");
    // A second load is another page in the frame.
    frame.dispatchEvent(new Event("load"));
    await expect(waiting).rejects.toThrow("Target window not found");
    const count = posted.length;
    send({ type: "GET_ACTION_SETTINGS", payload: { id: "act-1" }, meta: { timestamp: 1, requestId: ID, isRequest: true } });
    host.pushRunVariables([{ address: "a.b.c", label: "C", type: "string" }]);
    expect(posted).toHaveLength(count);
  });

  it("rejects what is waiting when destroyed", async () => {
    const waiting = host.requestSave("act-1");
    host.destroy();
    await expect(waiting).rejects.toThrow("Bridge destroyed");
  });

  it("pushes run variables only once the frame has loaded, and again when asked", () => {
    host.pushRunVariables([{ address: "p.t.k", label: "K", type: "number" }]);
    expect(posted).toHaveLength(0);
    frame.dispatchEvent(new Event("load"));
    expect(lastPosted()).toMatchObject({ type: "RUN_VARIABLES", payload: { variables: [{ address: "p.t.k" }] } });
    host.pushRunVariables([]);
    expect(lastPosted()).toMatchObject({ type: "RUN_VARIABLES", payload: { variables: [] } });
  });
});

describe("bridge messages", () => {
  it.each([
    ["a text message", JSON.stringify({ type: "RUN_VARIABLES", payload: null, meta: { timestamp: 1 } }), true],
    ["no type", { payload: 1, meta: { timestamp: 1 } }, false],
    ["no meta", { type: "X" }, false],
    ["request without id", { type: "X", meta: { isRequest: true } }, false],
    ["both request and reply", { type: "X", meta: { requestId: ID, isRequest: true, isResponse: true } }, false],
    ["an array", [1, 2], false],
    ["oversize text", "x".repeat(MAX_MESSAGE_BYTES + 1), false],
  ])("reads %s", (_, data, ok) => {
    expect(readBridgeMessage(data) !== null).toBe(ok);
  });

  it("makes 21-character URL-safe request ids", () => {
    const ids = new Set(Array.from({ length: 50 }, requestId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });
});
