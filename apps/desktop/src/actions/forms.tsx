// The content of each action card: the forms of the built-in kinds, the cards of plugin actions
// and of actions whose plugin or type is missing.
import { useEffect, useRef, useState, type ReactNode } from "react";

import { openFile } from "../board/fileDialogs";
import { Button, Select, Switch } from "../ui/controls";
import { Folder } from "lucide-react";
import { SYSTEM_GROUP } from "./catalog";
import { useActionEditorResources } from "./context";
import { PluginActionCard } from "./PluginActionCard";
import { childCount, readSettings } from "./model";
import type { EditorAction, FormProps } from "./types";

export const BUILT_IN_TYPES = [
  "if-else",
  "random-action",
  "change-state",
  "next-state",
  "random-state",
  "open-board",
  "switch-profile",
  "delay",
  "play-sound",
  "set-variable",
] as const;

function withSettings(action: EditorAction, settings: Record<string, unknown>): EditorAction {
  return { ...action, settings: JSON.stringify(settings) };
}

function Body({ children, controls }: { children: ReactNode; controls: ReactNode }) {
  return (
    <>
      <div className="action-card-body">{children}</div>
      {controls}
    </>
  );
}

export function ActionContent(props: FormProps) {
  const { action, option } = props;
  const { installedPluginNames } = useActionEditorResources();
  const controls = props.renderControls(null);
  if (!option) {
    if (!installedPluginNames.includes(action.group)) {
      return (
        <Body controls={controls}>
          <div className="action-card-title">Plugin Unavailable</div>
          <div className="muted small">{`"${action.group}" is not installed`}</div>
        </Body>
      );
    }
    return (
      <Body controls={controls}>
        <div className="action-card-title">Unsupported Action</div>
        <div className="muted small">{`${action.group}.${action.type}`}</div>
      </Body>
    );
  }
  if (action.group === SYSTEM_GROUP && (BUILT_IN_TYPES as readonly string[]).includes(action.type)) {
    return <BuiltInForm {...props} />;
  }
  return <PluginActionCard {...props} option={option} />;
}

function BuiltInForm(props: FormProps) {
  const controls = props.renderControls(null);
  switch (props.action.type) {
    case "next-state":
      return <Body controls={controls}>Next State</Body>;
    case "random-state":
      return <Body controls={controls}>Random State</Body>;
    case "change-state":
      return <ChangeStateForm {...props} controls={controls} />;
    case "open-board":
      return <OpenBoardForm {...props} controls={controls} />;
    case "switch-profile":
      return <SwitchProfileForm {...props} controls={controls} />;
    case "delay":
      return <DelayForm {...props} controls={controls} />;
    case "play-sound":
      return <PlaySoundForm {...props} controls={controls} />;
    case "set-variable":
      return <SetVariableForm {...props} controls={controls} />;
    case "if-else":
      return <IfElseForm {...props} controls={controls} />;
    default:
      return <RandomActionForm {...props} controls={controls} />;
  }
}

type Inner = FormProps & { controls: ReactNode };

export function BranchButton({ action, role, onOpenChild }: { action: EditorAction; role: string; onOpenChild(uuid: string, role: string): void }) {
  return (
    <Button
      variant="secondary"
      size="sm"
      className="action-branch"
      data-branch={`${action.uuid}:${role}`}
      onClick={() => onOpenChild(action.uuid, role)}
    >
      {`Actions [${childCount(action, role)}]`}
    </Button>
  );
}

function ChangeStateForm({ action, onChange, controls }: Inner) {
  const { states } = useActionEditorResources();
  const [value, setValue] = useState(() => {
    const stored = readSettings(action.settings).value;
    return typeof stored === "string" ? stored : "-1";
  });
  const choices = [{ value: "-1", label: " " }, ...states.map((state) => ({ value: state.uuid, label: state.name }))];
  return (
    <Body controls={controls}>
      <span>Change State to</span>
      <Select
        value={value}
        width="10rem"
        label="State"
        choices={choices}
        onChange={(next) => {
          setValue(next);
          onChange(withSettings(action, { value: next }));
        }}
      />
    </Body>
  );
}

