// Renders the application into "root" over a window layer the entry has already connected, with
// the first paint's reads already on their way.
import { QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import type { CommandClient, PackageUpdate, PluginInfo } from "../ipc/commandClient";
import type { WindowLayer } from "../window_layer/shim";
import { App } from "./App";
import type { FirstAnswer } from "./firstReads";
import { configureKeys, handOver, keys } from "./queries";

// Sent by the entry before this script has loaded: what the tab view and the board view suspend on.
export interface FirstReads {
  plugins: Promise<PluginInfo[]>;
  marketplaceUpdates: Promise<PackageUpdate[]>;
  board: Promise<FirstAnswer[]>;
}

// The longest the first render waits for the first reads. A page that renders before its reads
// are in shows nothing and then, once they are, reveals the views only after the renderer's
// pause for loading states (some 300 ms); waiting briefly for the answers avoids both.
const FIRST_READS_WAIT_MS = 400;

// Puts the first reads that are in within `waitMs` into the cache as its first answers; the views
// ask for the others themselves. A plugin list that is late is still the first fetch's answer.
export async function takeFirstReads(queryClient: QueryClient, reads: FirstReads, waitMs = FIRST_READS_WAIT_MS): Promise<void> {
  handOver(keys.marketplaceUpdates, reads.marketplaceUpdates);
  let waited = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      waited = true;
      resolve(null);
    }, waitMs);
  });
  const [plugins, board] = await Promise.all([
    Promise.race([reads.plugins.then((list) => ({ list }), () => null), timeout]),
    Promise.race([reads.board.catch(() => null), timeout]),
  ]);
  clearTimeout(timer);
  if (plugins) queryClient.setQueryData(keys.plugins, plugins.list);
  else if (waited) handOver(keys.plugins, reads.plugins);
  for (const answer of board ?? []) queryClient.setQueryData(answer.key, answer.data);
}

export async function boot(windowLayer: WindowLayer, client: CommandClient, reads: FirstReads): Promise<void> {
  const queryClient = new QueryClient();
  configureKeys(queryClient);
  await takeFirstReads(queryClient, reads);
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
