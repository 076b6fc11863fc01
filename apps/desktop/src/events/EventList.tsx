// The events tab's side column: the header, the search and the grouped event list.
import { draggable, dropTargetForElements } from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, Ellipsis, Plus, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useCommandClient } from "../app/environment";
import { Button, Switch, Tooltip } from "../ui/controls";
import { queryKeys } from "../app/queryKeys";
import { useBoundaryThrow } from "./boundary";
import {
  UNGROUPED_KEY,
  byNameThenId,
  readCollapsed,
  writeCollapsed,
  type EventGroupRecord,
  type EventRecord,
} from "./model";
import { afterDelete, afterDuplicate, refresh } from "./queries";
import { useEventEditorStore } from "./store";

export type ListDialog =
  | { kind: "create-event"; groupId: number | null }
  | { kind: "edit-event"; event: EventRecord }
  | { kind: "delete-event"; event: EventRecord }
  | { kind: "create-group" }
  | { kind: "rename-group"; group: EventGroupRecord }
  | { kind: "delete-group"; group: EventGroupRecord }
  | { kind: "queues" };

interface Block {
  key: string;
  group: EventGroupRecord | null;
  events: EventRecord[];
}

// Only drags that start in this list may land on its blocks.
const DRAG_KIND = "quorvane-event-row";

