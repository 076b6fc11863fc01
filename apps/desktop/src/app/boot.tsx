// Renders the application into "root" over a window layer the entry has already connected, with
// the first paint's reads already on their way.
import { QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import type { CommandClient, PackageUpdate, PluginInfo } from "../ipc/commandClient";
import type { WindowLayer } from "../window_layer/shim";
import { App } from "./App";
import { configureKeys, handOver, keys } from "./queries";

// Sent by the entry before this script has loaded: what the tab view suspends on.
export interface FirstReads {
  plugins: Promise<PluginInfo[]>;
  marketplaceUpdates: Promise<PackageUpdate[]>;
}

export function boot(windowLayer: WindowLayer, client: CommandClient, reads: FirstReads): void {
  const queryClient = new QueryClient();
  configureKeys(queryClient);
  handOver(keys.plugins, reads.plugins);
  handOver(keys.marketplaceUpdates, reads.marketplaceUpdates);
  const environment = {
    client,
    updater: windowLayer.updater,
    openUrl: (url: string) => windowLayer.opener.openUrl(url),
    serverPort: () => windowLayer.app.getServerPort(),
    hostStatus: windowLayer.ipc,
  };
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App queryClient={queryClient} environment={environment} />
    </StrictMode>,
  );
}
