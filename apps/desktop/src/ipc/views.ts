// The shapes the core's commands answer with, as it writes them: every member always present,
// an absent value as null, settings texts as JSON strings.

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export type ConnectionPolicy = "AllowAll" | "AskFirst" | "BlockAll";

export interface Settings {
  tray: boolean;
  port: number;
  connectionPolicy: ConnectionPolicy;
}

// ---- profiles and boards ---------------------------------------------------------------------

export interface Layout {
  profileId: number;
  rows: number | null;
  cols: number | null;
}

export interface Style {
  profileId: number;
  spacing: number | null;
  itemBorder: number | null;
  itemBorderColor: string | null;
  itemBorderRadius: number | null;
  itemBackgroundColor: string | null;
  itemBackgroundImage: string | null;
  backgroundImage: string | null;
  backgroundColor: string | null;
}

export interface Profile {
  id: number;
  name: string;
  layout: Layout | null;
  style: Style | null;
}

export interface Page {
  boardId: number;
  position: number;
}

// An entry of `get_boards`: no items.
export interface BoardInfo {
  id: number;
  uuid: string;
  name: string | null;
  icon: string | null;
  page: Page | null;
}

export type TextAlign = "top" | "middle" | "bottom";

export interface TitleView {
  value: string | null;
  align: TextAlign | null;
  font: string | null;
  color: string | null;
  size: number | null;
}

export interface IconView {
  id: number | null;
  path: string;
  version: number;
  color: string | null;
  scale: number | null;
  mode: string | null;
}

export interface ColorView {
  value: string | null;
}

// An item's current state as a surface draws it.
export interface StateView {
  id: number | null;
  title: TitleView | null;
  icon: IconView | null;
  color: ColorView | null;
}

export interface ItemView {
  id: number;
  boardId: number;
  row: number;
  col: number;
  state: StateView;
}

// `get_board_state`: a board with its items.
export interface BoardState {
  boardId: number;
  uuid: string;
  name: string | null;
  icon: string | null;
  page: Page | null;
  items: ItemView[];
}

// ---- items and their actions -----------------------------------------------------------------

export interface ActionView {
  id: number;
  uuid: string;
  type: string;
  group: string;
  position: number;
  settings: string | null;
  enabled: boolean;
  children: Record<string, ActionView[]>;
}

export interface ItemStateView {
  id: number;
  uuid: string;
  name: string | null;
  title: TitleView | null;
  icon: IconView | null;
  color: ColorView | null;
}

// The inputs of an item; a stored trigger may also be "every" or "event".
export type TriggerType = "press" | "release" | "hold" | "repeat";
export type StoredTriggerType = "every" | TriggerType | "event";

export interface TriggerView {
  id: number;
  type: StoredTriggerType;
  actions: ActionView[];
}

export interface EventSubscription {
  id: number;
  group: string;
  type: string;
  settings: string | null;
}

// An event bound to an item.
export interface ItemEvent {
  id: number;
  name: string;
  eventGroupId: number | null;
  enabled: boolean;
  settings: string | null;
  actions: ActionView[];
  subscriptions: EventSubscription[];
}

// `get_item_by_position`: everything the item editor edits.
export interface ItemAnswer {
  id: number;
  boardId: number;
  row: number;
  col: number;
  states: ItemStateView[];
  triggers: TriggerView[];
  events: ItemEvent[];
}

export interface IconFolder {
  name: string;
  icons: { name: string }[];
}

// ---- events, groups, queues, variables -------------------------------------------------------

export interface EventRecord {
  id: number;
  name: string;
  eventGroupId: number | null;
  queueId: number | null;
  enabled: boolean;
}

export interface EventActionsAnswer {
  id: number;
  settings: string | null;
  actions: ActionView[];
  subscriptions: EventSubscription[];
}

export interface EventGroupRecord {
  id: number;
  name: string;
  enabled: boolean;
}

export interface QueueRecord {
  id: number;
  name: string;
  eventCount: number;
}

export type VariableType = "string" | "number" | "boolean";
export type VariableValue = string | number | boolean;

export interface Variable {
  uuid: string;
  name: string;
  type: VariableType;
  persistent: boolean;
  value: VariableValue;
}

// ---- remote surfaces ---------------------------------------------------------------------------

export interface Client {
  id: number;
  uuid: string;
  name: string;
  profileId: number;
  boardId: number;
  online: boolean;
}

// The editor's current client, profile and board.
export interface ClientState {
  clientId: number | null;
  profileId: number;
  boardId: number;
}

// ---- plugins and the marketplace -----------------------------------------------------------

export type PluginRuntimeStatus = "available" | "starting" | "running" | "disconnected" | "stopped" | "error";

export interface ProduceInfo {
  key: string;
  name: string;
  type: string;
}

export interface ActionInfo {
  name: string;
  type: string;
  editor: string | null;
  icon: string | null;
  produces: ProduceInfo[];
  context: string;
}

export interface SourceParamInfo {
  key: string;
  name: string;
  editor: string;
  options: string | null;
}

export interface SourceInfo {
  key: string;
  name: string;
  type: string;
  params: SourceParamInfo[];
  operand: JsonValue;
}

export interface EventFieldInfo {
  key: string;
  name: string;
  type: string;
  operand: JsonValue;
}

export interface EventInfo {
  type: string;
  name: string;
  fields: EventFieldInfo[];
}

export interface PluginInfo {
  name: string;
  title: string;
  version: string;
  description: string;
  actions: ActionInfo[];
  sources: SourceInfo[];
  events: EventInfo[];
  icon: string | null;
  editor: string | null;
  editorPlacement: string;
  origin: "built-in" | "installed" | "linked";
  status: PluginRuntimeStatus;
  errorMessage?: string;
  errorCode?: string;
}

// One catalog issue.
export interface PluginError {
  name: string;
  errorCode: string;
  message: string;
}

// One choice of a source's options list.
export interface OperandOption {
  value: JsonValue;
  label: string;
}

export type Compatibility =
  | { kind: "compatible" }
  | { kind: "requiresNewerQuorvane"; minAppVersion: string }
  | { kind: "unsupportedApiVersion"; apiVersion: number };

export type InstallState =
  | { kind: "notInstalled" }
  | { kind: "upToDate"; installedVersion: string }
  | { kind: "updateAvailable"; installedVersion: string };

export interface PackageView {
  name: string;
  title: string;
  description: string;
  author: string | null;
  license: string | null;
  homepage: string | null;
  repository: string | null;
  recommendedVersion: string | null;
  downloadCount: number;
  developmentLinkOverlay: boolean;
  compatibility: Compatibility;
  install: InstallState;
}

export interface PackageUpdate {
  packageId: string;
  installedVersion: string;
  recommendedVersion: string | null;
  updateAvailable: boolean;
  compatibility: Compatibility;
  yanked: { reason: string | null; recommendedVersion: string | null } | null;
}

// Pushed with "installation-phase"; no command answers with it.
export type InstallationPhase =
  | { kind: "downloading" | "verifying" | "extracting" | "activating" | "completed" }
  | {
      kind: "failed";
      failure: { category: "network" | "checksumMismatch" | "rejectedArchive" | "internal"; message: string };
    };

export interface EditorGrant {
  sessionId: string;
  token: string;
}
