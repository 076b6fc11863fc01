// The cache keys and reads of the item editor and the appearance sidebar.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { IconFolder, Item, Layout, Style } from "./types";

export const itemKeys = {
  item: (boardId: number, row: number, col: number) => ["item", boardId, row, col] as const,
  icons: ["icons"] as const,
  layout: (profileId: number) => ["profile", "layout", profileId] as const,
  style: (profileId: number) => ["profile", "style", profileId] as const,
  variables: ["variables"] as const,
};

export function useItemAt(boardId: number, row: number, col: number): Item | null {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: itemKeys.item(boardId, row, col),
    queryFn: async () => ((await client.getItem(boardId, row, col)) as Item | null) ?? null,
  }).data;
}

export function useIconFolders(): IconFolder[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: itemKeys.icons,
    queryFn: async () => ((await client.getIcons()) as IconFolder[] | null) ?? [],
  }).data;
}

// Layout and style never go stale: the sidebar writes them into the cache itself.
export function useProfileLayout(profileId: number): Layout | null {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: itemKeys.layout(profileId),
    queryFn: async () => ((await client.getLayout(profileId)) as Layout | null) ?? null,
    staleTime: Infinity,
  }).data;
}

export function useProfileStyle(profileId: number): Style | null {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: itemKeys.style(profileId),
    queryFn: async () => ((await client.getStyle(profileId)) as Style | null) ?? null,
    staleTime: Infinity,
  }).data;
}

// The plain read of the variables list: empty while it is not loaded.
export function useVariablesList<T = unknown>(): T[] {
  const client = useCommandClient();
  return (
    useQuery({ queryKey: itemKeys.variables, queryFn: async () => ((await client.getVariables()) as T[]) ?? [] })
      .data ?? []
  );
}

export function invalidateItems(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: ["item"] });
}

export interface ProfileEntry {
  id: number;
  name: string;
}

export interface BoardEntry {
  id: number;
  uuid: string;
  name: string | null;
  page: { boardId: number; position: number } | null;
}

interface ClientStateEntry {
  clientId: number | null;
  profileId: number | null;
  boardId: number | null;
}

// The profile every profile-scoped action uses: the client state's, else the first one.
export function useCurrentProfile(): ProfileEntry | undefined {
  const client = useCommandClient();
  const state = useSuspenseQuery({
    queryKey: ["client-state"],
    queryFn: async () => (await client.getClientState()) as ClientStateEntry,
    staleTime: Infinity,
  }).data;
  const profiles = useSuspenseQuery({
    queryKey: ["profiles"],
    queryFn: async () => ((await client.getProfiles()) as ProfileEntry[] | null) ?? [],
    staleTime: Infinity,
  }).data;
  return profiles.find((profile) => profile.id === state?.profileId) ?? profiles[0];
}

export function useProfiles(): ProfileEntry[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: ["profiles"],
    queryFn: async () => ((await client.getProfiles()) as ProfileEntry[] | null) ?? [],
    staleTime: Infinity,
  }).data;
}

export function useBoards(profileId: number): BoardEntry[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: ["boards", profileId],
    queryFn: async () => ((await client.getBoards(profileId)) as BoardEntry[] | null) ?? [],
  }).data;
}
