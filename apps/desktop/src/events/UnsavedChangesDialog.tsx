// Asks what to do with unsaved event changes before a held navigation goes on.
import { useState } from "react";

import { Button, Dialog } from "../ui/controls";
import { useSaveDraft } from "./save";
import { useEventEditorStore, useEventEditorStoreApi } from "./store";
import "./events.css";

export function UnsavedChangesDialog() {
  const store = useEventEditorStoreApi();
  const pending = useEventEditorStore((state) => state.pendingNavigation);
  const save = useSaveDraft();
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  const discard = () => {
    setFailed(false);
    store.getState().cancelDraft();
    store.getState().continuePendingNavigation();
  };
  const saveAndContinue = async () => {
    const draft = store.getState().draft;
    if (!draft) return discard();
    setSaving(true);
    setFailed(false);
    try {
      await save(draft);
      store.getState().continuePendingNavigation();
    } catch {
      setFailed(true);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={pending !== null}
      onOpenChange={() => undefined}
      locked
      title="Save changes?"
      description="This Event has unsaved changes. Save them before continuing, or discard them and restore the last saved version."
      footer={
        <>
          <Button variant="outline" disabled={saving} onClick={discard}>
            Discard changes
          </Button>
          <Button disabled={saving} onClick={() => void saveAndContinue()}>
            Save and continue
          </Button>
        </>
      }
    >
      {failed ? <p className="field-error">Failed to save Event. Your changes are still open.</p> : null}
    </Dialog>
  );
}
