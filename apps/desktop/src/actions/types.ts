// The editor's form of stored actions and what hosts hand to the action list editor.
import type { ReactNode } from "react";

// A stored action as the editor holds it: exactly the fields that `set_item` and
// `set_event_actions` take.
export interface EditorAction {
  id: number | null;
  uuid: string;
  type: string;
  group: string;
  settings: string | null;
  enabled: boolean;
  children: Record<string, EditorAction[]>;
}

// What every action card's form is given.
export interface FormProps {
  action: EditorAction;
  option: ActionOption | undefined;
  precedingActions: EditorAction[];
  onChange(action: EditorAction): void;
  onOpenChild(uuid: string, role: string): void;
  // Draws the card's right-hand controls with the form's own extra buttons among them.
  renderControls(extra: ReactNode): ReactNode;
}

export interface ActionOption {
  group: string;
  type: string;
  label: string;
  // An image address, or null for the empty square.
  icon: string | null;
  editor: string | null;
  groupLabel: string;
}

export interface PaletteGroup {
  key: string;
  label: string;
  icon: string | null;
  actions: ActionOption[];
}

// One value that an earlier action produces (or an event field), offered to plugin action editors.
export interface RunVariable {
  address: string;
  label: string;
  type: "string" | "number" | "boolean";
}

export interface BoardChoice {
  uuid: string;
  label: string;
}

export interface ProfileChoice {
  id: number;
  name: string;
}

export interface StateChoice {
  uuid: string;
  name: string;
}

export interface VariableChoice {
  uuid: string;
  name: string;
  type: string;
  value: unknown;
}

// What the If/Else card hands to the host's condition row.
export interface IfElseConditionProps {
  action: EditorAction;
  // The actions that run before this one (host's preceding actions, outer levels, cards above).
  precedingActions: EditorAction[];
  // Reports the whole action with its new settings.
  onChange(action: EditorAction): void;
  // The card's branch lines, to be drawn after the condition.
  branches: ReactNode;
}

export interface ActionEditorResources {
  actionOptions: ActionOption[];
  installedPluginNames: string[];
  boards: BoardChoice[];
  profiles: ProfileChoice[];
  states: StateChoice[];
  variables: VariableChoice[];
  renderIfElseCondition?: (props: IfElseConditionProps) => ReactNode;
  resolveRunVariables?: (precedingActions: EditorAction[]) => RunVariable[];
}

// One step from a list into a child list of one of its actions.
export interface ChildStep {
  uuid: string;
  role: string;
}

export type ChildPath = ChildStep[];

export type Edge = "top" | "bottom";

// What drag sources and drop targets carry.
export type PaletteDragData = {
  type: "actionType";
  actionType: string;
  group: string;
  index: -100;
  instanceId: string;
};

export type CardDragData = {
  type: "action";
  id: string;
  index: number;
  instanceId: string;
};

export type AreaDropData = {
  type: "actionArea";
  instanceId: string;
};
