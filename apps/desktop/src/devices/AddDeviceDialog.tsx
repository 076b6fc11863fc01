// Shows the web client's address on each of the machine's network addresses, with a QR code.
import { CircleAlert } from "lucide-react";
import QRCode from "qrcode";
import { useEffect, useRef, useState } from "react";

import { useCommandClient } from "../app/environment";
import { serverPort, useSettings } from "../app/queries";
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
  const settings = useSettings();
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

  const link = clientAddress(chosen, serverPort(settings));
  useEffect(() => {
    if (!link || !canvas.current) return;
    QRCode.toCanvas(canvas.current, link, { width: 300, scale: 8 }).catch((failure: unknown) =>
      console.error("Failed to draw the QR code", failure),
    );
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
