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
    // Only the entries of this request id leave the queue. Every other request is answered on its
    // own, also one of the same name: the web client names itself after its browser, so two
    // devices often share a name.
    const uuid = current.uuid;
    setQueue((pending) => pending.filter((request) => request.uuid !== uuid));
    void client.respondToClientConnection(uuid, approved).catch(() => undefined);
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
