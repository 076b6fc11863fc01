// The action editor as its hosts (the item editor and the event editor) use it.
export { ActionEditorProvider, useActionEditorResources } from "./context";
export { ActionListEditor, useActionListEditor } from "./ActionListEditor";
export type { ActionListEditorApi, ActionListEditorProps } from "./ActionListEditor";
export { ActionPalette } from "./ActionPalette";
export { ActionPicker } from "./ActionPicker";
export { PluginActionProvider, usePluginActionContext } from "./PluginActionCard";
export {
  buildActionOptions,
  buildPaletteGroups,
  findOption,
  installedPluginNames,
  pluginAssetAddress,
  SYSTEM_GROUP,
} from "./catalog";
export type { ActionContext } from "./catalog";
export { useActionCatalog } from "./useActionCatalog";
export type { ActionCatalog } from "./useActionCatalog";
export {
  listAt,
  MAX_LIST_DEPTH,
  newAction,
  newActionUuid,
  precedingAt,
  readSettings,
  readVariableChoices,
  reduceAction,
  reduceActions,
} from "./model";
export type {
  ActionEditorResources,
  ActionOption,
  AreaDropData,
  BoardChoice,
  CardDragData,
  ChildPath,
  ChildStep,
  EditorAction,
  IfElseConditionProps,
  PaletteDragData,
  PaletteGroup,
  ProfileChoice,
  RunVariable,
  StateChoice,
  VariableChoice,
} from "./types";