function OpenBoardForm({ action, onChange, controls }: Inner) {
  const { boards } = useActionEditorResources();
  const [value, setValue] = useState(() => {
    const stored = readSettings(action.settings).boardUuid;
    return typeof stored === "string" ? stored : undefined;
  });
  return (
    <Body controls={controls}>
      <span>Open Board</span>
      <Select
        value={value ?? ""}
        width="10rem"
        label="Board"
        placeholder="Select board..."
        choices={boards.map((board) => ({ value: board.uuid, label: board.label }))}
        onChange={(next) => {
          setValue(next);
          onChange(withSettings(action, { boardUuid: next }));
        }}
      />
    </Body>
  );
}

function SwitchProfileForm({ action, onChange, controls }: Inner) {
  const { profiles } = useActionEditorResources();
  const [value, setValue] = useState(() => {
    const stored = readSettings(action.settings).profileId;
    return typeof stored === "number" ? String(stored) : undefined;
  });
  return (
    <Body controls={controls}>
      <span>Switch Profile</span>
      <Select
        value={value ?? ""}
        width="10rem"
        label="Profile"
        placeholder="Select profile..."
        choices={profiles.map((profile) => ({ value: String(profile.id), label: profile.name }))}
        onChange={(next) => {
          setValue(next);
          onChange(withSettings(action, { profileId: Number(next) }));
        }}
      />
    </Body>
  );
}

