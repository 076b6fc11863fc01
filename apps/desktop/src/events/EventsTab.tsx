// The events tab: the grouped event list with its dialogs, and the editor of the selected event.
import { useState } from "react";

import { Confirm, EventDialog, GroupDialog, QueuesDialog } from "./dialogs";
import { EventEditor } from "./EventEditor";
import { EventList, useDeleteEvent, type ListDialog } from "./EventList";
import { useEventGroups, useEvents, useQueues } from "./queries";
import { useBoundaryThrow } from "./boundary";
import { useCommandClient } from "../app/environment";
import { useServerPortAhead } from "../app/queries";
import { queryKeys } from "../app/queryKeys";
import { useQueryClient } from "@tanstack/react-query";
import { refresh } from "./queries";
import "./events.css";

type Busy = Record<number, "deleting" | "duplicating">;

export function EventsTab() {
  const events = useEvents();
  const groups = useEventGroups();
  const queues = useQueues();
  // The action editor of a selected event needs the server's address; asked for now, opening an
  // event does not wait for it.
  useServerPortAhead();
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const fail = useBoundaryThrow();
  const [dialog, setDialog] = useState<ListDialog | null>(null);
  const [busy, setBusy] = useState<Busy>({});
  const [deletingGroup, setDeletingGroup] = useState(false);
  const onBusy = (id: number, state: "deleting" | "duplicating" | null) =>
    setBusy((current) => {
      const next = { ...current };
      if (state) next[id] = state;
      else delete next[id];
      return next;
    });
  const deleteEvent = useDeleteEvent(onBusy);
  const close = () => setDialog(null);
  const groupList = groups.data ?? [];
  const queueList = queues.data ?? [];

  return (
    <div className="events-tab">
      <EventList events={events} groups={groupList} onDialog={setDialog} busy={busy} onBusy={onBusy} />
      <EventEditor />
      {dialog?.kind === "create-event" || dialog?.kind === "edit-event" ? (
        <EventDialog
          mode={dialog.kind === "create-event" ? "create" : "edit"}
          event={dialog.kind === "edit-event" ? dialog.event : undefined}
          initialGroupId={dialog.kind === "create-event" ? dialog.groupId : null}
          groups={groupList}
          groupsLoaded={groups.isSuccess}
          queues={queueList}
          onClose={close}
        />
      ) : null}
      {dialog?.kind === "create-group" ? <GroupDialog onClose={close} /> : null}
      {dialog?.kind === "rename-group" ? <GroupDialog group={dialog.group} onClose={close} /> : null}
      {dialog?.kind === "queues" ? <QueuesDialog onClose={close} /> : null}
      <Confirm
        open={dialog?.kind === "delete-event"}
        title="Delete Event?"
        text={
          dialog?.kind === "delete-event"
            ? `This will permanently delete "${dialog.event.name}". This action cannot be reverted.`
            : ""
        }
        action="Delete"
        busy={dialog?.kind === "delete-event" && busy[dialog.event.id] === "deleting"}
        onCancel={close}
        onConfirm={() => dialog?.kind === "delete-event" && deleteEvent(dialog.event, close)}
      />
      <Confirm
        open={dialog?.kind === "delete-group"}
        title="Delete Group?"
        text="Events in this group will be moved to Ungrouped. This action cannot be undone."
        action="Delete"
        busy={deletingGroup}
        onCancel={close}
        onConfirm={() => {
          if (dialog?.kind !== "delete-group") return;
          setDeletingGroup(true);
          client
            .deleteEventGroup(dialog.group.id)
            .then(() => {
              refresh(queryClient, queryKeys.eventGroups, queryKeys.events);
              close();
            }, fail)
            .finally(() => setDeletingGroup(false));
        }}
      />
    </div>
  );
}
