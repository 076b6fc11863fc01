// The reads of the item editor and the appearance sidebar.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { CommandClient, Variable } from "../ipc/commandClient";
import { throwingLater, useLayout, useStyle } from "../board/queries";
import { queryKeys } from "../app/queryKeys";
import type { IconFolder, Item, Layout, Style } from "./types";

// The read of one cell's item: null for an empty cell.
export function itemQuery(client: Pick<CommandClient, "getItem">, boardId: number, row: number, col: number) {
  return {
    queryKey: queryKeys.item(boardId, row, col),
    queryFn: async (): Promise<Item | null> => (await client.getItem(boardId, row, col)) ?? null,
  };
}

export function useItemAt(boardId: number, row: number, col: number): Item | null {
  const client = useCommandClient();
  return throwingLater(useSuspenseQuery(itemQuery(client, boardId, row, col)));
}

export function useIconFolders(): IconFolder[] {
  const client = useCommandClient();
  return throwingLater(
    useSuspenseQuery({
      queryKey: queryKeys.icons,
      queryFn: async () => (await client.getIcons()) ?? [],
    }),
  );
}

// The profile's layout and style in the full form the sidebar sends back; null when it has none.
export function useProfileLayout(profileId: number): Layout | null {
  return useLayout(profileId) ?? null;
}

export function useProfileStyle(profileId: number): Style | null {
  return useStyle(profileId) ?? null;
}

// The plain read of the variables list: empty while it is not loaded.
export function useVariablesList(): Variable[] {
  const client = useCommandClient();
  return (
    useQuery({
      queryKey: queryKeys.variables,
      queryFn: async () => (await client.getVariables()) ?? [],
    }).data ?? []
  );
}

export function invalidateItems(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: queryKeys.allItems });
}
