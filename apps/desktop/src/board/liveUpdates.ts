// Patches cached board states with the core's "item-state-updates" instead of reading them again.
import type { QueryClient } from "@tanstack/react-query";

import { queryKeys } from "../app/queryKeys";
import type { BoardState, ItemStateUpdate, ItemView } from "./types";

// One entry applied to one board state; unchanged items keep their identity so only the touched
// tile draws again.
export function applyItemStateUpdate<Board extends Pick<BoardState, "items">>(
  board: Board,
  entry: ItemStateUpdate,
): Board {
  const at = (item: ItemView) => item.row === entry.row && item.col === entry.col;
  // A deleted or emptied cell comes as item id 0 (the surfaces' form): no item is left there.
  const full =
    typeof entry.id === "number" && entry.id !== 0 && entry.state !== null && entry.state !== undefined;
  const occupied = board.items.some(at);
  if (occupied && full) {
    return { ...board, items: board.items.map((item) => (at(item) ? ({ ...entry } as ItemView) : item)) };
  }
  if (occupied) return { ...board, items: board.items.filter((item) => !at(item)) };
  if (full) return { ...board, items: [...board.items, { ...entry } as ItemView] };
  return board;
}

// Entries for boards that are not cached are ignored: nothing is fetched for them.
export function applyItemStateUpdates(queryClient: QueryClient, payload: unknown): void {
  if (!Array.isArray(payload)) return;
  for (const entry of payload as ItemStateUpdate[]) {
    if (!entry || typeof entry.boardId !== "number") continue;
    queryClient.setQueryData<BoardState>(queryKeys.board(entry.boardId), (board) =>
      board && Array.isArray(board.items) ? applyItemStateUpdate(board, entry) : board,
    );
  }
}
