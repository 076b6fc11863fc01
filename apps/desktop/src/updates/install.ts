// Installing an update offer, shared by the start-up dialog and the About section.
import type { UpdateOffer, Updater } from "../window_layer/shim";

export type InstallOutcome =
  | { kind: "installation-failed"; error: string }
  | { kind: "relaunch-failed"; error: string }
  | { kind: "restarting" };

export const INSTALL_UNAVAILABLE_TEXT =
  "Installing updates is not available on this platform. Install the new version yourself.";

export async function installOffer(
  updater: Updater,
  offer: UpdateOffer,
  restart: () => Promise<unknown>,
  setStatus: (status: "downloading" | "installing") => void,
): Promise<InstallOutcome> {
  setStatus("downloading");
  try {
    await updater.downloadAndInstall(offer, (event) => {
      if (event.event === "Finished") setStatus("installing");
    });
  } catch (error) {
    console.error("Update installation failed", error);
    return { kind: "installation-failed", error: messageOf(error) };
  }
  try {
    await restart();
  } catch (error) {
    console.error("Update relaunch failed", error);
    return { kind: "relaunch-failed", error: messageOf(error) };
  }
  return { kind: "restarting" };
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
