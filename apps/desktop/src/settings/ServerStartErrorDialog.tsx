// Tells the user at start that the core could not start its server, and leads to the settings.
import { useEffect, useState } from "react";

import { useCommandClient } from "../app/environment";
import { useNavigation } from "../app/navigation";
import { Button, Dialog } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { useSettingsSection } from "./sectionStore";

export function ServerStartErrorDialog() {
  useRenderLog("ServerStartErrorDialog");
  const client = useCommandClient();
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    client
      .getServerStartError()
      .then((text) => {
        if (live && typeof text === "string") {
          setError(text);
          setOpen(true);
        }
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [client]);
  if (error === null) return null;
  const openSettings = () => {
    setOpen(false);
    useSettingsSection.getState().select({ kind: "general" });
    useNavigation.getState().navigate("settings");
  };
  return (
    <Dialog
      open={open}
      onOpenChange={setOpen}
      title="Server failed to start"
      description={`${error}. Change the port in Settings and restart the app.`}
      footer={
        <>
          <Button variant="secondary" onClick={() => setOpen(false)}>
            Close
          </Button>
          <Button onClick={openSettings}>Open Settings</Button>
        </>
      }
    />
  );
}
