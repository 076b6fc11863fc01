// The page's one client for the core's IPC commands. Every view reaches the core through it.
import type { EventHandler, Unlisten } from "../window_layer/shim";
import type {
  BareCommands,
  CommandAnswer,
  CommandArgs,
  CommandName,
  EventActionsRecord,
  EventRecordChange,
  ItemRecord,
  LayoutRecord,
  NewVariable,
  StyleRecord,
  VariableChange,
} from "./commands";
import type { JsonValue, Settings, StoredTriggerType } from "./views";

export interface CommandResult<T = unknown> {
  success: boolean;
  data: T;
  error: string | null;
}

// What the client needs of the window layer; tests hand in a mock.
export interface Transport {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

export type Args = Record<string, unknown>;

export type * from "./commands";
export type * from "./views";

export class CommandClient {
  constructor(readonly transport: Transport) {}

  // A window-layer command (`plugin:...|...`): its answer, unchanged. The core's own commands are
  // the methods below.
  invoke<T = unknown>(cmd: `plugin:${string}`, args: Args = {}): Promise<T> {
    return this.send<T>(cmd, args);
  }

  // A rejection is logged with the call and passed on.
  private async send<T>(cmd: string, args: Args): Promise<T> {
    try {
      return await this.transport.invoke<T>(cmd, args);
    } catch (error) {
      console.error("Command", error, cmd, args);
      throw error;
    }
  }

  // Unwraps the envelope: only a non-empty error text fails, with exactly that text.
  private async request<C extends CommandName>(cmd: C, args: CommandArgs<C>): Promise<CommandAnswer<C>> {
    const result = await this.send<CommandResult<CommandAnswer<C>>>(cmd, args);
    if (result && result.success === false && typeof result.error === "string" && result.error !== "") {
      throw new Error(result.error);
    }
    return result?.data as CommandAnswer<C>;
  }

  private bare<C extends keyof BareCommands>(
    cmd: C,
    args: BareCommands[C]["args"],
  ): Promise<BareCommands[C]["answer"]> {
    return this.send(cmd, args);
  }

