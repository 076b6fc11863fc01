// Adding a variable, or editing the name, value and persistence of one.
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";

import { useCommandClient } from "../app/environment";
import { Badge, Button, Dialog, Select } from "../ui/controls";
import {
  VARIABLE_TYPES,
  checkFields,
  defaultValue,
  fieldsFor,
  typeLabel,
  type Variable,
  type VariableFields,
  type VariableType,
} from "./model";
import { failureText, refreshVariables } from "./queries";

function Toggle({ checked, onChange, label }: { checked: boolean; onChange(value: boolean): void; label: string }) {
  return (
    <SwitchPrimitive.Root className="switch" checked={checked} onCheckedChange={onChange} aria-label={label}>
      <SwitchPrimitive.Thumb className="switch-thumb" />
    </SwitchPrimitive.Root>
  );
}

export function VariableDialog({ variable, onClose }: { variable: Variable | null; onClose(): void }) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const [fields, setFields] = useState<VariableFields>(() => fieldsFor(variable));
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const editing = variable !== null;

  const change = (patch: Partial<VariableFields>) => {
    setFields((current) => ({ ...current, ...patch }));
    setMessage(null);
  };
  const chooseType = (type: VariableType) => {
    const value = defaultValue(type);
    change({ type, text: type === "boolean" ? "" : String(value), flag: value === true });
  };

  const submit = async () => {
    if (saving) return;
    const checked = checkFields(fields);
    if (!checked.ok) {
      setMessage(checked.message);
      return;
    }
    setSaving(true);
    try {
      if (variable) {
        await client.updateVariable({
          uuid: variable.uuid,
          name: checked.name,
          persistent: fields.persistent,
          value: checked.value,
        });
        await refreshVariables(queryClient);
      } else {
        const created = await client.createVariable({
          name: checked.name,
          type: checked.type,
          persistent: fields.persistent,
        });
        await refreshVariables(queryClient);
        if (!created || typeof created.uuid !== "string") throw new Error("");
        if (created.value !== checked.value || created.persistent !== fields.persistent) {
          await client.updateVariable({
            uuid: created.uuid,
            name: created.name,
            persistent: fields.persistent,
            value: checked.value,
          });
          await refreshVariables(queryClient);
        }
      }
      setSaving(false);
      onClose();
    } catch (error) {
      setSaving(false);
      setMessage(failureText(error, "Failed to save Variable."));
    }
  };

  const valueLabel = `${fields.name || "Variable"} value`;
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !saving) onClose();
      }}
      locked={saving}
      title={editing ? "Edit Variable" : "Add Variable"}
      description={
        editing
          ? "Edit the display name, value, and persistence mode."
          : "Choose a name, type, value, and persistence mode."
      }
      className="variable-dialog"
      footer={
        <>
          <Button variant="outline" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" form="variable-form" disabled={saving}>
            {editing ? "Save" : "Create"}
          </Button>
        </>
      }
    >
      <form
        id="variable-form"
        className="variable-form"
        // The dialog's own checks give the messages; the browser's would block a decimal number.
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label className="variable-field">
          <span>Name</span>
          <input
            className="input"
            autoFocus
            value={fields.name}
            aria-invalid={message === "Variable name is required." || undefined}
            onChange={(event) => change({ name: event.target.value })}
          />
        </label>
        <div className="variable-field">
          <span>Type</span>
          {variable ? (
            <div>
              <Badge tone="outline">{typeLabel(variable.type)}</Badge>
            </div>
          ) : (
            <Select
              value={fields.type ?? undefined}
              onChange={chooseType}
              choices={VARIABLE_TYPES}
              placeholder="Select type"
              width="100%"
              label="Variable type"
            />
          )}
        </div>
        {fields.type ? (
          <label className="variable-field">
            <span>Value</span>
            {fields.type === "boolean" ? (
              <div>
                <Toggle checked={fields.flag} onChange={(flag) => change({ flag })} label={valueLabel} />
              </div>
            ) : (
              <input
                key={fields.type}
                className="input"
                type={fields.type === "number" ? "number" : "text"}
                step={fields.type === "number" ? "any" : undefined}
                inputMode={fields.type === "number" ? "decimal" : undefined}
                value={fields.text}
                aria-label={valueLabel}
                onChange={(event) => change({ text: event.target.value })}
              />
            )}
          </label>
        ) : null}
        <div className="variable-field variable-field-inline">
          <span>Persistent</span>
          <Toggle
            checked={fields.persistent}
            onChange={(persistent) => change({ persistent })}
            label="Variable persistence"
          />
        </div>
        {message ? (
          <p className="destructive small" role="alert">
            {message}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}
