// The card of a plugin's action: its label, a summary of its settings, and the dialog in which
// the plugin's own editor page edits them.
import { Settings } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useServerAddress } from "../app/queries";
import { useEditorGrant } from "../plugins/useEditorGrant";
import { Button, Dialog } from "../ui/controls";
import { ActionEditorHost } from "./bridge";
import { findOption } from "./catalog";
import { useActionEditorResources } from "./context";
import { readSettings } from "./model";
import type { ActionOption, EditorAction, FormProps, RunVariable } from "./types";

// Every top-level key with its value, as one line.
export function settingsSummary(settings: string | null): string {
  const object = readSettings(settings);
  return Object.entries(object)
    .map(([key, value]) => `${key}: ${typeof value === "string" ? value : JSON.stringify(value)}`)
    .join(", ");
}

export function PluginActionCard({ action, option, precedingActions, onChange, renderControls }: FormProps & { option: ActionOption }) {
  const [open, setOpen] = useState(false);
  const summary = settingsSummary(action.settings);
  const gear = option.editor ? (
    <Button variant="ghost" size="sm" aria-label={`Settings of ${option.label}`} onClick={() => setOpen(true)}>
      <Settings size={14} />
    </Button>
  ) : null;
  return (
    <>
      <div className="action-card-body action-card-plugin">
        <div className="action-card-title">{option.label}</div>
        {summary ? <div className="muted small ellipsis action-summary">{summary}</div> : null}
      </div>
      {renderControls(gear)}
      {open ? (
        <PluginActionDialog
          action={action}
          precedingActions={precedingActions}
          onSave={(settings) => onChange({ ...action, settings })}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}

interface PluginActionContextValue {
  setTargetFrame(frame: HTMLIFrameElement | null): void;
  requestSettings(uuid: string): Promise<string | null>;
}

const PluginActionContext = createContext<PluginActionContextValue | null>(null);

export function usePluginActionContext(): PluginActionContextValue {
  const value = useContext(PluginActionContext);
  if (!value) throw new Error("usePluginActionContext must be used within PluginActionProvider");
  return value;
}

export function PluginActionProvider({
  host,
  runVariables,
  children,
}: {
  host: ActionEditorHost | null;
  runVariables: RunVariable[];
  children: ReactNode;
}) {
  const variables = useRef(runVariables);
  variables.current = runVariables;
  const value = useMemo<PluginActionContextValue>(
    () => ({
      setTargetFrame: (frame) => {
        if (!host) return;
        host.setTarget(frame);
        host.pushRunVariables(variables.current);
      },
      requestSettings: (uuid) => (host ? host.requestSave(uuid) : Promise.reject(new Error("Target window not found"))),
    }),
    [host],
  );
  return <PluginActionContext.Provider value={value}>{children}</PluginActionContext.Provider>;
}

function PluginActionDialog({
  action,
  precedingActions,
  onSave,
  onClose,
}: {
  action: EditorAction;
  precedingActions: EditorAction[];
  onSave(settings: string | null): void;
  onClose(): void;
}) {
  const { actionOptions, resolveRunVariables } = useActionEditorResources();
  const option = findOption(actionOptions, action.group, action.type);
  const [host, setHost] = useState<ActionEditorHost | null>(null);
  const latest = useRef(action);
  latest.current = action;

  // Each dialog has its own bridge. It ships inside the page's own scripts: the page admits no
  // script chunk loaded later.
  useEffect(() => {
    const created = new ActionEditorHost();
    created.onGetActionSettings(() => ({ id: latest.current.uuid, settings: latest.current.settings }));
    setHost(created);
    return () => created.destroy();
  }, []);

  const runVariables = useMemo(
    () => (resolveRunVariables ? resolveRunVariables(precedingActions) : []),
    [resolveRunVariables, precedingActions],
  );
  const variablesKey = JSON.stringify(runVariables);
  useEffect(() => {
    if (host?.loadedOnce) host.pushRunVariables(runVariables);
    // Pushed again only when the list itself changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host, variablesKey]);

  const save = useCallback(async () => {
    if (!host) return;
    try {
      const settings = await host.requestSave(latest.current.uuid);
      onSave(settings);
      onClose();
    } catch (error) {
      console.error("Failed to save action settings", error);
    }
  }, [host, onSave, onClose]);

  const label = option?.label ?? `${action.group}.${action.type}`;
  const available = Boolean(option?.editor);
  return (
    <Dialog
      open
      onOpenChange={(next) => (next ? undefined : onClose())}
      title={label}
      closable
      className="plugin-action-dialog"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          {available ? <Button onClick={() => void save()}>Save changes</Button> : null}
        </>
      }
    >
      <div className="plugin-action-dialog-body">
        {available && option?.editor ? (
          host ? (
            <PluginActionProvider host={host} runVariables={runVariables}>
              <EditorFrame plugin={action.group} editor={option.editor} uuid={action.uuid} label={label} />
            </PluginActionProvider>
          ) : (
            <div className="plugin-action-frame plugin-action-frame-empty" data-testid="plugin-action-frame-empty" />
          )
        ) : (
          <div className="centred-block">
            <p className="action-card-title">Plugin action not found</p>
            <p className="muted">The plugin is no longer available.</p>
          </div>
        )}
      </div>
    </Dialog>
  );
}

function EditorFrame({ plugin, editor, uuid, label }: { plugin: string; editor: string; uuid: string; label: string }) {
  const server = useServerAddress();
  const address = useEditorGrant(server, plugin, editor, uuid);
  const { setTargetFrame } = usePluginActionContext();
  if (!address) return <div className="plugin-action-frame plugin-action-frame-empty" data-testid="plugin-action-frame-empty" />;
  return (
    <iframe
      ref={setTargetFrame}
      className="plugin-action-frame"
      title={`${label} settings`}
      sandbox="allow-scripts"
      src={address}
    />
  );
}
