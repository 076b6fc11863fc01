// The item editor: the full-window dialog that edits one cell's item and saves it with `set_item`.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as Tabs from "@radix-ui/react-tabs";
import { useQueryClient } from "@tanstack/react-query";
import { Plus, Trash2, X } from "lucide-react";
import { createContext, Suspense, useContext, useEffect, useMemo, useRef, useState } from "react";

import { reduceActions } from "../actions";
import { useCommandClient } from "../app/environment";
import { Button } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { Confirm } from "./confirm";
import { blankItem, blankState, hasChanges, selectedAfterDelete, triggerLabel, withAllTriggers } from "./model";
import { invalidateItems, useItemAt } from "./queries";
import { StateForm } from "./StateForm";
import { EditItemFormStoreProvider, useEditItemFormStore, useEditItemFormStoreApi } from "./store";
import { ItemActionsProvider, TriggerActions, TriggersPalette } from "./TriggerActions";
import type { Item } from "./types";
import "./item.css";
import { useReturnFocus } from "../ui/returnFocus";

export interface EditItemDialogContentProps {
  boardId: number;
  row: number;
  col: number;
  // Called once the item is saved.
  onSave(): void;
  // Called when the user leaves without saving (after agreeing to drop any changes).
  onCancel(): void;
}

// Every way out of the editor asks first when there are unsaved changes. A host dialog that can be
// dismissed (Escape, a click outside, its close button) routes the dismissal through this guard.
type LeaveGuard = { current: ((leave: () => void) => void) | null };
const LeaveGuardContext = createContext<LeaveGuard | null>(null);