export function EventList({
  events,
  groups,
  onDialog,
  busy,
  onBusy,
}: {
  events: EventRecord[];
  groups: EventGroupRecord[];
  onDialog(dialog: ListDialog): void;
  busy: Record<number, "deleting" | "duplicating">;
  onBusy(id: number, state: "deleting" | "duplicating" | null): void;
}) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const fail = useBoundaryThrow();
  const searchQuery = useEventEditorStore((state) => state.searchQuery);
  const setSearchQuery = useEventEditorStore((state) => state.setSearchQuery);
  const selectedEventId = useEventEditorStore((state) => state.selectedEventId);
  const selectEvent = useEventEditorStore((state) => state.selectEvent);
  const selectInitialEvent = useEventEditorStore((state) => state.selectInitialEvent);
  const requestNavigation = useEventEditorStore((state) => state.requestNavigation);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>(() => readCollapsed());
  const searchBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (events.length > 0) selectInitialEvent(events[0].id);
  }, [events, selectInitialEvent]);

  const query = searchQuery.trim().toLowerCase();
  const searching = query !== "";
  const matching = searching ? events.filter((event) => event.name.toLowerCase().includes(query)) : events;

  const blocks = useMemo<Block[]>(() => {
    const listed = byNameThenId(groups);
    const known = new Set(listed.map((group) => group.id));
    const result: Block[] = listed.map((group) => ({
      key: String(group.id),
      group,
      events: byNameThenId(matching.filter((event) => event.eventGroupId === group.id)),
    }));
    const shown = searching ? result.filter((block) => block.events.length > 0) : result;
    const ungrouped = byNameThenId(
      matching.filter((event) => event.eventGroupId === null || !known.has(event.eventGroupId)),
    );
    if (ungrouped.length > 0) shown.push({ key: UNGROUPED_KEY, group: null, events: ungrouped });
    return shown;
  }, [groups, matching, searching]);

  const toggleFold = (key: string) => {
    const next = { ...collapsed, [key]: !collapsed[key] };
    setCollapsed(next);
    writeCollapsed(next);
  };

  const guarded = (dialog: ListDialog) => requestNavigation(() => onDialog(dialog));

  const setEnabled = (event: EventRecord, enabled: boolean) =>
    client.setEventEnabled(event.id, enabled).then(() => refresh(queryClient, queryKeys.events), fail);
  const setGroupEnabled = (group: EventGroupRecord, enabled: boolean) =>
    client
      .setEventGroupEnabled(group.id, enabled)
      .then(() => refresh(queryClient, queryKeys.eventGroups, queryKeys.events), fail);
  const duplicate = (event: EventRecord) =>
    requestNavigation(() => {
      onBusy(event.id, "duplicating");
      client
        .duplicateEvent(event.id)
        .then((copy) => {
          afterDuplicate(queryClient, copy);
          selectEvent(copy.id);
        }, fail)
        .finally(() => onBusy(event.id, null));
    });
  const move = (event: EventRecord, groupId: number | null) => {
    if ((event.eventGroupId ?? null) === groupId) return;
    client
      .setEvent({ id: event.id, name: event.name, eventGroupId: groupId, queueId: event.queueId })
      .then(() => refresh(queryClient, queryKeys.events), fail);
  };

  const header = (
    <div className="events-header">
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="outline" size="sm" aria-label="Add">
            <Plus size={14} /> Add
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="start" sideOffset={4}>
            <Menu.Item className="menu-item" onSelect={() => guarded({ kind: "create-event", groupId: null })}>
              Event
            </Menu.Item>
            <Menu.Item className="menu-item" onSelect={() => guarded({ kind: "create-group" })}>
              Group
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
      <div className="events-search">
        <input
          ref={searchBox}
          className="input"
          placeholder="Search..."
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          value={searchQuery}
          onChange={(event) => setSearchQuery(event.target.value)}
        />
        {searchQuery ? (
          <button
            type="button"
            className="events-search-clear"
            aria-label="Clear search"
            onClick={() => {
              setSearchQuery("");
              searchBox.current?.focus();
            }}
          >
            <X size={14} />
          </button>
        ) : null}
      </div>
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="ghost" size="sm" aria-label="Menu">
            <Ellipsis size={16} />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="end" sideOffset={4}>
            <Menu.Item className="menu-item" onSelect={() => guarded({ kind: "queues" })}>
              Queues
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );

  if (events.length === 0 && groups.length === 0) {
    return (
      <div className="events-column">
        {header}
        <div className="events-empty">
          <p>No Events yet</p>
          <p className="muted small">Create the first app-global Event.</p>
          <Button onClick={() => guarded({ kind: "create-event", groupId: null })}>New Event</Button>
        </div>
      </div>
    );
  }

  const groupsListed = blocks.some((block) => block.group !== null);
  return (
    <div className="events-column">
      {header}
      <div className="events-list" role="list" aria-label="Events">
        {searching && matching.length === 0 ? <p className="muted small events-none">No Events found.</p> : null}
        {blocks.map((block) => {
          const folded = !searching && !!collapsed[block.key];
          const holdsSelected = block.events.some((event) => event.id === selectedEventId);
          return (
            <DropBlock
              key={block.key}
              groupId={block.group?.id ?? null}
              onDrop={(event) => move(event, block.group?.id ?? null)}
              events={events}
              separated={block.group === null && groupsListed}
            >
              <div className={`events-group-header${block.group && !block.group.enabled ? " faded" : ""}`}>
                <button
                  type="button"
                  className="events-chevron"
                  aria-label={folded ? "Expand" : "Collapse"}
                  onClick={() => toggleFold(block.key)}
                >
                  {folded ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
                </button>
                <Tooltip text={block.group?.name ?? "Ungrouped"}>
                  <button type="button" className="events-group-name ellipsis" onClick={() => toggleFold(block.key)}>
                    {block.group?.name ?? "Ungrouped"}
                  </button>
                </Tooltip>
                {folded && holdsSelected ? <span className="events-selected-dot" aria-label="Selected Event" /> : null}
                <span className="muted small">{block.events.length}</span>
                {block.group ? (
                  <>
                    <Switch
                      checked={block.group.enabled}
                      onChange={(enabled) => void setGroupEnabled(block.group!, enabled)}
                      label={`Toggle ${block.group.name}`}
                    />
                    <GroupMenu
                      onAdd={() => guarded({ kind: "create-event", groupId: block.group!.id })}
                      onRename={() => onDialog({ kind: "rename-group", group: block.group! })}
                      onDelete={() => onDialog({ kind: "delete-group", group: block.group! })}
                    />
                  </>
                ) : null}
              </div>
              {folded ? null : (
                <div className="events-rows">
                  {block.events.map((event) => (
                    <EventRow
                      key={event.id}
                      event={event}
                      selected={event.id === selectedEventId}
                      faded={!event.enabled || (block.group !== null && !block.group.enabled)}
                      busy={busy[event.id]}
                      onSelect={() => {
                        if (event.id !== selectedEventId) requestNavigation(() => selectEvent(event.id));
                      }}
                      onEnabled={(enabled) => void setEnabled(event, enabled)}
                      onEdit={() => onDialog({ kind: "edit-event", event })}
                      onDuplicate={() => duplicate(event)}
                      onDelete={() => onDialog({ kind: "delete-event", event })}
                    />
                  ))}
                  {block.group && block.events.length === 0 && !searching ? (
                    <button
                      type="button"
                      className="events-add-row"
                      onClick={() => guarded({ kind: "create-event", groupId: block.group!.id })}
                    >
                      Add Event
                    </button>
                  ) : null}
                </div>
              )}
            </DropBlock>
          );
        })}
      </div>
    </div>
  );
}

