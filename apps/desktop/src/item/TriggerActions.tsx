// The action lists of the item's triggers, the palette they are fed from, and the resources the
// action list editor's forms draw on.
import { useCallback, useMemo, useState, type ReactNode } from "react";

import {
  ActionEditorProvider,
  ActionListEditor,
  ActionPalette,
  readVariableChoices,
  useActionCatalog,
  type ActionEditorResources,
  type BoardChoice,
  type EditorAction,
  type PaletteGroup,
} from "../actions";
import { usePlugins } from "../app/queries";
import { useBoards, useCurrentProfile, useProfiles } from "../board/queries";
import type { Board } from "../board/types";
import { useActionConditions } from "../conditions";
import { useVariablesList } from "./queries";
import { useEditItemFormStore } from "./store";

// Pages by their number, folders (counting as 0) first, each group in list order.
export function boardChoices(boards: Board[]): BoardChoice[] {
  return boards
    .map((board, index) => ({ board, index, number: board.page ? (board.page.position ?? 0) + 1 : 0 }))
    .sort((a, b) => a.number - b.number || a.index - b.index)
    .map(({ board, number }) => ({
      uuid: board.uuid,
      label: board.page ? `Page: ${number}` : `Folder: ${board.name || "Untitled"}`,
    }));
}

// Holds the palette groups for the palette column, which sits outside the trigger tabs.
export function ItemActionsProvider({ children }: { children(groups: PaletteGroup[]): ReactNode }) {
  const catalog = useActionCatalog(["item", "standalone"]);
  const plugins = usePlugins();
  const profiles = useProfiles();
  const profile = useCurrentProfile();
  const boards = useBoards(profile?.id ?? -1);
  const variablesList = useVariablesList();
  const variables = useMemo(() => readVariableChoices(variablesList), [variablesList]);
  const statesKey = useEditItemFormStore((store) =>
    JSON.stringify(store.item.states.map((state) => [state.uuid, state.name])),
  );
  const states = useMemo(
    () => (JSON.parse(statesKey) as [string, string][]).map(([uuid, name]) => ({ uuid, name })),
    [statesKey],
  );
  const { renderIfElseCondition, resolveRunVariables } = useActionConditions({ plugins, variables, states });
  const resources = useMemo<ActionEditorResources>(
    () => ({
      actionOptions: catalog.actionOptions,
      installedPluginNames: catalog.installedPluginNames,
      boards: boardChoices(profile ? boards : []),
      profiles: profiles.map(({ id, name }) => ({ id, name })),
      states,
      variables,
      renderIfElseCondition,
      resolveRunVariables,
    }),
    [catalog, profile, boards, profiles, states, variables, renderIfElseCondition, resolveRunVariables],
  );
  // The editor's own token: palette entries only drop into this editor's lists.
  const [instanceId] = useState(() => `item-editor-${crypto.randomUUID()}`);
  return (
    <ActionEditorProvider resources={resources} instanceId={instanceId}>
      {children(catalog.paletteGroups)}
    </ActionEditorProvider>
  );
}

export function TriggersPalette({ groups }: { groups: PaletteGroup[] }) {
  return (
    <aside className="item-editor-palette">
      <ActionPalette groups={groups} />
    </aside>
  );
}

export function TriggerActions({ index }: { index: number }) {
  const actions = useEditItemFormStore((state) => state.item.triggers[index]?.actions);
  const update = useEditItemFormStore((state) => state.update);
  const change = useCallback(
    (next: EditorAction[]) =>
      update((draft) => {
        draft.triggers[index].actions = next;
      }),
    [update, index],
  );
  if (!actions) return null;
  return <ActionListEditor actions={actions} onChange={change} />;
}
