// The variable records of the core and the rules of the variable form.
import type { Variable, VariableType, VariableValue } from "../ipc/commandClient";

export type { Variable, VariableType, VariableValue } from "../ipc/commandClient";

export const VARIABLE_TYPES: readonly { value: VariableType; label: string }[] = [
  { value: "string", label: "String" },
  { value: "number", label: "Number" },
  { value: "boolean", label: "Boolean" },
];

export function typeLabel(type: string): string {
  return type ? type.charAt(0).toUpperCase() + type.slice(1) : type;
}

export function defaultValue(type: VariableType): VariableValue {
  return type === "number" ? 0 : type === "boolean" ? false : "";
}

// How the Value column shows a non-boolean value.
export function valueText(value: VariableValue): string {
  if (value === "") return '""';
  return String(value);
}

export interface VariableFields {
  name: string;
  type: VariableType | null;
  // What the text or number input holds.
  text: string;
  // What the boolean switch holds.
  flag: boolean;
  persistent: boolean;
}

export type Checked =
  | { ok: true; name: string; type: VariableType; value: VariableValue }
  | { ok: false; message: string };

export function checkFields(fields: VariableFields): Checked {
  const name = fields.name.trim();
  if (name === "") return { ok: false, message: "Variable name is required." };
  if (!fields.type) return { ok: false, message: "Variable type is required." };
  if (fields.type === "number") {
    const parsed = Number(fields.text);
    if (fields.text.trim() === "" || !Number.isFinite(parsed)) {
      return { ok: false, message: "Number value must be finite." };
    }
    return { ok: true, name, type: "number", value: parsed };
  }
  if (fields.type === "boolean") return { ok: true, name, type: "boolean", value: fields.flag };
  return { ok: true, name, type: "string", value: fields.text };
}

export function fieldsFor(variable: Variable | null): VariableFields {
  if (!variable) return { name: "", type: null, text: "", flag: false, persistent: false };
  return {
    name: variable.name,
    type: variable.type,
    text: variable.type === "boolean" ? "" : String(variable.value),
    flag: variable.value === true,
    persistent: variable.persistent,
  };
}

// A change to any of these while the edit dialog is open starts the dialog again.
export function variableRevision(variable: Variable): string {
  return JSON.stringify([variable.uuid, variable.name, variable.value, variable.persistent]);
}