  getServerAddresses = () => this.request("get_addresses", {});
  getSettings = () => this.request("get_settings", {});
  setSettings = (settings: Settings) => this.request("set_settings", { settings });
  respondToClientConnection = (uuid: string, approved: boolean) =>
    this.request("respond_to_client_connection", { uuid, approved });
  isPortAvailable = (port: number) => this.request("is_port_available", { port });
  getServerStartError = () => this.request("get_server_start_error", {});
  restart = () => this.request("restart_app", {});
  revealMainWindow = () => this.bare("reveal_main_window", {});
  getPlugins = () => this.request("get_plugins", {});
  getPluginErrors = () => this.request("get_plugin_errors", {});
  browseRegistry = () => this.request("browse_registry", {});
  checkMarketplaceUpdates = () => this.request("check_marketplace_updates", {});
  installPackage = (packageId: string) => this.request("install_package", { packageId });
  removePackage = (packageId: string) => this.request("remove_package", { packageId });
  issueEditorGrant = (pluginId: string) => this.request("issue_editor_grant", { pluginId });
  revokeEditorGrant = (sessionId: string) => this.request("revoke_editor_grant", { sessionId });
  getSourceOptions = (group: string, key: string, args: JsonValue) =>
    this.request("get_source_options", { group, key, args });
  getIcons = () => this.request("get_icons", {});
  getProfile = (profileId: number) => this.request("get_profile", { profileId });
  getProfiles = () => this.request("get_profiles", {});
  getLayout = (profileId: number) => this.request("get_profile_layout", { profileId });
  getStyle = (profileId: number) => this.request("get_profile_style", { profileId });
  getBoards = (profileId: number) => this.request("get_boards", { profileId });
  createBoard = (profileId: number) => this.request("create_board", { profileId });
  renameBoard = (boardId: number, name: string) => this.request("rename_board", { boardId, name });
  getBoardState = (boardId: number) => this.request("get_board_state", { boardId });
  getClients = () => this.request("get_clients", {});
  getClient = (clientUuid: string) => this.request("get_client", { clientUuid });
  updateClient = (values: { id: number; name?: string | null }) => this.request("update_client", { values });
  deleteClient = (id: number) => this.request("delete_client", { id });
  getClientState = () => this.request("get_client_state", {});
  setCurrentClientId = (id: number | null) => this.request("set_current_client_id", { id });
  setCurrentProfileId = (id: number) => this.request("set_current_profile_id", { id });
  setCurrentBoardId = (id: number) => this.request("set_current_board_id", { id });
  getEvents = () => this.request("get_events", {});
  getEventActions = (id: number) => this.request("get_event_actions", { id });
  createEvent = (name: string, eventGroupId: number | null, queueId: number | null) =>
    this.request("create_event", { name, eventGroupId, queueId });
  setEvent = (event: EventRecordChange) => this.request("set_event", { event });
  setEventEnabled = (id: number, enabled: boolean) => this.request("set_event_enabled", { id, enabled });
  setEventActions = (event: EventActionsRecord) => this.request("set_event_actions", { event });
  deleteEvent = (id: number) => this.request("delete_event", { id });
  duplicateEvent = (id: number) => this.request("duplicate_event", { id });
  getEventGroups = () => this.request("get_event_groups", {});
  createEventGroup = (name: string) => this.request("create_event_group", { name });
  renameEventGroup = (id: number, name: string) => this.request("rename_event_group", { id, name });
  setEventGroupEnabled = (id: number, enabled: boolean) =>
    this.request("set_event_group_enabled", { id, enabled });
  deleteEventGroup = (id: number) => this.request("delete_event_group", { id });
  getQueues = () => this.request("get_queues", {});
  createQueue = (name: string) => this.request("create_queue", { name });
  renameQueue = (id: number, name: string) => this.request("rename_queue", { id, name });
  deleteQueue = (id: number) => this.request("delete_queue", { id });
  getVariables = () => this.request("get_variables", {});
  createVariable = (variable: NewVariable) => this.request("create_variable", { variable });
  updateVariable = (variable: VariableChange) => this.request("update_variable", { variable });
  deleteVariable = (uuid: string) => this.request("delete_variable", { uuid });
  createProfile = (name: string) => this.request("create_profile", { name });
  updateProfile = (id: number, name: string) => this.request("update_profile", { id, name });
  deleteProfile = (id: number) => this.request("delete_profile", { id });
  createPage = (profileId: number) => this.request("create_page", { profileId });
  deleteBoard = (boardId: number) => this.request("delete_board", { boardId });
  deleteItem = (boardId: number, row: number, col: number) =>
    this.request("delete_item_by_position", { boardId, row, col });
  getItem = (boardId: number, row: number, col: number) =>
    this.request("get_item_by_position", { boardId, row, col });
  // Onto the cell (row, col) of `boardId`.
  copyItem = (id: number, boardId: number, row: number, col: number) =>
    this.request("copy_item", { id, boardId, row, col });
  setItem = (item: ItemRecord) => this.request("set_item", { item });
  setLayout = (layout: LayoutRecord) => this.request("set_profile_layout", { layout });
  setStyle = (style: StyleRecord) => this.request("set_profile_style", { style });
  swapItems = (boardId: number, row1: number, col1: number, row2: number, col2: number) =>
    this.request("swap_items", { boardId, row1, col1, row2, col2 });
  trigger = (type: StoredTriggerType, itemId: number) => this.request("trigger_actions", { type, itemId });
  exportProfile = (profileId: number, path: string) => this.request("export_profile", { profileId, path });
  importProfile = (path: string) => this.request("import_profile", { path });
  uploadFile = (path: string) => this.request("upload_file", { path });
}
