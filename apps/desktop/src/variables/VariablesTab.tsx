// The variables tab: the application's global variables with their current values.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { useQueryClient } from "@tanstack/react-query";
import { Pencil, Plus, Trash2 } from "lucide-react";
import { useState } from "react";

import { useCommandClient } from "../app/environment";
import { Badge, Button, Tooltip } from "../ui/controls";
import { typeLabel, valueText, variableRevision, type Variable } from "./model";
import { failureText, refreshVariables, useVariables } from "./queries";
import { VariableDialog } from "./VariableDialog";
import "./variables.css";
import { useReturnFocus } from "../ui/returnFocus";

type OpenDialog = { kind: "add" } | { kind: "edit"; variable: Variable } | null;

function ShownSwitch({ checked, label }: { checked: boolean; label: string }) {
  return (
    <SwitchPrimitive.Root className="switch" checked={checked} disabled aria-label={label}>
      <SwitchPrimitive.Thumb className="switch-thumb" />
    </SwitchPrimitive.Root>
  );
}

export function VariablesTab() {
  const variables = useVariables();
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [confirming, setConfirming] = useState<Variable | null>(null);
  const returnFocus = useReturnFocus(confirming !== null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [failures, setFailures] = useState<Record<string, string>>({});

  const remove = async (variable: Variable) => {
    setDeleting(variable.uuid);
    let failure: string | null = null;
    try {
      await client.deleteVariable(variable.uuid);
      await refreshVariables(queryClient);
    } catch (error) {
      failure = failureText(error, "Failed to delete Variable.");
    }
    setFailures((current) => {
      const next = { ...current };
      if (failure) next[variable.uuid] = failure;
      else delete next[variable.uuid];
      return next;
    });
    setDeleting(null);
    setConfirming(null);
  };

  // The edit dialog follows its variable: a change from elsewhere starts it again.
  const edited =
    dialog?.kind === "edit" ? (variables.find((v) => v.uuid === dialog.variable.uuid) ?? dialog.variable) : null;

  return (
    <div className="variables-tab">
      <div className="page-header variables-header">
        <h1>Variables</h1>
        <Button onClick={() => setDialog({ kind: "add" })}>
          <Plus size={16} /> Add Variable
        </Button>
      </div>
      <table className="variables-table">
        <thead>
          <tr>
            <th className="col-name">Name</th>
            <th className="col-type">Type</th>
            <th className="col-value">Value</th>
            <th className="col-persistent">Persistent</th>
            <th className="col-actions">Actions</th>
          </tr>
        </thead>
        <tbody>
          {variables.length === 0 ? (
            <tr>
              <td colSpan={5} className="variables-empty">
                No Variables
              </td>
            </tr>
          ) : (
            variables.map((variable) => {
              const busy = deleting === variable.uuid;
              return (
                <tr key={variable.uuid} data-uuid={variable.uuid}>
                  <td className="col-name">
                    <div className="ellipsis" title={variable.name}>
                      {variable.name}
                    </div>
                    {failures[variable.uuid] ? (
                      <div className="destructive small" role="alert">
                        {failures[variable.uuid]}
                      </div>
                    ) : null}
                  </td>
                  <td className="col-type">
                    <Badge tone="outline">{typeLabel(variable.type)}</Badge>
                  </td>
                  <td className="col-value">
                    {variable.type === "boolean" ? (
                      <ShownSwitch checked={variable.value === true} label={`${variable.name} value`} />
                    ) : (
                      <span className="variable-value">{valueText(variable.value)}</span>
                    )}
                  </td>
                  <td className="col-persistent">
                    <ShownSwitch checked={variable.persistent} label={`${variable.name} persistence`} />
                  </td>
                  <td className="col-actions">
                    <Tooltip text={`Edit ${variable.name}`}>
                      <Button
                        variant="ghost"
                        size="sm"
                        aria-label={`Edit ${variable.name}`}
                        disabled={busy}
                        onClick={() => setDialog({ kind: "edit", variable })}
                      >
                        <Pencil size={14} />
                      </Button>
                    </Tooltip>
                    <Tooltip text={`Delete ${variable.name}`}>
                      <Button
                        variant="ghost"
                        size="sm"
                        className="destructive"
                        aria-label={`Delete ${variable.name}`}
                        disabled={busy}
                        onClick={() => setConfirming(variable)}
                      >
                        <Trash2 size={14} />
                      </Button>
                    </Tooltip>
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>

      {dialog?.kind === "add" ? <VariableDialog variable={null} onClose={() => setDialog(null)} /> : null}
      {edited ? (
        <VariableDialog key={variableRevision(edited)} variable={edited} onClose={() => setDialog(null)} />
      ) : null}

      <AlertDialog.Root
        open={confirming !== null}
        onOpenChange={(open) => {
          if (!open && !deleting) setConfirming(null);
        }}
      >
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="dialog-overlay" />
          <AlertDialog.Content className="dialog" onCloseAutoFocus={returnFocus}>
            <AlertDialog.Title className="dialog-title">Delete Variable?</AlertDialog.Title>
            <AlertDialog.Description className="dialog-description">
              This will permanently delete {confirming?.name}. Existing references will be left dangling safely.
            </AlertDialog.Description>
            <div className="dialog-footer">
              <AlertDialog.Cancel asChild>
                <Button variant="outline" disabled={deleting !== null}>
                  Cancel
                </Button>
              </AlertDialog.Cancel>
              <Button
                variant="destructive"
                disabled={deleting !== null}
                onClick={() => confirming && void remove(confirming)}
              >
                Delete
              </Button>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </div>
  );
}
