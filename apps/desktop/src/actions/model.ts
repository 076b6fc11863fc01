// Pure operations on nested action lists: walking child paths, rebuilding the top list after an
// edit, and the reduced form the editor keeps of stored actions.
import type { ActionOption, ChildPath, ChildStep, EditorAction, Edge, VariableChoice } from "./types";

// The core refuses action lists nested deeper than this (a trigger's or event's own list is 1).
export const MAX_LIST_DEPTH = 100;

export const TOO_DEEP_MESSAGE = `Action lists can nest at most ${MAX_LIST_DEPTH} levels deep.`;

export function newActionUuid(): string {
  return crypto.randomUUID();
}

export function newAction(option: Pick<ActionOption, "group" | "type">): EditorAction {
  return {
    id: null,
    uuid: newActionUuid(),
    type: option.type,
    group: option.group,
    settings: null,
    enabled: true,
    children: {},
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Keeps exactly the seven fields of an editor action, recursively, from whatever the core answered.
export function reduceAction(raw: unknown): EditorAction {
  const source = isRecord(raw) ? raw : {};
  const children: Record<string, EditorAction[]> = {};
  if (isRecord(source.children)) {
    for (const [role, list] of Object.entries(source.children)) {
      if (Array.isArray(list)) children[role] = reduceActions(list);
    }
  }
  return {
    id: typeof source.id === "number" ? source.id : null,
    uuid: typeof source.uuid === "string" ? source.uuid : newActionUuid(),
    type: typeof source.type === "string" ? source.type : "",
    group: typeof source.group === "string" ? source.group : "",
    settings: typeof source.settings === "string" ? source.settings : null,
    enabled: source.enabled !== false,
    children,
  };
}

export function reduceActions(raw: unknown): EditorAction[] {
  return Array.isArray(raw) ? raw.map(reduceAction) : [];
}

// The list that a path addresses; a missing action or role yields an empty list.
// The variables listing as the forms' variable choices; entries that are not records are skipped.
export function readVariableChoices(list: unknown[]): VariableChoice[] {
  return list
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object")
    .map((entry) => ({
      uuid: String(entry.uuid ?? ""),
      name: String(entry.name ?? ""),
      type: String(entry.type ?? "string"),
      value: entry.value,
    }));
}

export function listAt(actions: EditorAction[], path: ChildPath): EditorAction[] {
  let list = actions;
  for (const step of path) {
    const owner = list.find((action) => action.uuid === step.uuid);
    if (!owner) return [];
    list = owner.children[step.role] ?? [];
  }
  return list;
}

// The actions that run before the list at `path`: the host's preceding ones, then for every step
// the actions standing before that step's action.
export function precedingAt(
  actions: EditorAction[],
  path: ChildPath,
  preceding: EditorAction[] = [],
): EditorAction[] {
  const out = [...preceding];
  let list = actions;
  for (const step of path) {
    const index = list.findIndex((action) => action.uuid === step.uuid);
    if (index < 0) break;
    out.push(...list.slice(0, index));
    list = list[index].children[step.role] ?? [];
  }
  return out;
}

// Whether any action on the path is disabled.
export function disabledByParent(actions: EditorAction[], path: ChildPath): boolean {
  let list = actions;
  for (const step of path) {
    const owner = list.find((action) => action.uuid === step.uuid);
    if (!owner) return false;
    if (!owner.enabled) return true;
    list = owner.children[step.role] ?? [];
  }
  return false;
}

// A new top list in which the list at `path` is `shown`; only actions on the path are copied.
export function replaceAt(actions: EditorAction[], path: ChildPath, shown: EditorAction[]): EditorAction[] {
  if (path.length === 0) return shown;
  const [step, ...rest] = path as [ChildStep, ...ChildStep[]];
  const index = actions.findIndex((action) => action.uuid === step.uuid);
  if (index < 0) return actions;
  const owner = actions[index];
  const inner = replaceAt(owner.children[step.role] ?? [], rest, shown);
  const next = [...actions];
  next[index] = { ...owner, children: { ...owner.children, [step.role]: inner } };
  return next;
}

export function replaceAction(list: EditorAction[], action: EditorAction): EditorAction[] {
  return list.map((entry) => (entry.uuid === action.uuid ? action : entry));
}

export function removeAt(list: EditorAction[], index: number): EditorAction[] {
  if (index < 0 || index >= list.length) return list;
  return [...list.slice(0, index), ...list.slice(index + 1)];
}

export function insertAt(list: EditorAction[], index: number, action: EditorAction): EditorAction[] {
  const at = Math.max(0, Math.min(index, list.length));
  return [...list.slice(0, at), action, ...list.slice(at)];
}

// Where a card taken out at `start` lands when dropped on the card at `target` near `edge`.
export function moveDestination(start: number, target: number, edge: Edge | null): number {
  if (edge === null) return target;
  if (start < target) return edge === "bottom" ? target : target - 1;
  return edge === "bottom" ? target + 1 : target;
}

// The moved list, or null when the drop would not move the card.
export function moveCard(list: EditorAction[], start: number, target: number, edge: Edge | null): EditorAction[] | null {
  if (start === target) return null;
  if (start < 0 || start >= list.length || target < 0 || target >= list.length) return null;
  const destination = moveDestination(start, target, edge);
  if (destination === start) return null;
  const next = [...list];
  const [moved] = next.splice(start, 1);
  next.splice(destination, 0, moved);
  return next;
}

// The index a palette entry dropped on card `target` is inserted at.
export function insertionIndex(target: number, edge: Edge | null): number {
  return edge === "bottom" ? target + 1 : target;
}

// Depth of the list at `path` (the top list is 1).
export function depthOf(path: ChildPath): number {
  return path.length + 1;
}

// Whether a child list of an action in the list at `path` may be opened for editing.
export function canOpenChildList(path: ChildPath): boolean {
  return depthOf(path) + 1 <= MAX_LIST_DEPTH;
}

// The deepest nesting of a list (an empty list counts 1, like a list that holds only leaves).
export function listDepth(actions: EditorAction[]): number {
  let deepest = 1;
  const stack: Array<[EditorAction[], number]> = [[actions, 1]];
  while (stack.length > 0) {
    const [list, depth] = stack.pop()!;
    if (depth > deepest) deepest = depth;
    for (const action of list) {
      for (const child of Object.values(action.children)) stack.push([child, depth + 1]);
    }
  }
  return deepest;
}

export function childCount(action: EditorAction, role: string): number {
  return action.children[role]?.length ?? 0;
}

// Settings read leniently: anything but a JSON object counts as empty.
export function readSettings(settings: string | null): Record<string, unknown> {
  if (settings === null) return {};
  try {
    const value: unknown = JSON.parse(settings);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

export function labelOf(action: EditorAction, option: ActionOption | undefined): string {
  return option ? option.label : `${action.group}.${action.type}`;
}
