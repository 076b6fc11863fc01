// The blank item, the missing-parts rules and the state list edits of the item editor.
import type { Icon, Item, ItemState, StateColor, Title, Trigger } from "./types";
import { TRIGGER_TYPES } from "./types";

export function newUuid(): string {
  return crypto.randomUUID();
}

// Blank state number `index`, counted from 0.
export function blankState(index: number): ItemState {
  return {
    id: null,
    uuid: newUuid(),
    name: `State ${index + 1}`,
    title: { font: "Arial", value: "", align: "bottom", color: "#ffffff", size: 4 },
    icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null },
    color: null,
  };
}

export function blankItem(boardId: number, row: number, col: number): Item {
  return {
    id: null,
    boardId,
    row,
    col,
    states: [blankState(0)],
    triggers: TRIGGER_TYPES.map((type) => ({ id: null, type, actions: [] })),
    events: [],
  };
}

// A loaded item with every trigger type it lacks appended, in the fixed order.
export function withAllTriggers(item: Item): Item {
  const present = new Set(item.triggers.map((trigger) => trigger.type));
  const missing: Trigger[] = TRIGGER_TYPES.filter((type) => !present.has(type)).map((type) => ({
    id: null,
    type,
    actions: [],
  }));
  return missing.length === 0 ? item : { ...item, triggers: [...item.triggers, ...missing] };
}

// Missing parts are made on their first write. These work on a draft (see the store's `update`).
export function titleOf(state: ItemState): Title {
  if (!state.title) state.title = { value: null, font: null, align: null, color: null, size: null };
  return state.title;
}

export function iconOf(state: ItemState): Icon {
  if (!state.icon) state.icon = { id: null, path: "", version: 0, color: null, scale: null, mode: null };
  return state.icon;
}

export function colorOf(state: ItemState): StateColor {
  if (!state.color) state.color = { value: null };
  return state.color;
}

// The title size box: whole numbers from 1 to 12; text that is not a number changes nothing.
export function clampSize(value: number | string, current: number): number {
  const number = typeof value === "number" ? value : value.trim() === "" ? Number.NaN : Number(value);
  if (!Number.isFinite(number)) return current;
  return Math.round(Math.min(Math.max(number, 1), 12));
}

// The selected index after deleting the state at `removed` out of `count` states.
export function selectedAfterDelete(selected: number, removed: number, count: number): number {
  const next = selected > removed ? selected - 1 : selected;
  return Math.min(Math.max(next, 0), Math.max(count - 2, 0));
}

export function triggerLabel(trigger: Trigger): string {
  const name = trigger.type.charAt(0).toUpperCase() + trigger.type.slice(1);
  return trigger.actions.length > 0 ? `${name} ${trigger.actions.length}` : name;
}

// Whether the working copy differs from what the editor opened with.
export function hasChanges(initial: Item, current: Item): boolean {
  return initial !== current && JSON.stringify(initial) !== JSON.stringify(current);
}
