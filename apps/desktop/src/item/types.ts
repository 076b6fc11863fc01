// The item as the editor holds it and as `set_item` receives it.
import type { EditorAction } from "../actions";
import type { ColorView, IconView, ItemEvent, StoredTriggerType, TitleView, TriggerType } from "../ipc/commandClient";

export type { IconFolder, Layout, Style, TextAlign, TriggerType } from "../ipc/commandClient";

export const TRIGGER_TYPES: readonly TriggerType[] = ["press", "release", "hold", "repeat"];

// A state's parts as the core answers them and `set_item` takes them back.
export type Title = TitleView;
export type Icon = IconView;
export type StateColor = ColorView;

export interface ItemState {
  id: number | null;
  uuid: string;
  name: string | null;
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
