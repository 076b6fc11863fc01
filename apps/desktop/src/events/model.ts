// The records of the events tab and the event editor, their orders, and the event filters.
import { reduceActions, type EditorAction } from "../actions";
import type { EventActionsAnswer, EventGroupRecord, PluginInfo, QueueRecord } from "../ipc/commandClient";

export type { EventActionsAnswer, EventGroupRecord, EventRecord, QueueRecord } from "../ipc/commandClient";

// A subscription as the editor holds it: a new one has no id yet.
export interface EventSubscription {
  id: number | null;
  group: string;
  type: string;
  settings: string | null;
}

// An action in the seven fields the editor keeps and sends back.
export type DraftAction = EditorAction;

export interface EventDraft {
  id: number;
  settings: string | null;
  actions: DraftAction[];
  subscriptions: EventSubscription[];
}

export function reduceEventActions(answer: EventActionsAnswer): EventDraft {
  return {
    id: answer.id,
    settings: answer.settings ?? null,
    actions: reduceActions(answer.actions ?? []),
    subscriptions: (answer.subscriptions ?? []).map((source) => ({
      id: source.id ?? null,
      group: source.group,
      type: source.type,
      settings: source.settings ?? null,
    })),
  };
}

// ---- orders and labels -------------------------------------------------------------------

function foldCompare(a: string, b: string): number {
  const left = a.toLowerCase();
  const right = b.toLowerCase();
  return left < right ? -1 : left > right ? 1 : 0;
}

export function byNameThenId<T extends { id: number; name: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => foldCompare(a.name, b.name) || a.id - b.id);
}

