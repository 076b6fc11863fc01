// Shows the web client's address on each of the machine's network addresses, with a QR code.
import { CircleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { useCommandClient } from "../app/environment";
import { useServerPort } from "../app/queries";
import { Dialog, Select } from "../ui/controls";

export function clientAddress(address: string | undefined, port: number): string | undefined {
  return address ? `http://${address}:${port}/client` : undefined;
}

export function AddDeviceDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      className="add-device"
      closable
      title={<span className="centre-text">Scan with your device</span>}
      description={<p className="centre-text">Make sure your device in the same wifi network</p>}
    >
      {open ? <AddressPanel /> : null}
    </Dialog>
  );
}

function AddressPanel() {
  const client = useCommandClient();
  const port = useServerPort();
  const [addresses, setAddresses] = useState<string[]>([]);
  const [chosen, setChosen] = useState<string | undefined>();
  const [error, setError] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    let live = true;
    client
      .getServerAddresses()
      .then((list) => {
        if (!live) return;
        setAddresses(list);
        setChosen(list[0]);
        setError(null);
      })
      .catch((failure: unknown) => {
        if (!live) return;
        setAddresses([]);
        setChosen(undefined);
        setError(failure instanceof Error ? failure.message : String(failure));
      });
    return () => {
      live = false;
    };
  }, [client]);

  const link = clientAddress(chosen, port);
  useEffect(() => {
    const target = canvas.current;
    if (!link || !target) return;
    // The encoder is loaded with the first code drawn, not with the page; a draw for an address
    // that changed meanwhile is dropped.
    let live = true;
    import("qrcode")
      .then(({ default: QRCode }) => (live ? QRCode.toCanvas(target, link, { width: 300, scale: 8 }) : undefined))
      .catch((failure: unknown) => console.error("Failed to draw the QR code", failure));
    return () => {
      live = false;
    };
  }, [link]);

  if (error !== null) return <p className="destructive centre-text">{error}</p>;
  return (
    <div className="address-panel">
      <div className="inline">
        <CircleAlert size={16} />
        <span>Select network</span>
        <Select
          value={chosen}
          onChange={setChosen}
          choices={addresses.map((address) => ({ value: address, label: address }))}
          placeholder="Select an IP address"
          width="10rem"
          label="Select network"
        />
      </div>
      <div className="inline">
        <a className="btn btn-secondary" href={link} target="_blank" rel="noopener noreferrer">
          Open in browser
        </a>
        <input className="input grow" readOnly value={link ?? ""} aria-label="Client address" />
      </div>
      <canvas ref={canvas} width={300} height={300} className="qr" aria-label="QR code" />
    </div>
  );
}
