// The board view's reads.
import { useQuery, useSuspenseQuery, type UseSuspenseQueryResult } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import { queryKeys } from "../app/queryKeys";
import type { Board, BoardState, Client, ClientState, Layout, Profile, Style } from "./types";

// For keys whose later failed refetch goes to the error boundary as well as the first one.
export function throwingLater<T>(result: UseSuspenseQueryResult<T>): T {
  if (result.error && !result.isFetching) throw result.error;
  return result.data;
}

export function useProfiles(): Profile[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.profiles,
    queryFn: () => client.getProfiles(),
    staleTime: Infinity,
  }).data;
}

// Null for a profile that is not there (any more).
export function useLayout(profileId: number): Layout | null {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.layout(profileId),
    queryFn: () => client.getLayout(profileId),
    staleTime: Infinity,
  }).data;
}

export function useStyle(profileId: number): Style | null {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.style(profileId),
    queryFn: () => client.getStyle(profileId),
    staleTime: Infinity,
  }).data;
}

export function useBoards(profileId: number): Board[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.boards(profileId),
    queryFn: () => client.getBoards(profileId),
  }).data;
}

export function useClientState(): ClientState {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: queryKeys.clientState,
      queryFn: () => client.getClientState(),
      staleTime: Infinity,
    }),
  );
}

export function useClients(): Client[] {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: queryKeys.clients,
      queryFn: () => client.getClients(),
      staleTime: Infinity,
    }),
  );
}

// Null for a board that is not there (any more).
export function useBoardState(boardId: number): BoardState | null {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: queryKeys.board(boardId),
      queryFn: () => client.getBoardState(boardId),
      staleTime: Infinity,
    }),
  );
}

// The application data folder; null until the window layer has answered.
export function useAppDataDir(): string | null {
  const client = useCommandClient();
  return (
    useQuery({
      queryKey: queryKeys.appDataDir,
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
      queryKey: queryKeys.boards(profileId ?? -1),
      queryFn: () => client.getBoards(profileId!),
      enabled: profileId !== null,
    }).data ?? []
  );
}

export function useCurrentBoard(): Board | undefined {
  const state = useClientState();
  return currentBoardOf(useStateBoards(state), state);
}

// Pages in page order; a missing position counts as 0 and ties keep the list's order.
export function pagesOf<Entry extends Pick<Board, "page">>(boards: Entry[]): Entry[] {
  return boards
    .map((board, index) => ({ board, index }))
    .filter(({ board }) => board.page !== null && board.page !== undefined)
    .sort((a, b) => (a.board.page!.position ?? 0) - (b.board.page!.position ?? 0) || a.index - b.index)
    .map(({ board }) => board);
}

export function foldersOf<Entry extends Pick<Board, "page">>(boards: Entry[]): Entry[] {
  return boards.filter((board) => board.page === null || board.page === undefined);
}
