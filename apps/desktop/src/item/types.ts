// The item as the editor holds it and as `set_item` receives it.
import type { EditorAction } from "../actions";
import type { ItemEvent, StoredTriggerType, TextAlign, TriggerType } from "../ipc/commandClient";

export type { IconFolder, Layout, Style, TextAlign, TriggerType } from "../ipc/commandClient";

export const TRIGGER_TYPES: readonly TriggerType[] = ["press", "release", "hold", "repeat"];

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
  // A loaded item may also hold an "every" or "event" trigger, kept as it is.
  type: StoredTriggerType;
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
  events: ItemEvent[];
}
