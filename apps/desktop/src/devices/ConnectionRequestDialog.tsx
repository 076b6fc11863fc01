// Asks the user about each device that wants to connect for the first time.
import { useState } from "react";

import { useCommandClient } from "../app/environment";
import { useCoreEvent } from "../app/useCoreEvent";
import { Button, Dialog } from "../ui/controls";

export interface ConnectionRequest {
  uuid: string;
  name: string;
}

function readRequest(payload: unknown): ConnectionRequest | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { uuid, name } = payload as Record<string, unknown>;
  return typeof uuid === "string" && typeof name === "string" ? { uuid, name } : null;
}

// The distinct request ids of the shown request's device, the shown one first.
export function requestsOf(queue: readonly ConnectionRequest[], shown: ConnectionRequest): string[] {
  const ids = [shown.uuid];
  for (const request of queue) {
    if ((request.uuid === shown.uuid || request.name === shown.name) && !ids.includes(request.uuid)) ids.push(request.uuid);
  }
  return ids;
}

export function ConnectionRequestDialog() {
  const client = useCommandClient();
  const [queue, setQueue] = useState<ConnectionRequest[]>([]);
  useCoreEvent("client-connection-request", (payload) => {
    const request = readRequest(payload);
    if (request) setQueue((pending) => [...pending, request]);
  });
  const current = queue[0];
  if (!current) return null;
  const answer = (approved: boolean) => {
    // A device that asked twice is asked once. The core gives each request its own id and the
    // device is known here only by its name, so every waiting request of that name shares the
    // decision; a request the core already replaced answers nothing there.
    const same = requestsOf(queue, current);
    setQueue((pending) => pending.filter((request) => !same.includes(request.uuid)));
    for (const uuid of same) void client.respondToClientConnection(uuid, approved).catch(() => undefined);
  };
  return (
    <Dialog
      open
      onOpenChange={() => undefined}
      locked
      title="New device wants to connect"
      description={
        <p>
          <strong>{current.name}</strong> is trying to connect for the first time. Allow this device?
        </p>
      }
      footer={
        <>
          <Button variant="secondary" onClick={() => answer(false)}>
            Block
          </Button>
          <Button onClick={() => answer(true)}>Allow</Button>
        </>
      }
    />
  );
}
