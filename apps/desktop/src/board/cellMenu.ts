// Which entries a cell's context menu shows and which of them can be used.
import type { ItemView } from "./types";

export type TriggerType = "press" | "release" | "hold" | "repeat";

export const triggerEntries: { type: TriggerType; label: string }[] = [
  { type: "press", label: "Press" },
  { type: "release", label: "Release" },
  { type: "hold", label: "Hold" },
  { type: "repeat", label: "Repeat" },
];

export interface CellMenuEntry {
  entry: "Trigger" | "Copy" | "Paste" | "Delete";
  enabled: boolean;
}

export function cellMenu(item: ItemView | undefined, copiedItemId: number | null): CellMenuEntry[] {
  const full = item !== undefined;
  const entries: CellMenuEntry[] = [
    { entry: "Trigger", enabled: full },
    { entry: "Copy", enabled: full },
  ];
  if (copiedItemId !== null) entries.push({ entry: "Paste", enabled: item?.id !== copiedItemId });
  entries.push({ entry: "Delete", enabled: full });
  return entries;
}

// What a paste does: replacing an item asks first; an empty cell takes the copy at once. The copy
// lands on the board the cell belongs to.
export function pastePlan(
  item: ItemView | undefined,
  copiedItemId: number,
  boardId: number,
  row: number,
  col: number,
): { ask: boolean; args: { id: number; boardId: number; row: number; col: number } } {
  return { ask: item !== undefined, args: { id: copiedItemId, boardId, row, col } };
}

// The item drawn in a cell: the first one at that position.
export function itemAt(items: ItemView[], row: number, col: number): ItemView | undefined {
  return items.find((item) => item.row === row && item.col === col);
}
