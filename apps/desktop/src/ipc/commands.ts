// Every core command the page sends: its arguments and the data of its answer, in one map that
// the client's methods are typed from. A member marked optional (`?`) may also be left out.
import type {
  BoardInfo,
  BoardState,
  Client,
  ClientState,
  EditorGrant,
  EventActionsAnswer,
  EventGroupRecord,
  EventRecord,
  IconFolder,
  ItemAnswer,
  JsonValue,
  Layout,
  OperandOption,
  PackageUpdate,
  PackageView,
  PluginError,
  PluginInfo,
  Profile,
  QueueRecord,
  Settings,
  Style,
  TextAlign,
  StoredTriggerType,
  Variable,
  VariableType,
  VariableValue,
} from "./views";

// ---- the records the core reads ----------------------------------------------------------------

export interface ActionRecord {
  id?: number | null;
  uuid: string;
  type: string;
  group: string;
  settings?: string | null;
  enabled?: boolean;
  children: Record<string, ActionRecord[]>;
}

export interface TitleRecord {
  value?: string | null;
  align?: TextAlign | null;
  font?: string | null;
  color?: string | null;
  size?: number | null;
}

export interface IconRecord {
  id?: number | null;
  path: string;
  version: number;
  color?: string | null;
  scale?: number | null;
  mode?: string | null;
}

export interface StateRecord {
  id?: number | null;
  uuid: string;
  name?: string | null;
  title?: TitleRecord | null;
  icon?: IconRecord | null;
  color?: { value?: string | null } | null;
}

export interface TriggerRecord {
  id?: number | null;
  type: StoredTriggerType;
  actions: ActionRecord[];
}

export interface SubscriptionRecord {
  id?: number | null;
  group: string;
  type: string;
  settings?: string | null;
}

// An event bound to the item, reconciled with the stored one of its id.
export interface BoundEventRecord {
  id?: number | null;
  name: string;
  settings?: string | null;
  actions: ActionRecord[];
  subscriptions: SubscriptionRecord[];
}

export interface ItemRecord {
  id?: number | null;
  boardId: number;
  row: number;
  col: number;
  states: StateRecord[];
  triggers: TriggerRecord[];
  events: BoundEventRecord[];
}

export type LayoutRecord = Pick<Layout, "profileId"> & Partial<Omit<Layout, "profileId">>;
export type StyleRecord = Pick<Style, "profileId"> & Partial<Omit<Style, "profileId">>;

export interface EventRecordChange {
  id: number;
  name: string;
  eventGroupId?: number | null;
  queueId?: number | null;
}

export interface EventActionsRecord {
  id?: number | null;
  settings?: string | null;
  actions: ActionRecord[];
  subscriptions: SubscriptionRecord[];
}

export interface NewVariable {
  name: string;
  type: VariableType;
  persistent: boolean;
}

export interface VariableChange {
  uuid: string;
  name: string;
  persistent: boolean;
  value: VariableValue;
}

// ---- the commands ----------------------------------------------------------------------------------

type NoArgs = Record<string, never>;