// Deleting asks first; the confirmed delete runs through the guard and then clears the selection.
export function useDeleteEvent(onBusy: (id: number, state: "deleting" | null) => void) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const fail = useBoundaryThrow();
  const selectEvent = useEventEditorStore((state) => state.selectEvent);
  const requestNavigation = useEventEditorStore((state) => state.requestNavigation);
  return (event: EventRecord, done: () => void) =>
    requestNavigation(() => {
      onBusy(event.id, "deleting");
      client
        .deleteEvent(event.id)
        .then(() => {
          afterDelete(queryClient, event.id);
          selectEvent(null);
          done();
        }, fail)
        .finally(() => onBusy(event.id, null));
    });
}

function DropBlock({
  groupId,
  onDrop,
  events,
  separated,
  children,
}: {
  groupId: number | null;
  onDrop(event: EventRecord): void;
  events: EventRecord[];
  separated: boolean;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [over, setOver] = useState(false);
  const latest = useRef({ onDrop, events });
  latest.current = { onDrop, events };
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return dropTargetForElements({
      element,
      getData: () => ({ groupId }),
      canDrop: ({ source }) => source.data.kind === DRAG_KIND,
      onDragEnter: () => setOver(true),
      onDragLeave: () => setOver(false),
      onDrop: ({ source }) => {
        setOver(false);
        const dragged = latest.current.events.find((event) => event.id === source.data.eventId);
        if (dragged) latest.current.onDrop(dragged);
      },
    });
  }, [groupId]);
  return (
    <>
      {separated ? <hr className="events-separator" /> : null}
      <div
        ref={ref}
        className={`events-block${over ? " drop-over" : ""}`}
        data-group={groupId ?? "ungrouped"}
        role="listitem"
      >
        {children}
      </div>
    </>
  );
}

function EventRow({
  event,
  selected,
  faded,
  busy,
  onSelect,
  onEnabled,
  onEdit,
  onDuplicate,
  onDelete,
}: {
  event: EventRecord;
  selected: boolean;
  faded: boolean;
  busy: "deleting" | "duplicating" | undefined;
  onSelect(): void;
  onEnabled(enabled: boolean): void;
  onEdit(): void;
  onDuplicate(): void;
  onDelete(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return draggable({ element, getInitialData: () => ({ kind: DRAG_KIND, eventId: event.id }) });
  }, [event.id]);
  return (
    <div ref={ref} className={`events-row${selected ? " selected" : ""}`} data-event-id={event.id}>
      <Tooltip text={event.name}>
        <button type="button" className={`events-row-name ellipsis${faded ? " faded" : ""}`} onClick={onSelect}>
          {event.name}
        </button>
      </Tooltip>
      <Switch checked={event.enabled} onChange={onEnabled} label={`Toggle ${event.name}`} />
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="ghost" size="sm" aria-label="Event actions" disabled={!!busy}>
            <Ellipsis size={16} />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="end" sideOffset={4}>
            <Menu.Label className="menu-label">Event actions</Menu.Label>
            <Menu.Item className="menu-item" onSelect={onEdit}>
              Edit
            </Menu.Item>
            <Menu.Item className="menu-item" disabled={busy === "duplicating"} onSelect={onDuplicate}>
              Duplicate
            </Menu.Item>
            <Menu.Separator className="menu-separator" />
            <Menu.Item className="menu-item destructive" disabled={busy === "deleting"} onSelect={onDelete}>
              Delete
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}

function GroupMenu({ onAdd, onRename, onDelete }: { onAdd(): void; onRename(): void; onDelete(): void }) {
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <Button variant="ghost" size="sm" aria-label="Group actions">
          <Ellipsis size={16} />
        </Button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align="end" sideOffset={4}>
          <Menu.Label className="menu-label">Group actions</Menu.Label>
          <Menu.Item className="menu-item" onSelect={onAdd}>
            Add Event
          </Menu.Item>
          <Menu.Item className="menu-item" onSelect={onRename}>
            Rename
          </Menu.Item>
          <Menu.Separator className="menu-separator" />
          <Menu.Item className="menu-item destructive" onSelect={onDelete}>
            Delete
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
