// The reads the entry sends before the application's script has loaded. Kept apart from the
// application so the entry stays small.
import type { CommandClient } from "../ipc/commandClient";
import { queryKeys } from "./queryKeys";

// One answer of the first reads with the cache key it belongs under.
export interface FirstAnswer {
  key: readonly unknown[];
  data: unknown;
}

type BoardViewReads = Pick<
  CommandClient,
  "getProfiles" | "getClients" | "getClientState" | "getBoards" | "getLayout" | "getStyle" | "getBoardState"
>;

// What the board view, the first tab, reads before it can draw: the client state first, then the
// reads that depend on it, all at once. Each answer is kept with its cache key; a failed read is
// left out, so the view asks again itself and meets the failure there.
export async function readBoardView(client: BoardViewReads): Promise<FirstAnswer[]> {
  const answers: FirstAnswer[] = [];
  const keep = (key: readonly unknown[], read: Promise<unknown>) =>
    read.then(
      (data) => void answers.push({ key, data }),
      () => undefined,
    );
  const independent = [keep(queryKeys.profiles, client.getProfiles()), keep(queryKeys.clients, client.getClients())];
  const state = await client.getClientState().catch(() => null);
  if (state === null || typeof state !== "object") {
    await Promise.all(independent);
    return answers;
  }
  answers.push({ key: queryKeys.clientState, data: state });
  const { profileId, boardId } = state;
  const dependent: Promise<void>[] = [];
  if (typeof profileId === "number") {
    dependent.push(
      keep(queryKeys.boards(profileId), client.getBoards(profileId)),
      keep(queryKeys.layout(profileId), client.getLayout(profileId)),
      keep(queryKeys.style(profileId), client.getStyle(profileId)),
    );
  }
  if (typeof boardId === "number") dependent.push(keep(queryKeys.board(boardId), client.getBoardState(boardId)));
  await Promise.all([...independent, ...dependent]);
  return answers;
}