export interface Commands {
  // settings, network, window
  get_settings: { args: NoArgs; answer: Settings };
  set_settings: { args: { settings: Settings }; answer: null };
  is_port_available: { args: { port: number }; answer: boolean };
  get_addresses: { args: NoArgs; answer: string[] };
  get_server_start_error: { args: NoArgs; answer: string | null };
  restart_app: { args: NoArgs; answer: null };
  // profiles, layout and style
  get_profiles: { args: NoArgs; answer: Profile[] };
  get_profile: { args: { profileId: number }; answer: Profile | null };
  create_profile: { args: { name: string }; answer: number };
  update_profile: { args: { id: number; name: string }; answer: null };
  // false when there was no such profile
  delete_profile: { args: { id: number }; answer: boolean };
  get_profile_layout: { args: { profileId: number }; answer: Layout | null };
  set_profile_layout: { args: { layout: LayoutRecord }; answer: null };
  get_profile_style: { args: { profileId: number }; answer: Style | null };
  set_profile_style: { args: { style: StyleRecord }; answer: null };
  // boards and pages
  get_boards: { args: { profileId: number }; answer: BoardInfo[] };
  get_board_state: { args: { boardId: number }; answer: BoardState | null };
  create_board: { args: { profileId: number }; answer: number };
  create_page: { args: { profileId: number }; answer: null };
  rename_board: { args: { boardId: number; name: string }; answer: null };
  delete_board: { args: { boardId: number }; answer: boolean };
  // items
  set_item: { args: { item: ItemRecord }; answer: null };
  get_item_by_position: { args: { boardId: number; row: number; col: number }; answer: ItemAnswer | null };
  delete_item_by_position: { args: { boardId: number; row: number; col: number }; answer: boolean };
  // Without a board the copy lands on the source item's board.
  copy_item: { args: { id: number; row: number; col: number; boardId?: number | null }; answer: null };
  swap_items: { args: { boardId: number; row1: number; col1: number; row2: number; col2: number }; answer: null };
  trigger_actions: { args: { type: StoredTriggerType; itemId: number }; answer: null };
  // files
  export_profile: { args: { profileId: number; path: string }; answer: null };
  // the imported profile's id
  import_profile: { args: { path: string }; answer: number };
  // the stored file's path
  upload_file: { args: { path: string }; answer: string };
  get_icons: { args: NoArgs; answer: IconFolder[] };
  // events
  get_events: { args: NoArgs; answer: EventRecord[] };
  create_event: {
    args: { name: string; eventGroupId: number | null; queueId: number | null };
    answer: EventRecord;
  };
  set_event: { args: { event: EventRecordChange }; answer: EventRecord };
  set_event_enabled: { args: { id: number; enabled: boolean }; answer: EventRecord };
  duplicate_event: { args: { id: number }; answer: EventRecord };
  delete_event: { args: { id: number }; answer: null };
  get_event_actions: { args: { id: number }; answer: EventActionsAnswer };
  set_event_actions: { args: { event: EventActionsRecord }; answer: EventActionsAnswer };
  get_event_groups: { args: NoArgs; answer: EventGroupRecord[] };
  create_event_group: { args: { name: string }; answer: EventGroupRecord };
  rename_event_group: { args: { id: number; name: string }; answer: EventGroupRecord };
  set_event_group_enabled: { args: { id: number; enabled: boolean }; answer: EventGroupRecord };
  delete_event_group: { args: { id: number }; answer: null };
  // queues: a created or renamed one counts no events yet
  get_queues: { args: NoArgs; answer: QueueRecord[] };
  create_queue: { args: { name: string }; answer: QueueRecord };
  rename_queue: { args: { id: number; name: string }; answer: QueueRecord };
  delete_queue: { args: { id: number }; answer: null };
  // variables
  get_variables: { args: NoArgs; answer: Variable[] };
  create_variable: { args: { variable: NewVariable }; answer: Variable };
  update_variable: { args: { variable: VariableChange }; answer: Variable };
  delete_variable: { args: { uuid: string }; answer: null };
  // remote surfaces; an updated client is not asked whether it is online
  get_clients: { args: NoArgs; answer: Client[] };
  get_client: { args: { clientUuid: string }; answer: Client | null };
  update_client: { args: { values: { id: number; name?: string | null } }; answer: Client };
  delete_client: { args: { id: number }; answer: boolean };
  get_client_state: { args: NoArgs; answer: ClientState };
  set_current_client_id: { args: { id: number | null }; answer: null };
  set_current_profile_id: { args: { id: number }; answer: null };
  set_current_board_id: { args: { id: number }; answer: null };
  respond_to_client_connection: { args: { uuid: string; approved: boolean }; answer: null };
  // plugins and the marketplace
  get_plugins: { args: NoArgs; answer: PluginInfo[] };
  get_plugin_errors: { args: NoArgs; answer: PluginError[] };
  get_source_options: { args: { group: string; key: string; args: JsonValue }; answer: OperandOption[] };
  issue_editor_grant: { args: { pluginId: string }; answer: EditorGrant };
  revoke_editor_grant: { args: { sessionId: string }; answer: null };
  browse_registry: { args: NoArgs; answer: PackageView[] };
  check_marketplace_updates: { args: NoArgs; answer: PackageUpdate[] };
  install_package: { args: { packageId: string }; answer: null };
  remove_package: { args: { packageId: string }; answer: null };
}

// Answered by the window itself, without the envelope.
export interface BareCommands {
  reveal_main_window: { args: NoArgs; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];