// Writes the kind's defaults once when an action without settings is first shown.
function useDefaults(action: EditorAction, onChange: (action: EditorAction) => void, defaults: Record<string, unknown>) {
  const written = useRef(false);
  useEffect(() => {
    if (written.current || action.settings !== null) return;
    written.current = true;
    onChange(withSettings(action, defaults));
    // Only the first showing counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// A base-10 whole number at the start of the text, or null for anything else and negatives.
export function readMilliseconds(text: string): number | null {
  const match = /^\s*(\d+)/.exec(text);
  if (!match) return null;
  const value = Number.parseInt(match[1], 10);
  return Number.isSafeInteger(value) ? value : null;
}

function DelayForm({ action, onChange, controls }: Inner) {
  useDefaults(action, onChange, { ms: 1000 });
  const stored = readSettings(action.settings).ms;
  const ms = typeof stored === "number" ? stored : 1000;
  const [text, setText] = useState(String(ms));
  useEffect(() => setText(String(ms)), [ms]);
  return (
    <Body controls={controls}>
      <span>Delay</span>
      <input
        className="input action-input-number"
        type="number"
        min={0}
        aria-label="Delay in milliseconds"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          const value = readMilliseconds(event.target.value);
          if (value !== null && value !== ms) onChange(withSettings(action, { ms: value }));
        }}
        onBlur={() => setText(String(ms))}
      />
      <span>ms</span>
    </Body>
  );
}

export const AUDIO_FILTER = { name: "Audio", extensions: ["wav", "mp3", "ogg", "flac", "aac", "m4a"] };

function PlaySoundForm({ action, onChange, controls }: Inner) {
  useDefaults(action, onChange, { path: "" });
  const stored = readSettings(action.settings).path;
  const path = typeof stored === "string" ? stored : "";
  const latest = useRef(action);
  latest.current = action;
  const browse = async () => {
    // The page's own picker: the chosen file is uploaded and its stored path is what the action plays.
    let chosen: string | null = null;
    try {
      chosen = await openFile([AUDIO_FILTER]);
    } catch (error) {
      console.error("Open file dialog failed", error);
    }
    if (chosen) onChange(withSettings(latest.current, { path: chosen }));
  };
  return (
    <Body controls={controls}>
      <span>Play Sound</span>
      <input
        className="input grow"
        placeholder="/path/to/sound.wav"
        aria-label="Sound file"
        value={path}
        onChange={(event) => onChange(withSettings(action, { path: event.target.value }))}
      />
      <Button variant="outline" size="sm" aria-label="Choose sound file" onClick={() => void browse()}>
        <Folder size={14} />
      </Button>
    </Body>
  );
}

function defaultOf(type: string): unknown {
  if (type === "number") return 0;
  if (type === "boolean") return false;
  return "";
}

function SetVariableForm({ action, onChange, controls }: Inner) {
  const { variables } = useActionEditorResources();
  const settings = readSettings(action.settings);
  const selectedUuid =
    typeof settings.variableUuid === "string"
      ? settings.variableUuid
      : typeof settings.uuid === "string"
        ? settings.uuid
        : undefined;
  const variable = variables.find((entry) => entry.uuid === selectedUuid);
  const shown = "value" in settings ? settings.value : variable ? (variable.value ?? defaultOf(variable.type)) : undefined;

  const write = (value: unknown) => {
    if (!variable) return;
    onChange(withSettings(action, { variableUuid: variable.uuid, value }));
  };

  return (
    <Body controls={controls}>
      <span>Set Variable</span>
      <Select
        value={variable ? variable.uuid : (selectedUuid ?? "")}
        width="10rem"
        label="Variable"
        placeholder="Select variable..."
        choices={variables.map((entry) => ({ value: entry.uuid, label: `${entry.name} (${entry.type})` }))}
        onChange={(uuid) => {
          const next = variables.find((entry) => entry.uuid === uuid);
          if (!next) return;
          onChange(withSettings(action, { variableUuid: next.uuid, value: next.value ?? defaultOf(next.type) }));
        }}
      />
      {variable ? <VariableValue type={variable.type} name={variable.name} value={shown} onChange={write} /> : null}
    </Body>
  );
}

function VariableValue({ type, name, value, onChange }: { type: string; name: string; value: unknown; onChange(value: unknown): void }) {
  const [text, setText] = useState(() => (value === undefined || value === null ? "" : String(value)));
  useEffect(() => setText(value === undefined || value === null ? "" : String(value)), [value]);
  if (type === "boolean") {
    return <Switch checked={value === true} onChange={(checked) => onChange(checked)} label={`${name} value`} />;
  }
  if (type === "number") {
    return (
      <input
        className="input action-input-number"
        type="number"
        placeholder="Value"
        aria-label={`${name} value`}
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          const number = event.target.value.trim() === "" ? Number.NaN : Number(event.target.value);
          if (Number.isFinite(number)) onChange(number);
        }}
      />
    );
  }
  return (
    <input
      className="input grow"
      placeholder="Value"
      aria-label={`${name} value`}
      value={typeof value === "string" ? value : text}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

function IfElseForm({ action, precedingActions, onChange, onOpenChild, controls }: Inner) {
  const { renderIfElseCondition } = useActionEditorResources();
  const [elseShown, setElseShown] = useState(false);
  const showElse = elseShown || childCount(action, "else") > 0;
  const branches = (
    <div className="action-branches">
      <div className="action-branch-line">
        <span>Then</span>
        <BranchButton action={action} role="then" onOpenChild={onOpenChild} />
      </div>
      {showElse ? (
        <div className="action-branch-line">
          <span>Else</span>
          <BranchButton action={action} role="else" onOpenChild={onOpenChild} />
        </div>
      ) : (
        // Stands in for the Else button, which an empty Else list drawn again no longer shows.
        <Button variant="outline" size="sm" data-branch={`${action.uuid}:else`} onClick={() => setElseShown(true)}>
          Add Else
        </Button>
      )}
    </div>
  );
  return (
    <Body controls={controls}>
      <div className="action-if-else">
        {renderIfElseCondition ? (
          renderIfElseCondition({ action, precedingActions, onChange, branches })
        ) : (
          <>
            <span>If/Else</span>
            {branches}
          </>
        )}
      </div>
    </Body>
  );
}

function RandomActionForm({ action, onOpenChild, controls }: Inner) {
  return (
    <Body controls={controls}>
      <span>Run random</span>
      <BranchButton action={action} role="actions" onOpenChild={onOpenChild} />
    </Body>
  );
}
