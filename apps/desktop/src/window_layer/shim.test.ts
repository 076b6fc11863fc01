import { describe, expect, it, vi } from "vitest";

import { createWindowLayer, exchangeToken, hasSession, tokenFromHash, type ShimEnvironment } from "./shim";

const token = "ab".repeat(32);

class FakeSocket {
  static last: FakeSocket | null = null;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((event?: { reason: string }) => void) | null = null;
  onmessage: ((message: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(text: string) {
    this.sent.push(text);
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: JSON.stringify(frame) });
  }
}

function environment(hash = "") {
  const history = { replaceState: vi.fn() };
  const fetch = vi.fn(async () => new Response(null, { status: 204 }));
  const env = {
    location: { hash, host: "q0123456789abcdef.localhost:4000", pathname: "/", search: "", protocol: "http:" },
    history,
    fetch,
    WebSocket: FakeSocket,
  } as unknown as ShimEnvironment;
  return { env, history, fetch };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the window layer shim", () => {
  it("reads only a well-formed fragment token", () => {
    expect(tokenFromHash(`#token=${token}`)).toBe(token);
    expect(tokenFromHash("#token=abc")).toBeNull();
    expect(tokenFromHash(`#token=${token}&x=1`)).toBeNull();
    expect(tokenFromHash("")).toBeNull();
  });

  it("trades the token for the cookie and drops it from the address bar", async () => {
    const { env, history, fetch } = environment(`#token=${token}`);
    expect(await exchangeToken(env)).toBe(true);
    expect(fetch).toHaveBeenCalledWith("/session", expect.objectContaining({ method: "POST", body: JSON.stringify({ token }) }));
    expect(history.replaceState).toHaveBeenCalledWith(null, "", "/");
  });

  it("drops the token even when the trade is refused", async () => {
    const { env, history, fetch } = environment(`#token=${token}`);
    fetch.mockResolvedValueOnce(new Response(null, { status: 403 }));
    expect(await exchangeToken(env)).toBe(false);
    expect(history.replaceState).toHaveBeenCalled();
  });

  it.each([
    ["a session", new Response('{"session":true}', { status: 200 }), true],
    ["none", new Response('{"session":false}', { status: 200 }), false],
    ["a refusal", new Response("forbidden", { status: 403 }), false],
    ["an answer that is not JSON", new Response("<html>", { status: 200 }), false],
    ["no host", null, false],
  ])("asks the host whether the page holds a session: %s", async (_case, answer, expected) => {
    const { env, fetch } = environment();
    if (answer) fetch.mockResolvedValueOnce(answer);
    else fetch.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    expect(await hasSession(env)).toBe(expected);
    expect(fetch).toHaveBeenCalledWith("/session", expect.objectContaining({ method: "GET" }));
  });

  it("pairs answers by id and rejects with the host's text", async () => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    const first = layer.invoke("get_profiles");
    const second = layer.invoke("nope", { a: 1 });
    await flush();
    const socket = FakeSocket.last!;
    expect(socket.url).toBe("ws://q0123456789abcdef.localhost:4000/ipc");
    const [one, two] = socket.sent.map((text) => JSON.parse(text));
    expect(two).toEqual({ id: two.id, cmd: "nope", args: { a: 1 } });
    socket.deliver({ id: two.id, ok: false, error: "Command nope not found" });
    socket.deliver({ id: one.id, ok: true, result: { success: true, data: [], error: null } });
    await expect(second).rejects.toThrow("Command nope not found");
    await expect(first).resolves.toEqual({ success: true, data: [], error: null });
  });

  it("hands events to listeners until they unlisten, and leaves calls unanswered once the host is gone", async () => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    const seen: unknown[] = [];
    const listening = layer.listen("client-updates", (event) => seen.push(event.payload));
    await flush();
    const socket = FakeSocket.last!;
    const listen = JSON.parse(socket.sent[0]);
    expect(listen.cmd).toBe("plugin:event|listen");
    socket.deliver({ id: listen.id, ok: true, result: 7 });
    const unlisten = await listening;
    socket.deliver({ event: "client-updates", payload: 1 });
    socket.deliver({ event: "other", payload: 2 });
    expect(seen).toEqual([1]);
    const undone = unlisten();
    await flush();
    const unlistenFrame = JSON.parse(socket.sent[1]);
    expect(unlistenFrame).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "client-updates", eventId: 7 } });
    socket.deliver({ event: "client-updates", payload: 3 });
    expect(seen).toEqual([1]);
    socket.deliver({ id: unlistenFrame.id, ok: true, result: null });
    await undone;

    const statuses: string[] = [];
    layer.ipc.onStatus((status) => statuses.push(status));
    const settled: string[] = [];
    const watch = (call: Promise<unknown>, name: string) => call.then(() => settled.push(name), () => settled.push(name));
    watch(layer.invoke("get_events"), "under way");
    await flush();
    socket.onclose?.();
    watch(layer.invoke("get_profiles"), "later");
    await flush();
    // No view fails over it: the page stays as it was, and says why nothing answers.
    expect(settled).toEqual([]);
    expect(statuses).toEqual(["lost"]);
    expect(layer.ipc.status).toBe("lost");
    expect(FakeSocket.last).toBe(socket);
  });

  it.each([
    ["after an accepted restart", { success: true, data: null, error: null }, "restarted"],
    ["after a refused restart", { success: false, data: null, error: "Restart failed" }, "lost"],
    ["without a restart", null, "lost"],
  ])("tells a host gone %s", async (_case, answer, status) => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    const asked = layer.invoke(answer ? "restart_app" : "get_settings");
    await flush();
    const socket = FakeSocket.last!;
    socket.deliver({ id: JSON.parse(socket.sent[0]).id, ok: true, result: answer });
    await asked;
    socket.onclose?.();
    expect(layer.ipc.status).toBe(status);
  });

  it.each([
    ["a restart", "restart", "restarted"],
    ["a stop", "", "lost"],
  ])("tells a host gone for %s started elsewhere by its close", async (_case, reason, status) => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    void layer.invoke("get_settings");
    await flush();
    FakeSocket.last!.onclose?.({ reason });
    expect(layer.ipc.status).toBe(status);
  });

  it("fails calls when the socket closes before it opened", async () => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    const call = layer.invoke("get_events");
    const socket = FakeSocket.last!;
    socket.onopen = null;
    // A connection that never opened: the browser reports an error, then the close.
    socket.onerror?.();
    socket.onclose?.();
    await expect(call).rejects.toThrow();
    expect(layer.ipc.status).toBe("connected");
  });

  it("addresses stored pictures through the asset route", () => {
    const { env } = environment();
    expect(createWindowLayer(env).convertFileSrc("/icons/my pack/icons/a.png")).toBe("/asset/icons/my%20pack/icons/a.png");
  });

  it("downloads and verifies an offer before asking the host to install it", async () => {
    const { env } = environment();
    const layer = createWindowLayer(env);
    const events: string[] = [];
    const done = layer.updater.downloadAndInstall({ rid: 4, currentVersion: "1", version: "2" }, (event) =>
      events.push(event.event),
    );
    await flush();
    const socket = FakeSocket.last!;
    const download = JSON.parse(socket.sent[0]);
    expect(download).toMatchObject({ cmd: "plugin:updater|download", args: { rid: 4 } });
    socket.deliver({ id: download.id, ok: true, result: null });
    await flush();
    expect(events).toEqual(["Finished"]);
    const install = JSON.parse(socket.sent[1]);
    expect(install).toMatchObject({ cmd: "plugin:updater|install", args: { rid: 4 } });
    socket.deliver({ id: install.id, ok: false, error: "updates are installed by the Windows installer; this platform has none" });
    await expect(done).rejects.toThrow("Windows installer");
    expect(layer.updater.installAvailable).toBe(false);
  });
});
