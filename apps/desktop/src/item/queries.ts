// The cache keys and reads of the item editor and the appearance sidebar.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { CommandClient } from "../ipc/commandClient";
import { throwingLater, useLayout, useStyle } from "../board/queries";
import type { IconFolder, Item, Layout, Style } from "./types";

export const itemKeys = {
  item: (boardId: number, row: number, col: number) => ["item", boardId, row, col] as const,
  icons: ["icons"] as const,
  variables: ["variables"] as const,
};

// The read of one cell's item: null for an empty cell.
export function itemQuery(client: Pick<CommandClient, "getItem">, boardId: number, row: number, col: number) {
  return {
    queryKey: itemKeys.item(boardId, row, col),
    queryFn: async () => ((await client.getItem(boardId, row, col)) as Item | null) ?? null,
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
      queryKey: itemKeys.icons,
      queryFn: async () => ((await client.getIcons()) as IconFolder[] | null) ?? [],
    }),
  );
}

// The profile's layout and style in the full form the sidebar sends back; null when it has none.
export function useProfileLayout(profileId: number): Layout | null {
  return (useLayout(profileId) as unknown as Layout | null) ?? null;
}

export function useProfileStyle(profileId: number): Style | null {
  return (useStyle(profileId) as unknown as Style | null) ?? null;
}

// The plain read of the variables list: empty while it is not loaded.
export function useVariablesList(): unknown[] {
  const client = useCommandClient();
  return (
    useQuery({
      queryKey: itemKeys.variables,
      queryFn: async () => ((await client.getVariables()) as unknown[] | null) ?? [],
    }).data ?? []
  );
}

export function invalidateItems(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: ["item"] });
}