// The editor in the full-window modal the board grid opens: an empty header, a close button at the
// top right. `cell` null means closed; `onClose` is called after a save or an agreed leave.
export function EditItemDialog({
  cell,
  onClose,
}: {
  cell: { boardId: number; row: number; col: number } | null;
  onClose(): void;
}) {
  const guard = useRef<LeaveGuard["current"]>(null);
  const requestClose = () => (guard.current ? guard.current(onClose) : onClose());
  const dismiss = (event: Event) => {
    event.preventDefault();
    requestClose();
  };
  const returnFocus = useReturnFocus(cell !== null);
  return (
    <DialogPrimitive.Root open={cell !== null} onOpenChange={(open) => !open && requestClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="dialog-overlay" />
        <DialogPrimitive.Content
          className="item-editor-dialog"
          onCloseAutoFocus={returnFocus}
          onEscapeKeyDown={dismiss}
          onPointerDownOutside={dismiss}
          onInteractOutside={(event) => event.preventDefault()}
          aria-describedby={undefined}
        >
          <div className="item-editor-dialog-header">
            <DialogPrimitive.Title className="sr-only">Edit button</DialogPrimitive.Title>
            <button type="button" className="dialog-close" aria-label="Close" onClick={requestClose}>
              <X size={16} />
            </button>
          </div>
          {cell ? (
            <LeaveGuardContext.Provider value={guard}>
              <EditItemDialogContent
                key={`${cell.boardId}:${cell.row}:${cell.col}`}
                boardId={cell.boardId}
                row={cell.row}
                col={cell.col}
                onSave={onClose}
                onCancel={onClose}
              />
            </LeaveGuardContext.Provider>
          ) : null}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// Shows nothing while the item loads; an empty cell opens as the blank item.
export function EditItemDialogContent(props: EditItemDialogContentProps) {
  return (
    <Suspense fallback={null}>
      <LoadedEditor {...props} />
    </Suspense>
  );
}

function LoadedEditor({ boardId, row, col, onSave, onCancel }: EditItemDialogContentProps) {
  const loaded = useItemAt(boardId, row, col);
  const item = useMemo(() => (loaded ? loadedItem(loaded) : blankItem(boardId, row, col)), [loaded, boardId, row, col]);
  return (
    <EditItemFormStoreProvider item={item}>
      <EditItemForm onSave={onSave} onCancel={onCancel} />
    </EditItemFormStoreProvider>
  );
}

// The loaded item with every trigger type, its actions in the editor's seven-field form.
function loadedItem(loaded: Item): Item {
  const item = withAllTriggers(loaded);
  const triggers = item.triggers.map((trigger) => ({ ...trigger, actions: reduceActions(trigger.actions) }));
  return { ...item, triggers };
}

function EditItemForm({ onSave, onCancel }: { onSave(): void; onCancel(): void }) {
  useRenderLog("EditItemForm");
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const store = useEditItemFormStoreApi();
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<Error | null>(null);
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const dirty = useEditItemFormStore((state) => hasChanges(state.initial, state.item));
  if (failure) throw failure;

  const askLeave = (leave: () => void) => {
    const { initial, item } = store.getState();
    if (hasChanges(initial, item)) setLeaving(() => leave);
    else leave();
  };
  const guard = useContext(LeaveGuardContext);
  const latestAsk = useRef(askLeave);
  latestAsk.current = askLeave;
  useEffect(() => {
    if (!guard) return;
    guard.current = (leave) => latestAsk.current(leave);
    return () => {
      guard.current = null;
    };
  }, [guard]);
  // Closing or reloading the page would drop the changes too.
  useEffect(() => {
    if (!dirty) return;
    const hold = (event: BeforeUnloadEvent) => event.preventDefault();
    window.addEventListener("beforeunload", hold);
    return () => window.removeEventListener("beforeunload", hold);
  }, [dirty]);

  const save = async () => {
    setSaving(true);
    try {
      await client.setItem(store.getState().item);
    } catch (error) {
      console.error("Save settings timeout", error);
      setSaving(false);
      setFailure(error instanceof Error ? error : new Error(String(error)));
      return;
    }
    await invalidateItems(queryClient);
    setSaving(false);
    onSave();
  };

  return (
    <ItemActionsProvider>
      {(groups) => (
        <form
          className="item-editor"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <TriggersPalette groups={groups} />
          <div className="item-editor-main">
            <h2 className="item-editor-title">Button</h2>
            <div className="item-editor-columns">
              <TriggersForm />
              <StatesPanel />
            </div>
            <div className="item-editor-footer">
              <Button variant="secondary" onClick={() => askLeave(onCancel)}>
                Cancel
              </Button>
              <Button type="submit" disabled={saving}>
                Save
              </Button>
            </div>
          </div>
          <Confirm
            open={leaving !== null}
            title="Discard changes?"
            text="This button has changes that are not saved. Leaving now discards them."
            cancel="Keep editing"
            confirm="Discard"
            destructive
            onCancel={() => setLeaving(null)}
            onConfirm={() => {
              const leave = leaving;
              setLeaving(null);
              leave?.();
            }}
          />
        </form>
      )}
    </ItemActionsProvider>
  );
}

function TriggersForm() {
  useRenderLog("TriggersForm");
  const triggers = useEditItemFormStore((state) => state.item.triggers);
  return (
    <Tabs.Root className="triggers-form" defaultValue="press">
      <Tabs.List className="item-tabs" aria-label="Triggers">
        {triggers.map((trigger) => (
          <Tabs.Trigger key={trigger.type} value={trigger.type} className="item-tab">
            {triggerLabel(trigger)}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {triggers.map((trigger, index) => (
        <Tabs.Content key={trigger.type} value={trigger.type} className="trigger-panel">
          <TriggerActions index={index} />
        </Tabs.Content>
      ))}
    </Tabs.Root>
  );
}

function StatesPanel() {
  useRenderLog("StatesPanel");
  const states = useEditItemFormStore((state) => state.item.states);
  const update = useEditItemFormStore((state) => state.update);
  const [selected, setSelected] = useState(0);
  const [deleting, setDeleting] = useState(false);
  const current = Math.min(selected, states.length - 1);
  const state = states[current];

  return (
    <Tabs.Root
      className="states-panel"
      value={String(current)}
      onValueChange={(value) => setSelected(Number(value))}
    >
      <div className="states-tabs">
        <Tabs.List className="item-tabs" aria-label="States">
          {states.map((entry, index) => (
            <Tabs.Trigger key={entry.uuid} value={String(index)} className="item-tab">
              {entry.name}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        {states.length < 2 ? (
          <Button
            variant="ghost"
            size="sm"
            aria-label="Add state"
            onClick={() => {
              update((draft) => {
                draft.states.push(blankState(draft.states.length));
              });
              setSelected(states.length);
            }}
          >
            <Plus size={14} />
          </Button>
        ) : (
          <Button
            variant="ghost"
            size="sm"
            aria-label="Delete state"
            disabled={current === 0}
            onClick={() => setDeleting(true)}
          >
            <Trash2 size={14} />
          </Button>
        )}
      </div>
      <Tabs.Content value={String(current)} className="state-panel">
        <StateForm key={state.name} index={current} />
      </Tabs.Content>
      <Confirm
        open={deleting}
        title="Delete State?"
        text={`This will permanently delete "${state.name}". This action cannot be reverted.`}
        confirm="Delete"
        destructive
        onCancel={() => setDeleting(false)}
        onConfirm={() => {
          setDeleting(false);
          const count = states.length;
          update((draft) => {
            draft.states.splice(current, 1);
          });
          setSelected(selectedAfterDelete(current, current, count));
        }}
      />
    </Tabs.Root>
  );
}

