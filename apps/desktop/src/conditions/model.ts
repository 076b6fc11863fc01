// Conditions over value sources: the catalogue a condition may name, the six operators, and the
// edits of a condition row. Pure functions; the components in this folder draw them.
import type { PluginInfo } from "../ipc/commandClient";
import { compareNames } from "../app/variables";

export type Operator = "eq" | "notEq" | "gt" | "gte" | "lt" | "lte";

export const OPERATORS: readonly Operator[] = ["eq", "notEq", "gt", "gte", "lt", "lte"];

export const OPERATOR_LABELS: Record<Operator, string> = {
  eq: "Equals",
  notEq: "Not Equals",
  gt: "Greater Than",
  gte: "Greater Than or Equal",
  lt: "Less Than",
  lte: "Less Than or Equal",
};

const EQUALITY: readonly Operator[] = ["eq", "notEq"];

export function isOperator(value: unknown): value is Operator {
  return typeof value === "string" && (OPERATORS as readonly string[]).includes(value);
}

export interface SourceRef {
  group: string;
  key: string;
  args: Record<string, string>;
  action: string | null;
}

export type Operand =
  | { type: "string"; value: string }
  | { type: "number"; value: number }
  | { type: "bool"; value: boolean }
  | { type: "source"; value: SourceRef };

export type OperandKind = Operand["type"];

export interface Predicate {
  type: "predicate";
  source: SourceRef;
  op: Operator;
  operand: Operand;
}

export type ScalarType = "string" | "number" | "boolean";
export type OperandEditor = "text" | "number" | "boolean" | "stateSelect" | "pluginSelect";

export interface SourceParam {
  key: string;
  name: string;
  editor: string;
  options: string | null;
}

export interface SourceEntry {
  group: string;
  key: string;
  label: string;
  scalarValueType: ScalarType;
  operandEditor: OperandEditor;
  optionsKey?: string;
  equalityOnly?: boolean;
  params: SourceParam[];
  action?: string;
  disabled?: boolean;
}

export interface SourceSubgroup {
  label: string;
  items: SourceEntry[];
}

export interface SourceGroup {
  label: string;
  items: SourceEntry[];
  subgroups: SourceSubgroup[];
}

export interface RunVariable {
  address: string;
  label: string;
  type: ScalarType;
}

// What the catalogue needs of an action; the editor's actions carry more.
export interface ConditionAction {
  uuid: string;
  type: string;
  group: string;
  settings: string | null;
  enabled: boolean;
}

export interface CatalogueVariable {
  uuid: string;
  name: string;
  type: string;
}

// One event source of the edited event: the plugin and the event type.
export interface EventSubscriptionRef {
  group: string;
  type: string;
}

export interface ItemState {
  uuid: string;
  name: string;
}

export interface CatalogueInput {
  plugins: readonly PluginInfo[];
  precedingActions: readonly ConditionAction[];
  variables: readonly CatalogueVariable[];
  includeItemSources: boolean;
  // Only the event editor passes these; they make the "Events" group.
  eventSubscriptions?: readonly EventSubscriptionRef[];
}

export function entryAddress(ref: { group: string; key: string; action?: string | null }): string {
  return ref.action ? `${ref.group}.${ref.action}.${ref.key}` : `${ref.group}.${ref.key}`;
}

interface DeclaredOperand {
  editor?: unknown;
  options?: unknown;
}

// The scalar type and value editor of a declared type, with a plugin option list when the declared
// operand names one.
export function mapDeclaredType(
  declared: unknown,
  operand?: unknown,
): { scalarValueType: ScalarType; operandEditor: OperandEditor; optionsKey?: string } {
  const mapped: { scalarValueType: ScalarType; operandEditor: OperandEditor; optionsKey?: string } =
    declared === "boolean"
      ? { scalarValueType: "boolean", operandEditor: "boolean" }
      : declared === "number"
        ? { scalarValueType: "number", operandEditor: "number" }
        : { scalarValueType: "string", operandEditor: "text" };
  if (operand && typeof operand === "object" && !Array.isArray(operand)) {
    const declaredOperand = operand as DeclaredOperand;
    if (declaredOperand.editor === "select" && typeof declaredOperand.options === "string") {
      mapped.operandEditor = "pluginSelect";
      mapped.optionsKey = declaredOperand.options;
    }
  }
  return mapped;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function list(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value)
    ? value.filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === "object")
    : [];
}

