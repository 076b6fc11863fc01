// Checks for an update once per page load and offers it in a dialog.
import { useEffect, useRef, useState } from "react";

import { usePageEnvironment } from "../app/environment";
import type { UpdateOffer } from "../window_layer/shim";
import { Button, Dialog } from "../ui/controls";
import { INSTALL_UNAVAILABLE_TEXT, installOffer } from "./install";

type Status = "idle" | "downloading" | "installing" | "installation-failed" | "restart-required";

export function StartupUpdateDialog() {
  const { updater, client } = usePageEnvironment();
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [status, setStatus] = useState<Status>("idle");
  const [error, setError] = useState<string | null>(null);
  const checked = useRef(false);

  useEffect(() => {
    if (!updater || checked.current) return;
    checked.current = true;
    (async () => {
      let found: UpdateOffer | null;
      try {
        found = await updater.check();
      } catch (failure) {
        console.warn("Startup update check failed", failure);
        return;
      }
      if (!found) return;
      try {
        await client.revealMainWindow();
      } catch {
        return;
      }
      setOffer(found);
    })();
  }, [updater, client]);

  if (!offer || !updater) return null;
  const busy = status === "downloading" || status === "installing";
  const close = () => {
    if (!busy) setOffer(null);
  };
  const run = async () => {
    if (busy) return;
    setError(null);
    const outcome = await installOffer(updater, offer, () => client.restart(), setStatus);
    if (outcome.kind === "installation-failed") {
      setStatus("installation-failed");
      setError(outcome.error);
    } else if (outcome.kind === "relaunch-failed") {
      setStatus("restart-required");
    }
  };
  let text;
  if (status === "idle")
    text = (
      <>
        <p>{`A new version of Quorvane is available. ${offer.currentVersion} -> ${offer.version}`}</p>
        {!updater.installAvailable ? <p className="muted small">{INSTALL_UNAVAILABLE_TEXT}</p> : null}
      </>
    );
  else if (status === "downloading") text = <p>Downloading update...</p>;
  else if (status === "installing") text = <p>Installing update...</p>;
  else if (status === "installation-failed")
    text = (
      <>
        <p>Unable to install the update. Try again or install it later.</p>
        {error ? <p className="muted small">{error}</p> : null}
      </>
    );
  else text = <p>The update was installed. Restart Quorvane manually to use it.</p>;
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && close()}
      locked={busy}
      title="Update available"
      description={text}
      footer={
        status === "restart-required" ? (
          <Button onClick={() => setOffer(null)}>Close</Button>
        ) : (
          <>
            <Button variant="secondary" disabled={busy} onClick={close}>
              Later
            </Button>
            {status === "idle" && updater.installAvailable ? <Button onClick={() => void run()}>Update now</Button> : null}
            {status === "installation-failed" ? <Button onClick={() => void run()}>Try again</Button> : null}
          </>
        )
      }
    />
  );
}
