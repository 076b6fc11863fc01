// The events tab's dialogs: event, group, confirmations and the queues.
import { useQueryClient } from "@tanstack/react-query";
import { Pencil, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";

import { useCommandClient } from "../app/environment";
import { Button, Dialog, Select, Tooltip } from "../ui/controls";
import { queryKeys } from "../app/queryKeys";
import {
  byNameThenId,
  countText,
  groupLabels,
  queuesInOrder,
  type EventGroupRecord,
  type EventRecord,
  type QueueRecord,
} from "./model";
import { afterRenameQueue, refresh, useQueues } from "./queries";
import { useEventEditorStore } from "./store";

export function Confirm({
  open,
  title,
  text,
  action,
  busy,
  onCancel,
  onConfirm,
  children,
}: {
  open: boolean;
  title: string;
  text: ReactNode;
  action: string;
  busy?: boolean;
  onCancel(): void;
  onConfirm(): void;
  children?: ReactNode;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (!next ? onCancel() : undefined)}
      title={title}
      description={text}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={onConfirm}>
            {action}
          </Button>
        </>
      }
    >
      {children}
    </Dialog>
  );
}

const UNGROUPED = "ungrouped";
const DEFAULT_QUEUE = "0";

export function EventDialog({
  mode,
  event,
  initialGroupId,
  groups,
  groupsLoaded,
  queues,
  onClose,
}: {
  mode: "create" | "edit";
  event?: EventRecord;
  initialGroupId: number | null;
  groups: EventGroupRecord[];
  groupsLoaded: boolean;
  queues: QueueRecord[];
  onClose(): void;
}) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const selectEvent = useEventEditorStore((state) => state.selectEvent);
  const [name, setName] = useState(event?.name ?? "");
  const startGroup = mode === "edit" ? (event?.eventGroupId ?? null) : initialGroupId;
  const [group, setGroup] = useState(startGroup === null ? UNGROUPED : String(startGroup));
  const [queue, setQueue] = useState(mode === "edit" && event?.queueId != null ? String(event.queueId) : DEFAULT_QUEUE);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const orderedGroups = byNameThenId(groups);
  const labels = groupLabels(orderedGroups);
  const orderedQueues = queuesInOrder(queues);
  // A chosen group or queue that no longer exists counts as none.
  const groupId = group === UNGROUPED || !groups.some((entry) => String(entry.id) === group) ? null : Number(group);
  const queueId = queue === DEFAULT_QUEUE || !queues.some((entry) => String(entry.id) === queue) ? null : Number(queue);
  const trimmed = name.trim();
  const unchanged =
    mode === "edit" &&
    !!event &&
    trimmed === event.name &&
    groupId === (event.eventGroupId ?? null) &&
    queueId === (event.queueId ?? null);
  const disabled = saving || trimmed === "" || (group !== UNGROUPED && !groupsLoaded) || unchanged;

  const submit = async (form: FormEvent | KeyboardEvent) => {
    form.preventDefault();
    if (trimmed === "") return setMessage("Event name is required.");
    if (disabled) return;
    setSaving(true);
    try {
      if (mode === "create") {
        const created = await client.createEvent(trimmed, groupId, queueId);
        refresh(queryClient, queryKeys.events);
        selectEvent(created.id);
      } else {
        await client.setEvent({ id: event!.id, name: trimmed, eventGroupId: groupId, queueId });
        refresh(queryClient, queryKeys.events);
      }
      onClose();
    } catch {
      setMessage(`Failed to ${mode === "create" ? "create" : "rename"} Event.`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => (!open ? onClose() : undefined)}
      title={mode === "create" ? "New Event" : "Edit Event"}
      description={
        mode === "create" ? "Choose a name and group for the new Event." : "Edit the name and group for this Event."
      }
    >
      <form className="events-form" onSubmit={submit}>
        <label className="events-field">
          <span>Event name</span>
          <input
            className="input"
            autoFocus
            value={name}
            onChange={(input) => {
              setName(input.target.value);
              setMessage(null);
            }}
            onKeyDown={(key) => {
              if (key.key === "Enter") void submit(key);
            }}
          />
        </label>
        <div className="events-field">
          <span>Group</span>
          <Select
            label="Group"
            width="100%"
            value={group}
            onChange={setGroup}
            choices={[
              { value: UNGROUPED, label: "Ungrouped" },
              ...orderedGroups.map((entry) => ({ value: String(entry.id), label: labels.get(entry.id) ?? entry.name })),
            ]}
          />
        </div>
        <div className="events-field">
          <span>Queue</span>
          <Select
            label="Queue"
            width="100%"
            value={queue}
            onChange={setQueue}
            choices={[
              { value: DEFAULT_QUEUE, label: "Default" },
              ...orderedQueues.map((entry) => ({ value: String(entry.id), label: entry.name })),
            ]}
          />
        </div>
        {message ? <p className="field-error">{message}</p> : null}
        <div className="dialog-footer">
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={disabled}>
            Save
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

export function GroupDialog({ group, onClose }: { group?: EventGroupRecord; onClose(): void }) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const renaming = !!group;
  const [name, setName] = useState(group?.name ?? "");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const trimmed = name.trim();
  const disabled = saving || trimmed === "" || (renaming && trimmed === group!.name);

  const submit = async (form: FormEvent | KeyboardEvent) => {
    form.preventDefault();
    if (trimmed === "") return setMessage("Group name is required.");
    if (disabled) return;
    setSaving(true);
    try {
      if (renaming) {
        await client.renameEventGroup(group!.id, trimmed);
        refresh(queryClient, queryKeys.eventGroups, queryKeys.events);
      } else {
        await client.createEventGroup(trimmed);
        refresh(queryClient, queryKeys.eventGroups);
      }
      onClose();
    } catch {
      setMessage(`Failed to ${renaming ? "rename" : "create"} Group.`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => (!open ? onClose() : undefined)}
      title={renaming ? "Rename Group" : "New Group"}
      description={renaming ? "Choose a new name for this Group." : "Choose a name for the new Group."}
    >
      <form className="events-form" onSubmit={submit}>
        <label className="events-field">
          <span>Group name</span>
          <input
            className="input"
            autoFocus
            value={name}
            onChange={(input) => {
              setName(input.target.value);
              setMessage(null);
            }}
            onKeyDown={(key) => {
              if (key.key === "Enter") void submit(key);
            }}
          />
        </label>
        {message ? <p className="field-error">{message}</p> : null}
        <div className="dialog-footer">
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={disabled}>
            Save
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

function messageOf(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : "";
  return text || fallback;
}

// Reads the queues itself, so their counts are fetched again each time it opens.
export function QueuesDialog({ onClose }: { onClose(): void }) {
  const queues = useQueues().data ?? [];
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const [newName, setNewName] = useState("");
  const [creating, setCreating] = useState(false);
  const [createMessage, setCreateMessage] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: number; name: string } | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameMessage, setRenameMessage] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<QueueRecord | null>(null);
  const editField = useRef<HTMLInputElement>(null);
  const renameButtons = useRef(new Map<number, HTMLButtonElement>());

  useEffect(() => {
    if (editing) editField.current?.focus();
  }, [editing?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const create = async (form: FormEvent) => {
    form.preventDefault();
    const name = newName.trim();
    if (name === "") return setCreateMessage("Queue name is required.");
    setCreating(true);
    try {
      await client.createQueue(name);
      refresh(queryClient, queryKeys.queues);
      setNewName("");
      setCreateMessage(null);
    } catch (error) {
      setCreateMessage(messageOf(error, "Failed to create queue."));
    } finally {
      setCreating(false);
    }
  };

  const rename = async () => {
    if (!editing) return;
    const name = editing.name.trim();
    if (name === "") return setRenameMessage("Queue name is required.");
    setRenaming(true);
    try {
      const queue = await client.renameQueue(editing.id, name);
      afterRenameQueue(queryClient, queue);
      setEditing(null);
      setRenameMessage(null);
    } catch (error) {
      setRenameMessage(messageOf(error, "Failed to rename queue."));
    } finally {
      setRenaming(false);
    }
  };

  const cancelRename = () => {
    const id = editing?.id;
    setEditing(null);
    setRenameMessage(null);
    // Back to the row's rename button, which the field replaced.
    if (id !== undefined) requestAnimationFrame(() => renameButtons.current.get(id)?.focus());
  };

  const remove = async (queue: QueueRecord) => {
    setDeleting(null);
    try {
      await client.deleteQueue(queue.id);
      refresh(queryClient, queryKeys.queues, queryKeys.events);
    } catch {
      setCreateMessage("Failed to delete queue.");
    }
  };

  return (
    <>
      <Dialog
        open
        onOpenChange={(open) => (!open ? onClose() : undefined)}
        // The dialog hears Escape before the field does: during a rename it ends the rename only.
        onEscapeKeyDown={(key) => {
          if (!editing) return;
          key.preventDefault();
          cancelRename();
        }}
        closable
        title="Manage Queues"
        description={
          <>
            Create and manage custom Event Queues.
            <br />
            Events in the same Custom Queue execute one at a time in FIFO order. Events without a Custom Queue run in
            parallel.
          </>
        }
      >
        <div className="queues-list" role="list" aria-label="Queues">
          <div className="queues-row" role="listitem">
            <span className="queues-name">Default</span>
            <span className="muted small">— unqueued Events run in parallel (no FIFO ordering)</span>
          </div>
          {queuesInOrder(queues).map((queue) =>
            editing?.id === queue.id ? (
              <div className="queues-row queues-editing" role="listitem" key={queue.id}>
                <div className="grow">
                  <input
                    ref={editField}
                    className="input"
                    aria-label="Queue name"
                    value={editing.name}
                    onChange={(input) => {
                      setEditing({ id: queue.id, name: input.target.value });
                      setRenameMessage(null);
                    }}
                    onKeyDown={(key) => {
                      if (key.key === "Enter") {
                        key.preventDefault();
                        void rename();
                      } else if (key.key === "Escape") {
                        key.preventDefault();
                        key.stopPropagation();
                        cancelRename();
                      }
                    }}
                  />
                  {renameMessage ? <p className="field-error">{renameMessage}</p> : null}
                </div>
                <Button size="sm" disabled={renaming} onClick={() => void rename()}>
                  Save
                </Button>
                <Button size="sm" variant="outline" onClick={cancelRename}>
                  Cancel
                </Button>
              </div>
            ) : (
              <div className="queues-row" role="listitem" key={queue.id}>
                <span className="queues-name ellipsis" title={queue.name}>{queue.name}</span>
                <span className="muted small">{countText(queue.eventCount)}</span>
                <span className="grow" />
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Rename ${queue.name}`}
                  ref={(element) => {
                    if (element) renameButtons.current.set(queue.id, element);
                    else renameButtons.current.delete(queue.id);
                  }}
                  onClick={() => {
                    setEditing({ id: queue.id, name: queue.name });
                    setRenameMessage(null);
                  }}
                >
                  <Pencil size={14} />
                </Button>
                {queue.eventCount > 0 ? (
                  <Tooltip text={`Queue is in use by ${countText(queue.eventCount)}. Reassign or delete them first.`}>
                    <span tabIndex={0} className="queues-disabled-wrap">
                      <Button size="sm" variant="ghost" aria-label={`Delete ${queue.name}`} disabled>
                        <Trash2 size={14} />
                      </Button>
                    </span>
                  </Tooltip>
                ) : (
                  <Button size="sm" variant="ghost" aria-label={`Delete ${queue.name}`} onClick={() => setDeleting(queue)}>
                    <Trash2 size={14} />
                  </Button>
                )}
              </div>
            ),
          )}
        </div>
        <form className="queues-new" onSubmit={create}>
          <label className="events-field">
            <span>New Queue</span>
            <div className="queues-new-row">
              <input
                className="input grow"
                placeholder="Queue name"
                value={newName}
                onChange={(input) => {
                  setNewName(input.target.value);
                  setCreateMessage(null);
                }}
              />
              <Button type="submit" disabled={newName.trim() === "" || creating}>
                Add
              </Button>
            </div>
          </label>
          {createMessage ? <p className="field-error">{createMessage}</p> : null}
        </form>
      </Dialog>
      <Confirm
        open={!!deleting}
        title="Delete Queue"
        text={`Are you sure you want to delete the queue "${deleting?.name ?? ""}"? This action cannot be undone.`}
        action="Delete"
        onCancel={() => setDeleting(null)}
        onConfirm={() => deleting && void remove(deleting)}
      />
    </>
  );
}
