// The item as the editor holds it and as `set_item` receives it.
import type { EditorAction } from "../actions";

export type TriggerType = "press" | "release" | "hold" | "repeat";

export const TRIGGER_TYPES: readonly TriggerType[] = ["press", "release", "hold", "repeat"];

export type TextAlign = "top" | "middle" | "bottom";

export interface Title {
  value: string | null;
  font: string | null;
  align: TextAlign | null;
  color: string | null;
  size: number | null;
}

export interface Icon {
  id: number | null;
  path: string;
  version: number;
  color: string | null;
  scale: number | null;
  mode: string | null;
}

export interface StateColor {
  value: string | null;
}

export interface ItemState {
  id: number | null;
  uuid: string;
  name: string;
  title: Title | null;
  icon: Icon | null;
  color: StateColor | null;
}

// A stored action in the shape the action list editor edits.
export type ItemAction = EditorAction;

export interface Trigger {
  id: number | null;
  type: TriggerType;
  actions: ItemAction[];
}

export interface Item {
  id: number | null;
  boardId: number;
  row: number;
  col: number;
  states: ItemState[];
  triggers: Trigger[];
  // Kept exactly as loaded; the editor never changes them.
  events: unknown[];
}

// The profile's layout and style as the core answers them.
export interface Layout {
  profileId: number;
  rows: number | null;
  cols: number | null;
}

export interface Style {
  profileId: number;
  spacing: number | null;
  itemBorder: number | null;
  itemBorderColor: string | null;
  itemBorderRadius: number | null;
  itemBackgroundColor: string | null;
  itemBackgroundImage: string | null;
  backgroundImage: string | null;
  backgroundColor: string | null;
}

export interface IconFolder {
  name: string;
  icons: { name: string }[];
}
