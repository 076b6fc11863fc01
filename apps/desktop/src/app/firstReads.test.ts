import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";

import { takeBoardReads, takeFirstReads, takePlugins, type FirstReads } from "./boot";
import { readBoardView } from "./firstReads";
import { queryKeys } from "./queryKeys";

// A client whose reads answer from a table; a read named in `failing` rejects.
function fakeClient(state: unknown, failing: string[] = []) {
  const answer = (name: string, data: unknown) => () =>
    failing.includes(name) ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve(data);
  return {
    getProfiles: vi.fn(answer("profiles", [{ id: 2, name: "Studio" }])),
    getClients: vi.fn(answer("clients", [])),
    getClientState: vi.fn(answer("client-state", state)),
    getBoards: vi.fn(answer("boards", [{ id: 5 }])),
    getLayout: vi.fn(answer("layout", { profileId: 2, rows: 4, cols: 6 })),
    getStyle: vi.fn(answer("style", { profileId: 2, spacing: 1 })),
    getBoardState: vi.fn(answer("board", { id: 5, items: [] })),
  };
}

const keyed = (answers: { key: readonly unknown[] }[]) => answers.map((answer) => JSON.stringify(answer.key)).sort();

describe("the board view's first reads", () => {
  const cases = [
    {
      name: "a client state with a profile and a board reads all of them, under the board view's keys",
      state: { clientId: 1, profileId: 2, boardId: 5 },
      failing: [],
      keys: [
        queryKeys.clientState, queryKeys.profiles, queryKeys.clients, queryKeys.boards(2),
        queryKeys.layout(2), queryKeys.style(2), queryKeys.board(5),
      ],
    },
    {
      name: "a state without a profile or board reads nothing that depends on them",
      state: { clientId: null, profileId: null, boardId: null },
      failing: [],
      keys: [queryKeys.clientState, queryKeys.profiles, queryKeys.clients],
    },
    {
      name: "failed reads are left out for the views to ask again",
      state: { clientId: 1, profileId: 2, boardId: 5 },
      failing: ["board", "profiles"],
      keys: [queryKeys.clientState, queryKeys.clients, queryKeys.boards(2), queryKeys.layout(2), queryKeys.style(2)],
    },
    {
      name: "a failed client state leaves only the reads that need none",
      state: null,
      failing: ["client-state"],
      keys: [queryKeys.profiles, queryKeys.clients],
    },
  ];
  it.each(cases)("$name", async ({ state, failing, keys: expected }) => {
    const client = fakeClient(state, failing);
    const answers = await readBoardView(client as never);
    expect(keyed(answers)).toEqual(keyed(expected.map((key) => ({ key }))));
  });

  it("asks for the profile's reads and the board only once the client state names them", async () => {
    const client = fakeClient({ clientId: 1, profileId: 2, boardId: 5 });
    await readBoardView(client as never);
    expect(client.getBoards).toHaveBeenCalledWith(2);
    expect(client.getLayout).toHaveBeenCalledWith(2);
    expect(client.getStyle).toHaveBeenCalledWith(2);
    expect(client.getBoardState).toHaveBeenCalledWith(5);
    expect(client.getClientState).toHaveBeenCalledTimes(1);
  });
});

describe("taking the first reads into the cache", () => {
  const never = <T>() => new Promise<T>(() => undefined);

  it("puts answers that are in as the cache's first answers", async () => {
    const queryClient = new QueryClient();
    const reads: FirstReads = {
      plugins: Promise.resolve([]),
      marketplaceUpdates: never(),
      board: Promise.resolve([{ key: queryKeys.layout(2), data: { profileId: 2, rows: 4, cols: 6 } }]),
    };
    await takeFirstReads(queryClient, reads, 1000);
    expect(queryClient.getQueryData(queryKeys.plugins)).toEqual([]);
    expect(queryClient.getQueryData(queryKeys.layout(2))).toEqual({ profileId: 2, rows: 4, cols: 6 });
  });

  it("renders after the wait when the reads are late, handing the late plugin list to the first fetch", async () => {
    const queryClient = new QueryClient();
    let answer: (list: never[]) => void = () => undefined;
    const plugins = new Promise<never[]>((resolve) => (answer = resolve));
    const started = Date.now();
    await takeFirstReads(queryClient, { plugins, marketplaceUpdates: never(), board: never() }, 30);
    expect(Date.now() - started).toBeLessThan(5000);
    expect(queryClient.getQueryData(queryKeys.plugins)).toBeUndefined();
    // The view's first fetch of the list takes the entry's answer instead of asking again.
    const fetchPlugins = vi.fn(() => Promise.resolve(["asked again"]));
    const { firstOr } = await import("./queries");
    const fetched = firstOr(queryKeys.plugins, fetchPlugins);
    answer([]);
    await expect(fetched).resolves.toEqual([]);
    expect(fetchPlugins).not.toHaveBeenCalled();
  });

  it("takes the plugin list for the tab bar without waiting for the board view's reads", async () => {
    const queryClient = new QueryClient();
    let answer: (answers: { key: readonly unknown[]; data: unknown }[]) => void = () => undefined;
    const board = new Promise<{ key: readonly unknown[]; data: unknown }[]>((resolve) => (answer = resolve));
    const reads: FirstReads = { plugins: Promise.resolve([]), marketplaceUpdates: never(), board };
    const panel = takeBoardReads(queryClient, reads, 5000);
    const started = Date.now();
    await takePlugins(queryClient, reads, 5000);
    expect(Date.now() - started).toBeLessThan(1000);
    expect(queryClient.getQueryData(queryKeys.plugins)).toEqual([]);
    expect(queryClient.getQueryData(queryKeys.layout(2))).toBeUndefined();
    answer([{ key: queryKeys.layout(2), data: { profileId: 2, rows: 1, cols: 1 } }]);
    await panel;
    expect(queryClient.getQueryData(queryKeys.layout(2))).toEqual({ profileId: 2, rows: 1, cols: 1 });
  });

  it("leaves a plugin list that failed in time for the view to ask again", async () => {
    const queryClient = new QueryClient();
    await takeFirstReads(
      queryClient,
      { plugins: Promise.reject(new Error("no")), marketplaceUpdates: never(), board: Promise.resolve([]) },
      1000,
    );
    const fetchPlugins = vi.fn(() => Promise.resolve(["asked again"]));
    const { firstOr } = await import("./queries");
    await expect(firstOr(queryKeys.plugins, fetchPlugins)).resolves.toEqual(["asked again"]);
    expect(queryClient.getQueryData(queryKeys.plugins)).toBeUndefined();
  });
});