function readParams(value: unknown): SourceParam[] {
  return list(value).map((param) => ({
    key: text(param.key),
    name: text(param.name),
    editor: text(param.editor),
    options: typeof param.options === "string" ? param.options : null,
  }));
}

export const BUTTON_STATE: SourceEntry = {
  group: "item",
  key: "state",
  label: "Button State",
  scalarValueType: "string",
  operandEditor: "stateSelect",
  equalityOnly: true,
  params: [],
};

export const ITEM_TITLE: SourceEntry = {
  group: "item",
  key: "title",
  label: "Item Title",
  scalarValueType: "string",
  operandEditor: "text",
  params: [],
};

export function buildCatalogue(input: CatalogueInput): SourceGroup[] {
  const groups: SourceGroup[] = [];
  if (input.includeItemSources) groups.push({ label: "Button", items: [BUTTON_STATE, ITEM_TITLE], subgroups: [] });

  if (input.variables.length > 0) {
    const sorted = [...input.variables].sort((a, b) => compareNames(a.name, b.name));
    groups.push({
      label: "Variables",
      items: sorted.map((variable) => ({
        group: "variables",
        key: variable.uuid,
        label: variable.name,
        params: [],
        ...mapDeclaredType(variable.type),
      })),
      subgroups: [],
    });
  }

  for (const plugin of input.plugins) {
    const items: SourceEntry[] = list(plugin.sources).map((source) => ({
      group: plugin.name,
      key: text(source.key),
      label: text(source.name),
      params: readParams(source.params),
      ...mapDeclaredType(source.type, source.operand),
    }));
    // Only the last occurrence of each producing action type counts.
    const declared = new Map(list(plugin.actions).map((action) => [text(action.type), action]));
    const last = new Map<string, ConditionAction>();
    for (const action of input.precedingActions) {
      if (action.group !== plugin.name) continue;
      const manifest = declared.get(action.type);
      if (!manifest || list(manifest.produces).length === 0) continue;
      last.delete(action.type);
      last.set(action.type, action);
    }
    const subgroups: SourceSubgroup[] = [...last.values()].map((action) => {
      const manifest = declared.get(action.type)!;
      return {
        label: text(manifest.name),
        items: list(manifest.produces).map((produced) => ({
          group: plugin.name,
          key: text(produced.key),
          label: text(produced.name),
          params: [],
          action: action.type,
          disabled: !action.enabled,
          ...mapDeclaredType(produced.type),
        })),
      };
    });
    if (items.length > 0 || subgroups.length > 0) groups.push({ label: plugin.title, items, subgroups });
  }

  if (input.eventSubscriptions) {
    const seen = new Set<string>();
    const subgroups: SourceSubgroup[] = [];
    for (const subscription of input.eventSubscriptions) {
      const id = `${subscription.group}\u0000${subscription.type}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const plugin = input.plugins.find((candidate) => candidate.name === subscription.group);
      const event = list(plugin?.events).find((candidate) => candidate.type === subscription.type);
      const fields = list(event?.fields);
      if (!event || fields.length === 0) continue;
      subgroups.push({
        label: text(event.name),
        items: fields.map((field) => ({
          group: subscription.group,
          key: text(field.key),
          label: text(field.name),
          params: [],
          action: subscription.type,
          ...mapDeclaredType(field.type, field.operand),
        })),
      });
    }
    if (subgroups.length > 0) groups.push({ label: "Events", items: [], subgroups });
  }
  return groups;
}

// Every entry in catalogue order: groups in order, a group's entries before its subgroups.
export function allEntries(catalogue: readonly SourceGroup[]): SourceEntry[] {
  return catalogue.flatMap((group) => [...group.items, ...group.subgroups.flatMap((subgroup) => subgroup.items)]);
}

export function runVariables(catalogue: readonly SourceGroup[]): RunVariable[] {
  return allEntries(catalogue)
    .filter((entry) => entry.action)
    .map((entry) => ({ address: entryAddress(entry), label: entry.label, type: entry.scalarValueType }));
}

export function sameSource(entry: SourceEntry, ref: { group: string; key: string; action?: string | null }): boolean {
  return entry.group === ref.group && entry.key === ref.key && (entry.action ?? null) === (ref.action ?? null);
}

export function findEntry(catalogue: readonly SourceGroup[], ref: SourceRef): SourceEntry | undefined {
  return allEntries(catalogue).find((entry) => sameSource(entry, ref));
}

// The left entry as the row treats it: from the catalogue, or made up from the stored reference.
export function leftEntry(catalogue: readonly SourceGroup[], predicate: Predicate): SourceEntry {
  const found = findEntry(catalogue, predicate.source);
  if (found) return found;
  const kind = predicate.operand.type;
  const scalarValueType: ScalarType = kind === "bool" ? "boolean" : kind === "number" ? "number" : "string";
  return {
    group: predicate.source.group,
    key: predicate.source.key,
    label: entryAddress(predicate.source),
    scalarValueType,
    operandEditor: kind === "bool" ? "boolean" : kind === "number" ? "number" : "text",
    params: [],
    ...(predicate.source.action ? { action: predicate.source.action } : {}),
  };
}

export function allowedOperators(
  left: ScalarType,
  operand: OperandKind | null,
  equalityOnly = false,
): readonly Operator[] {
  if (equalityOnly) return EQUALITY;
  if ((left === "string" && operand === "number") || (left === "number" && operand === "string")) return OPERATORS;
  if (left !== "number" || operand === "bool") return EQUALITY;
  return OPERATORS;
}

// The operators a row offers for its predicate; a left source outside the catalogue goes by the
// operand alone.
export function rowOperators(catalogue: readonly SourceGroup[], predicate: Predicate): readonly Operator[] {
  const entry = findEntry(catalogue, predicate.source);
  if (!entry) {
    const kind = predicate.operand.type;
    return kind === "number" || kind === "source" ? OPERATORS : EQUALITY;
  }
  return allowedOperators(entry.scalarValueType, predicate.operand.type, entry.equalityOnly);
}

function emptyArgs(entry: SourceEntry): Record<string, string> {
  return Object.fromEntries(entry.params.map((param) => [param.key, ""]));
}

export function sourceRef(entry: SourceEntry): SourceRef {
  return { group: entry.group, key: entry.key, args: emptyArgs(entry), action: entry.action ?? null };
}

export function defaultOperand(entry: SourceEntry): Operand {
  if (entry.operandEditor === "boolean") return { type: "bool", value: true };
  if (entry.operandEditor === "number") return { type: "number", value: 0 };
  return { type: "string", value: "" };
}

export function defaultPredicate(entry: SourceEntry | undefined): Predicate {
  if (!entry) {
    return {
      type: "predicate",
      source: { group: "", key: "", args: {}, action: null },
      op: "eq",
      operand: { type: "string", value: "" },
    };
  }
  return { type: "predicate", source: sourceRef(entry), op: "eq", operand: defaultOperand(entry) };
}

// The entry a new or unreadable condition starts from: the first entry of the first group that has
// one (its own entries first, then its first subgroup's). In the item editor that is "Button State".
export function defaultEntry(catalogue: readonly SourceGroup[]): SourceEntry | undefined {
  for (const group of catalogue) {
    if (group.items.length > 0) return group.items[0];
    const subgroup = group.subgroups.find((candidate) => candidate.items.length > 0);
    if (subgroup) return subgroup.items[0];
  }
  return undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

function readRef(value: unknown): SourceRef | null {
  if (!isRecord(value)) return null;
  const { group, key, args, action } = value;
  if (typeof group !== "string" || typeof key !== "string" || !isRecord(args)) return null;
  if (!Object.values(args).every((arg) => typeof arg === "string")) return null;
  if (action !== undefined && action !== null && typeof action !== "string") return null;
  return { group, key, args: { ...(args as Record<string, string>) }, action: action ?? null };
}

function readOperand(value: unknown): Operand | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case "string":
      return typeof value.value === "string" ? { type: "string", value: value.value } : null;
    case "number":
      return typeof value.value === "number" && Number.isFinite(value.value)
        ? { type: "number", value: value.value }
        : null;
    case "bool":
      return typeof value.value === "boolean" ? { type: "bool", value: value.value } : null;
    case "source": {
      const ref = readRef(value.value);
      return ref ? { type: "source", value: ref } : null;
    }
    default:
      return null;
  }
}

// A predicate of the right shape, or null; the operator is only checked to be text here.
export function readPredicate(value: unknown): (Omit<Predicate, "op"> & { op: string }) | null {
  if (!isRecord(value) || value.type !== "predicate" || typeof value.op !== "string") return null;
  const source = readRef(value.source);
  const operand = readOperand(value.operand);
  if (!source || !operand) return null;
  return { type: "predicate", source, op: value.op, operand };
}

// The predicate an If/Else row starts from: the stored one when it reads, with an operator the row
// does not allow replaced by "eq"; otherwise the default entry's predicate.
export function readIfElseCondition(settings: string | null, catalogue: readonly SourceGroup[]): Predicate {
  let parsed: unknown = null;
  try {
    parsed = settings === null ? null : JSON.parse(settings);
  } catch {
    parsed = null;
  }
  const stored = isRecord(parsed) ? readPredicate(parsed.condition) : null;
  if (!stored) return defaultPredicate(defaultEntry(catalogue));
  const predicate: Predicate = { ...stored, op: "eq" };
  const allowed = rowOperators(catalogue, predicate);
  return { ...predicate, op: isOperator(stored.op) && allowed.includes(stored.op) ? stored.op : "eq" };
}

export function ifElseSettings(predicate: Predicate): string {
  return JSON.stringify({ condition: predicate });
}

export function entriesOfType(catalogue: readonly SourceGroup[], type: ScalarType): SourceEntry[] {
  return allEntries(catalogue).filter((entry) => entry.scalarValueType === type);
}

// The catalogue cut down to entries of one scalar type, empty groups and subgroups left out.
export function catalogueOfType(catalogue: readonly SourceGroup[], type: ScalarType): SourceGroup[] {
  return catalogue
    .map((group) => ({
      label: group.label,
      items: group.items.filter((entry) => entry.scalarValueType === type),
      subgroups: group.subgroups
        .map((subgroup) => ({ label: subgroup.label, items: subgroup.items.filter((e) => e.scalarValueType === type) }))
        .filter((subgroup) => subgroup.items.length > 0),
    }))
    .filter((group) => group.items.length > 0 || group.subgroups.length > 0);
}

function keepOperator(entry: SourceEntry, op: Operator): Operator {
  return allowedOperators(entry.scalarValueType, null, entry.equalityOnly).includes(op) ? op : "eq";
}

// Choosing a left source.
export function chooseLeft(
  catalogue: readonly SourceGroup[],
  previous: Predicate | null,
  entry: SourceEntry,
): Predicate {
  const next = defaultPredicate(entry);
  if (!previous) return next;
  next.op = keepOperator(entry, previous.op);
  if (previous.operand.type === "source") {
    const old = previous.operand.value;
    const oldEntry = findEntry(catalogue, old);
    if (!oldEntry || oldEntry.scalarValueType === entry.scalarValueType) {
      next.operand = previous.operand;
    } else {
      const first = entriesOfType(catalogue, entry.scalarValueType)[0];
      next.operand = first ? { type: "source", value: sourceRef(first) } : previous.operand;
    }
  }
  return next;
}

export function switchToValue(catalogue: readonly SourceGroup[], predicate: Predicate): Predicate {
  const entry = leftEntry(catalogue, predicate);
  return { ...predicate, op: keepOperator(entry, predicate.op), operand: defaultOperand(entry) };
}

export function switchToSource(catalogue: readonly SourceGroup[], predicate: Predicate): Predicate {
  const entry = leftEntry(catalogue, predicate);
  const op = keepOperator(entry, predicate.op);
  if (predicate.operand.type === "source") {
    const current = findEntry(catalogue, predicate.operand.value);
    if (current && current.scalarValueType === entry.scalarValueType) return { ...predicate, op };
  }
  const first = entriesOfType(catalogue, entry.scalarValueType)[0];
  return first ? { ...predicate, op, operand: { type: "source", value: sourceRef(first) } } : { ...predicate, op };
}

export function chooseOperandSource(predicate: Predicate, entry: SourceEntry): Predicate {
  return { ...predicate, operand: { type: "source", value: sourceRef(entry) } };
}

export function setLeftParam(predicate: Predicate, key: string, value: string): Predicate {
  return { ...predicate, source: { ...predicate.source, args: { ...predicate.source.args, [key]: value } } };
}

export function setOperandParam(predicate: Predicate, key: string, value: string): Predicate {
  if (predicate.operand.type !== "source") return predicate;
  const ref = predicate.operand.value;
  return { ...predicate, operand: { type: "source", value: { ...ref, args: { ...ref.args, [key]: value } } } };
}

export function setOperator(predicate: Predicate, op: string): Predicate {
  return isOperator(op) ? { ...predicate, op } : predicate;
}

export function setValue(predicate: Predicate, operand: Exclude<Operand, { type: "source" }>): Predicate {
  return { ...predicate, operand };
}