export function queuesInOrder(list: readonly QueueRecord[]): QueueRecord[] {
  return [...list].sort((a, b) => foldCompare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// Groups whose names clash ignoring case carry their id, so the user can tell them apart.
export function groupLabels(groups: readonly EventGroupRecord[]): Map<number, string> {
  const counts = new Map<string, number>();
  for (const group of groups) counts.set(group.name.toLowerCase(), (counts.get(group.name.toLowerCase()) ?? 0) + 1);
  const labels = new Map<number, string>();
  for (const group of groups) {
    const clash = (counts.get(group.name.toLowerCase()) ?? 0) > 1;
    labels.set(group.id, clash ? `${group.name} (${group.id})` : group.name);
  }
  return labels;
}

export function countText(count: number): string {
  return `${count} ${count === 1 ? "event" : "events"}`;
}

// ---- folded groups -----------------------------------------------------------------------

export const COLLAPSED_KEY = "quorvane.events.collapsedGroups";
export const UNGROUPED_KEY = "ungrouped";

export function readCollapsed(storage: Storage = localStorage): Record<string, boolean> {
  try {
    const value = JSON.parse(storage.getItem(COLLAPSED_KEY) ?? "{}");
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    const result: Record<string, boolean> = {};
    for (const [key, folded] of Object.entries(value)) if (typeof folded === "boolean") result[key] = folded;
    return result;
  } catch {
    return {};
  }
}

export function writeCollapsed(value: Record<string, boolean>, storage: Storage = localStorage): void {
  try {
    storage.setItem(COLLAPSED_KEY, JSON.stringify(value));
  } catch {
    // A full or refused storage only loses the folding.
  }
}

// ---- event sources -----------------------------------------------------------------------

export interface EventField {
  key: string;
  name: string;
  type: string;
  operand?: unknown;
}

export interface EventSource {
  plugin: string;
  group: string;
  type: string;
  name: string;
  fields: EventField[];
}

export function eventSources(plugins: readonly PluginInfo[]): EventSource[] {
  const sources: EventSource[] = [];
  for (const plugin of plugins) {
    for (const event of plugin.events ?? []) {
      if (typeof event.type !== "string") continue;
      const fields: EventField[] = Array.isArray(event.fields)
        ? event.fields.filter((field) => field && typeof field.key === "string")
        : [];
      sources.push({
        plugin: plugin.title,
        group: plugin.name,
        type: event.type,
        name: typeof event.name === "string" ? event.name : event.type,
        fields,
      });
    }
  }
  return sources;
}

export function findSource(sources: readonly EventSource[], subscription: EventSubscription): EventSource | undefined {
  return sources.find((source) => source.group === subscription.group && source.type === subscription.type);
}

export function subscriptionTitle(source: EventSource | undefined, subscription: EventSubscription): string {
  return source ? source.name : `${subscription.group}.${subscription.type}`;
}

// ---- filters -----------------------------------------------------------------------------

export type Operator = "eq" | "notEq" | "gt" | "gte" | "lt" | "lte";
export const OPERATORS: Operator[] = ["eq", "notEq", "gt", "gte", "lt", "lte"];
export const OPERATOR_LABELS: Record<Operator, string> = {
  eq: "Equals",
  notEq: "Not Equals",
  gt: "Greater Than",
  gte: "Greater Than or Equal",
  lt: "Less Than",
  lte: "Less Than or Equal",
};

export type ScalarType = "string" | "number" | "boolean";
export type Operand = { type: "string"; value: string } | { type: "number"; value: number } | { type: "bool"; value: boolean };

export interface Filter {
  key: string;
  op: Operator;
  operand: Operand;
}

export function scalarType(declared: string): ScalarType {
  return declared === "boolean" ? "boolean" : declared === "number" ? "number" : "string";
}

export function allowedOperators(left: ScalarType, operand: Operand["type"] | "source" | null): Operator[] {
  if ((left === "string" && operand === "number") || (left === "number" && operand === "string")) return OPERATORS;
  if (left !== "number" || operand === "bool") return ["eq", "notEq"];
  return OPERATORS;
}

function operandFits(left: ScalarType, operand: Operand["type"]): boolean {
  const kind = operand === "bool" ? "boolean" : operand;
  if (kind === left) return true;
  // A string on either side is compared with a number or a truth value as text.
  return (kind === "string" && left !== "string") || (left === "string" && kind !== "string");
}

function readOperand(raw: unknown): Operand | null {
  if (!raw || typeof raw !== "object") return null;
  const { type, value } = raw as { type?: unknown; value?: unknown };
  if (type === "string" && typeof value === "string") return { type, value };
  if (type === "number" && typeof value === "number" && Number.isFinite(value)) return { type, value };
  if (type === "bool" && typeof value === "boolean") return { type, value };
  return null;
}

interface RawPredicate {
  source: { group: string; key: string; args: Record<string, unknown>; action: string | null };
  op: string;
  operand: unknown;
}

function isPredicate(raw: unknown): raw is RawPredicate {
  if (!raw || typeof raw !== "object") return false;
  const predicate = raw as Record<string, unknown>;
  if (predicate.type !== "predicate" || typeof predicate.op !== "string" || !predicate.operand) return false;
  const source = predicate.source as Record<string, unknown> | undefined;
  return (
    !!source &&
    typeof source.group === "string" &&
    typeof source.key === "string" &&
    (source.action === undefined || source.action === null || typeof source.action === "string")
  );
}

// The filters a subscription shows: only those that name this event, a declared field and a
// fitting operand and operator. The rest are dropped at the next write.
export function readFilters(subscription: EventSubscription, source: EventSource | undefined): Filter[] {
  if (!subscription.settings || !source) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(subscription.settings);
  } catch {
    return [];
  }
  let predicates: unknown[];
  if (isPredicate(parsed)) predicates = [parsed];
  else if (
    parsed &&
    typeof parsed === "object" &&
    (parsed as { type?: unknown }).type === "and" &&
    Array.isArray((parsed as { conditions?: unknown }).conditions)
  )
    predicates = (parsed as { conditions: unknown[] }).conditions;
  else return [];
  const filters: Filter[] = [];
  for (const raw of predicates) {
    if (!isPredicate(raw)) continue;
    if (raw.source.group !== subscription.group || raw.source.action !== subscription.type) continue;
    const field = source.fields.find((candidate) => candidate.key === raw.source.key);
    const operand = readOperand(raw.operand);
    if (!field || !operand) continue;
    const left = scalarType(field.type);
    if (!operandFits(left, operand.type)) continue;
    if (!(OPERATORS as string[]).includes(raw.op)) continue;
    if (!allowedOperators(left, operand.type).includes(raw.op as Operator)) continue;
    filters.push({ key: field.key, op: raw.op as Operator, operand });
  }
  return filters;
}

export function writeFilters(subscription: EventSubscription, filters: readonly Filter[]): EventSubscription {
  if (filters.length === 0) return { ...subscription, settings: null };
  const conditions = filters.map((filter) => ({
    type: "predicate",
    source: { group: subscription.group, key: filter.key, args: {}, action: subscription.type },
    op: filter.op,
    operand: filter.operand,
  }));
  return { ...subscription, settings: JSON.stringify({ type: "and", conditions }) };
}

export function defaultOperand(field: EventField): Operand {
  const type = scalarType(field.type);
  if (type === "boolean") return { type: "bool", value: true };
  if (type === "number") return { type: "number", value: 0 };
  return { type: "string", value: "" };
}

export function convertValue(field: EventField, value: unknown): Operand {
  const type = scalarType(field.type);
  if (type === "boolean") return { type: "bool", value: value === true || value === "true" };
  if (type === "number") {
    const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
    return { type: "number", value: Number.isFinite(number) ? number : 0 };
  }
  return { type: "string", value: String(value ?? "") };
}

export function addFilter(filters: readonly Filter[], source: EventSource): Filter[] {
  const free = source.fields.find((field) => !filters.some((filter) => filter.key === field.key));
  if (!free) return [...filters];
  return [...filters, { key: free.key, op: "eq", operand: defaultOperand(free) }];
}

export function changeFilterField(filters: readonly Filter[], index: number, source: EventSource, key: string): Filter[] {
  const field = source.fields.find((candidate) => candidate.key === key);
  if (!field || filters.some((filter, at) => at !== index && filter.key === key)) return [...filters];
  return filters.map((filter, at) => (at === index ? { key, op: "eq", operand: defaultOperand(field) } : filter));
}

export function changeFilterOperator(filters: readonly Filter[], index: number, source: EventSource, op: string): Filter[] {
  return filters.map((filter, at) => {
    if (at !== index) return filter;
    const field = source.fields.find((candidate) => candidate.key === filter.key);
    if (!field || !allowedOperators(scalarType(field.type), filter.operand.type).includes(op as Operator)) return filter;
    return { ...filter, op: op as Operator };
  });
}

export function changeFilterValue(filters: readonly Filter[], index: number, source: EventSource, value: unknown): Filter[] {
  return filters.map((filter, at) => {
    if (at !== index) return filter;
    const field = source.fields.find((candidate) => candidate.key === filter.key);
    return field ? { ...filter, operand: convertValue(field, value) } : filter;
  });
}

export function operandText(operand: Operand): string {
  if (operand.type === "bool") return operand.value ? "True" : "False";
  return String(operand.value);
}

export function describeFilters(filters: readonly Filter[], source: EventSource): string {
  return filters
    .map((filter) => {
      const field = source.fields.find((candidate) => candidate.key === filter.key);
      return `${field?.name ?? filter.key} ${OPERATOR_LABELS[filter.op]} ${operandText(filter.operand)}`;
    })
    .join(", ");
}

// The options key a field's operand declares, for a plugin-listed value select.
export function optionsKey(field: EventField): string | null {
  const operand = field.operand as { editor?: unknown; options?: unknown } | undefined;
  if (operand && typeof operand === "object" && operand.editor === "select" && typeof operand.options === "string")
    return operand.options;
  return null;
}
