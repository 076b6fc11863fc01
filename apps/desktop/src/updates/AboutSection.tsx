// The About section of the Settings tab, with its Updates block.
import { useRef, useState } from "react";

import { usePageEnvironment } from "../app/environment";
import type { UpdateOffer } from "../window_layer/shim";
import { Button } from "../ui/controls";
import { INSTALL_UNAVAILABLE_TEXT, installOffer, messageOf } from "./install";

type Status =
  | "idle"
  | "checking"
  | "up-to-date"
  | "available"
  | "check-failed"
  | "unavailable"
  | "downloading"
  | "installing"
  | "installation-failed"
  | "restarting"
  | "restart-failed";

const busyStatuses: Status[] = ["checking", "downloading", "installing", "restarting"];

function statusLine(status: Status, offer: UpdateOffer | null): string {
  switch (status) {
    case "idle":
      return "Check whether a new version of Quorvane is available.";
    case "checking":
      return "Checking for updates...";
    case "up-to-date":
      return "Quorvane is up to date.";
    case "available":
      return `A new version is available: ${offer?.currentVersion} -> ${offer?.version}.`;
    case "check-failed":
      return "Unable to check for updates. Check your connection and try again.";
    case "unavailable":
      return "Update checks are available in the packaged desktop app.";
    case "downloading":
      return "Downloading update...";
    case "installing":
      return "Installing update...";
    case "installation-failed":
      return "Unable to install the update. Try again later.";
    case "restarting":
      return "Update installed. Restarting Quorvane...";
    case "restart-failed":
      return "Update installed. Restart Quorvane manually to finish the update.";
  }
}

export function AboutSection() {
  const { updater, client } = usePageEnvironment();
  const [status, setStatus] = useState<Status>("idle");
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The buttons are disabled while busy; this also turns away a call that slips through.
  const busy = useRef(false);
  const isBusy = busyStatuses.includes(status);

  const check = async () => {
    if (busy.current) return;
    busy.current = true;
    setOffer(null);
    setError(null);
    setStatus("checking");
    try {
      if (!updater) {
        setStatus("unavailable");
        return;
      }
      const found = await updater.check();
      setOffer(found);
      setStatus(found ? "available" : "up-to-date");
    } catch {
      setStatus("check-failed");
    } finally {
      busy.current = false;
    }
  };

  const install = async () => {
    if (busy.current || !updater || !offer) return;
    busy.current = true;
    setError(null);
    try {
      const outcome = await installOffer(updater, offer, () => client.restart(), setStatus);
      if (outcome.kind === "installation-failed") {
        setError(outcome.error);
        setStatus("installation-failed");
      } else if (outcome.kind === "relaunch-failed") setStatus("restart-failed");
      else setStatus("restarting");
    } catch (failure) {
      setError(messageOf(failure));
      setStatus("installation-failed");
    } finally {
      busy.current = false;
    }
  };

  const failed = status === "check-failed" || status === "installation-failed";
  const canInstall = updater?.installAvailable ?? false;
  return (
    <div className="about">
      <h2>Quorvane</h2>
      <p className="muted small">A customizable control surface for your PC.</p>
      <p>Version and license information coming soon.</p>
      <section className="settings-group">
        <h3>Updates</h3>
        <div aria-live="polite" className={failed ? "destructive" : "muted"}>
          <p className="status-line">{statusLine(status, offer)}</p>
          {status === "installation-failed" && error ? <p className="muted small">{error}</p> : null}
          {status === "available" && !canInstall ? <p className="muted small">{INSTALL_UNAVAILABLE_TEXT}</p> : null}
        </div>
        <div className="inline">
          <Button variant="secondary" disabled={isBusy} onClick={() => void check()}>
            {status === "checking" ? "Checking..." : "Check for updates"}
          </Button>
          {status === "available" && canInstall ? (
            <Button disabled={isBusy} onClick={() => void install()}>
              Install update
            </Button>
          ) : null}
          {status === "installation-failed" ? (
            <Button disabled={isBusy} onClick={() => void install()}>
              Try again
            </Button>
          ) : null}
        </div>
      </section>
    </div>
  );
}
