// The event editor's actions section: the action list editor over the working copy's actions.
import { useCallback, useMemo } from "react";

import {
  ActionEditorProvider,
  ActionListEditor,
  ActionPicker,
  newAction,
  readVariableChoices,
  useActionCatalog,
  useActionListEditor,
  type ActionEditorResources,
  type EditorAction,
} from "../actions";
import { useActionConditions } from "../conditions";
import type { PluginInfo } from "../ipc/commandClient";
import type { EventDraft } from "./model";

function Picker({ options }: { options: ActionEditorResources["actionOptions"] }) {
  const { appendAction } = useActionListEditor();
  return <ActionPicker options={options} onSelect={(option) => appendAction(newAction(option))} />;
}

export function EventActionsSection({
  draft,
  plugins,
  profiles,
  variables,
  onChange,
}: {
  draft: EventDraft;
  plugins: PluginInfo[];
  profiles: { id: number; name: string }[];
  variables: unknown[];
  onChange(change: (draft: EventDraft) => EventDraft): void;
}) {
  // Only actions that need no item can run from an event.
  const catalog = useActionCatalog(["standalone"]);
  const variableChoices = useMemo(() => readVariableChoices(variables), [variables]);
  const subscriptions = draft.subscriptions;
  const eventSubscriptions = useMemo(
    () => subscriptions.map((source) => ({ group: source.group, type: source.type })),
    // The "Events" group follows the sources, not every edit of their filters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [subscriptions.map((source) => `${source.group}\u0000${source.type}`).join("\u0001")],
  );
  const { renderIfElseCondition, resolveRunVariables } = useActionConditions({
    plugins,
    variables: variableChoices,
    eventSubscriptions,
  });
  const resources = useMemo<ActionEditorResources>(
    () => ({
      actionOptions: catalog.actionOptions,
      installedPluginNames: catalog.installedPluginNames,
      boards: [],
      profiles: profiles.map((profile) => ({ id: profile.id, name: profile.name })),
      states: [],
      variables: variableChoices,
      renderIfElseCondition,
      resolveRunVariables,
    }),
    [catalog, profiles, variableChoices, renderIfElseCondition, resolveRunVariables],
  );
  const change = useCallback((actions: EditorAction[]) => onChange((current) => ({ ...current, actions })), [onChange]);

  return (
    <section className="events-actions" aria-label="Actions">
      <ActionEditorProvider resources={resources}>
        <ActionListEditor actions={draft.actions} empty={<p className="muted events-no-actions">No Actions yet</p>} onChange={change}>
          <div className="events-section-header">
            <h2>Actions</h2>
            <Picker options={catalog.actionOptions} />
          </div>
        </ActionListEditor>
      </ActionEditorProvider>
    </section>
  );
}
