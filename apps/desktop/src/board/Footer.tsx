// The board view's footer: whose view is being edited, and adding a device.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Ellipsis } from "lucide-react";
import { Suspense, useState } from "react";

import { useCommandClient } from "../app/environment";
import { AddDeviceDialog } from "../devices/AddDeviceDialog";
import { Button, Name } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { queryKeys } from "../app/queryKeys";
import { ConfirmDialog, NameDialog } from "./dialogs";
import { MenuButton, MenuEntry, OnlineDot } from "./menus";
import { useClients, useClientState } from "./queries";
import { useRaise } from "./useRaise";

export function Footer() {
  useRenderLog("Footer");
  const [adding, setAdding] = useState(false);
  return (
    <footer className="bv-footer">
      <DeviceSelector />
      <Button variant="secondary" onClick={() => setAdding(true)}>
        Add new device
      </Button>
      <Suspense fallback={null}>
        <AddDeviceDialog open={adding} onOpenChange={setAdding} />
      </Suspense>
    </footer>
  );
}

function DeviceSelector() {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const raise = useRaise();
  const clients = useClients();
  const state = useClientState();
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  if (clients.length === 0) return <span />;
  const current = clients.find((entry) => entry.id === state.clientId);

  const choose = (id: number) =>
    void client
      .setCurrentClientId(Number(id))
      .then(() => queryClient.invalidateQueries({ queryKey: queryKeys.clientState }))
      .catch(() => undefined);

  const rename = (name: string) => {
    setEditing(false);
    if (!current) return;
    void client
      .updateClient({ name, id: current.id })
      .then(() => queryClient.invalidateQueries({ queryKey: queryKeys.clients }))
      .catch(raise);
  };

  const remove = async () => {
    setDeleting(false);
    if (state.clientId === null) return;
    try {
      await client.deleteClient(state.clientId);
      await queryClient.invalidateQueries({ queryKey: queryKeys.clients });
      await queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
    } catch (error) {
      raise(error);
    }
  };

  return (
    <div className="bv-group">
      <MenuButton
        label="Device"
        title="Devices"
        trigger={
          <>
            {current ? (
              <>
                <OnlineDot online={current.online} />
                <Name>{current.name ?? current.uuid}</Name>
              </>
            ) : null}
            <ChevronDown size={14} />
          </>
        }
      >
        {clients.map((entry) => (
          <MenuEntry key={entry.id} checked={entry.id === state.clientId} onSelect={() => choose(entry.id)}>
            <OnlineDot online={entry.online} />
            <Name>{entry.name ?? entry.uuid}</Name>
          </MenuEntry>
        ))}
      </MenuButton>
      <MenuButton label="Client actions" title="Client actions" trigger={<Ellipsis size={16} />}>
        <MenuEntry onSelect={() => setEditing(true)}>Edit Device</MenuEntry>
        <MenuEntry onSelect={() => setDeleting(true)}>Delete Device</MenuEntry>
      </MenuButton>
      <NameDialog
        open={editing}
        onOpenChange={setEditing}
        title="Edit Client"
        description="Edit Client"
        label="Client name"
        initial={current?.name ?? ""}
        onSave={rename}
      />
      <ConfirmDialog
        open={deleting}
        onOpenChange={setDeleting}
        title="Are you absolutely sure?"
        text="This action cannot be undone. This will permanently delete current client and all related data."
        onConfirm={() => void remove()}
      />
    </div>
  );
}
