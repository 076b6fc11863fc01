// The board view's cache keys and reads.
import { useQuery, useSuspenseQuery, type UseSuspenseQueryResult } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { Board, BoardState, Client, ClientState, Layout, Profile, Style } from "./types";

export const boardKeys = {
  profiles: ["profiles"] as const,
  layout: (profileId: number) => ["profile", "layout", profileId] as const,
  style: (profileId: number) => ["profile", "style", profileId] as const,
  boards: (profileId: number) => ["boards", profileId] as const,
  allBoards: ["boards"] as const,
  clientState: ["client-state"] as const,
  clients: ["clients"] as const,
  board: (boardId: number) => ["board", boardId] as const,
  item: (boardId: number, row: number, col: number) => ["item", boardId, row, col] as const,
  allItems: ["item"] as const,
  appDataDir: ["app-data-dir"] as const,
};

// For keys whose later failed refetch goes to the error boundary as well as the first one.
export function throwingLater<T>(result: UseSuspenseQueryResult<T>): T {
  if (result.error && !result.isFetching) throw result.error;
  return result.data;
}

export function useProfiles(): Profile[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: boardKeys.profiles,
    queryFn: () => client.getProfiles() as Promise<Profile[]>,
    staleTime: Infinity,
  }).data;
}

export function useLayout(profileId: number): Layout {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: boardKeys.layout(profileId),
    queryFn: () => client.getLayout(profileId) as Promise<Layout>,
    staleTime: Infinity,
  }).data;
}

export function useStyle(profileId: number): Style {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: boardKeys.style(profileId),
    queryFn: () => client.getStyle(profileId) as Promise<Style>,
    staleTime: Infinity,
  }).data;
}

export function useBoards(profileId: number): Board[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: boardKeys.boards(profileId),
    queryFn: () => client.getBoards(profileId) as Promise<Board[]>,
  }).data;
}

export function useClientState(): ClientState {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: boardKeys.clientState,
      queryFn: () => client.getClientState() as Promise<ClientState>,
      staleTime: Infinity,
    }),
  );
}

export function useClients(): Client[] {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: boardKeys.clients,
      queryFn: () => client.getClients() as Promise<Client[]>,
      staleTime: Infinity,
    }),
  );
}

export function useBoardState(boardId: number): BoardState {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: boardKeys.board(boardId),
      queryFn: () => client.getBoardState(boardId) as Promise<BoardState>,
      staleTime: Infinity,
    }),
  );
}

// The application data folder; null until the window layer has answered.
export function useAppDataDir(): string | null {
  const client = useCommandClient();
  return (
    useQuery({
      queryKey: boardKeys.appDataDir,
      queryFn: async () => {
        const folder = await client.invoke<unknown>("plugin:path|resolve_directory", { directory: "AppData" });
        return typeof folder === "string" ? folder : null;
      },
      staleTime: Infinity,
      gcTime: Infinity,
    }).data ?? null
  );
}

// The profile the client state names, else the first one; every profile-scoped action uses it.
export function currentProfileOf(profiles: Profile[], state: ClientState): Profile | undefined {
  return profiles.find((profile) => profile.id === state.profileId) ?? profiles[0];
}

export function useCurrentProfile(): Profile | undefined {
  return currentProfileOf(useProfiles(), useClientState());
}

// The board of the client state among its profile's boards; none when it is not there.
export function currentBoardOf(boards: Board[], state: ClientState): Board | undefined {
  return boards.find((board) => board.id === state.boardId);
}

// The boards of the client state's profile (none when it names no profile).
function useStateBoards(state: ClientState): Board[] {
  const client = useCommandClient();
  const profileId = state.profileId;
  return (
    useQuery({
      queryKey: boardKeys.boards(profileId ?? -1),
      queryFn: () => client.getBoards(profileId!) as Promise<Board[]>,
      enabled: profileId !== null,
    }).data ?? []
  );
}

export function useCurrentBoard(): Board | undefined {
  const state = useClientState();
  return currentBoardOf(useStateBoards(state), state);
}

// Pages in page order; a missing position counts as 0 and ties keep the list's order.
export function pagesOf(boards: Board[]): Board[] {
  return boards
    .map((board, index) => ({ board, index }))
    .filter(({ board }) => board.page !== null && board.page !== undefined)
    .sort((a, b) => (a.board.page!.position ?? 0) - (b.board.page!.position ?? 0) || a.index - b.index)
    .map(({ board }) => board);
}

export function foldersOf(boards: Board[]): Board[] {
  return boards.filter((board) => board.page === null || board.page === undefined);
}
