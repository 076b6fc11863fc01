// The right-hand side of the events tab: the selected event's sources and actions, saved as one.
import { useEffect, useMemo, useState } from "react";

import { usePlugins } from "../app/queries";
import { Button, Spinner } from "../ui/controls";
import { useBoundaryThrow } from "./boundary";
import { EventActionsSection } from "./EventActions";
import { EventSourcesSection } from "./EventSources";
import { eventSources } from "./model";
import { useEventActions, useProfilesList, useVariablesList } from "./queries";
import { useSaveDraft } from "./save";
import { isDraftChanged, useEventEditorStore } from "./store";

export function EventEditor() {
  const selectedEventId = useEventEditorStore((state) => state.selectedEventId);
  const draft = useEventEditorStore((state) => state.draft);
  const changed = useEventEditorStore(isDraftChanged);
  const loadEvent = useEventEditorStore((state) => state.loadEvent);
  const updateDraft = useEventEditorStore((state) => state.updateDraft);
  const cancelDraft = useEventEditorStore((state) => state.cancelDraft);
  const plugins = usePlugins();
  const profiles = useProfilesList();
  const variables = useVariablesList();
  const loaded = useEventActions(selectedEventId);
  const save = useSaveDraft();
  const fail = useBoundaryThrow();
  const [saving, setSaving] = useState(false);
  const sources = useMemo(() => eventSources(plugins), [plugins]);

  useEffect(() => {
    if (loaded.data) loadEvent(loaded.data);
  }, [loaded.data, loadEvent, selectedEventId]);

  if (selectedEventId === null) {
    return (
      <div className="events-editor events-editor-empty">
        <p>No Event selected</p>
        <p className="muted small">
          Events are app-global automations and are not tied to the selected Profile, Board, or Item.
        </p>
      </div>
    );
  }
  if (!draft || !profiles.data || !variables.data) {
    return (
      <div className="events-editor events-editor-empty">
        <Spinner size={20} label="Loading Event" />
      </div>
    );
  }
  const switching = draft.id !== selectedEventId;
  const loading = switching || loaded.isFetching;
  const submit = async () => {
    setSaving(true);
    try {
      await save(draft);
    } catch (error) {
      fail(error);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div
      className={`events-editor${switching ? " switching" : ""}`}
      aria-busy={switching || undefined}
      inert={switching || undefined}
    >
      <EventSourcesSection draft={draft} sources={sources} onChange={updateDraft} />
      <EventActionsSection
        key={draft.id}
        draft={draft}
        plugins={plugins}
        profiles={profiles.data}
        variables={variables.data}
        onChange={updateDraft}
      />
      <div className="events-footer">
        <Button variant="outline" disabled={!changed || saving || loading} onClick={cancelDraft}>
          Cancel
        </Button>
        <Button disabled={!changed || saving || loading} onClick={() => void submit()}>
          Save
        </Button>
      </div>
    </div>
  );
}
