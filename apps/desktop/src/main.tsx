import { QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter";

import "./styles.css";

import { App } from "./app/App";
import { configureKeys } from "./app/queries";
import { CommandClient } from "./ipc/commandClient";
import { installWindowLayer } from "./window_layer/shim";

// Trade the launch token for the session cookie before anything talks to the core.
const windowLayer = await installWindowLayer();

// The main window starts hidden; the page shows it once loaded.
const show = () => setTimeout(() => void windowLayer.window.show().catch(() => undefined), 0);
if (document.readyState === "complete") show();
else window.addEventListener("load", show, { once: true });
// Views open their own menus; the browser's never appears.
document.addEventListener("contextmenu", (event) => event.preventDefault());
void windowLayer.app.getVersion().then((version) => {
  document.body.dataset.appVersion = version;
});

const queryClient = new QueryClient();
configureKeys(queryClient);
const environment = {
  client: new CommandClient(windowLayer),
  updater: windowLayer.updater,
  openUrl: (url: string) => windowLayer.opener.openUrl(url),
};

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App queryClient={queryClient} environment={environment} />
  </StrictMode>,
);
