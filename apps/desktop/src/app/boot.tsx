// Renders the application into "root" over a window layer the entry has already connected, with
// the first paint's reads already on their way.
import { QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import type { CommandClient, PackageUpdate, PluginInfo } from "../ipc/commandClient";
import type { WindowLayer } from "../window_layer/shim";
import { App } from "./App";
import type { FirstAnswer } from "./firstReads";
import { configureKeys, handOver } from "./queries";
import { queryKeys } from "./queryKeys";

// Sent by the entry before this script has loaded: what the tab view and the board view suspend on.
export interface FirstReads {
  plugins: Promise<PluginInfo[]>;
  marketplaceUpdates: Promise<PackageUpdate[]>;
  board: Promise<FirstAnswer[]>;
}

// The longest the shell waits for the plugin list, and the first panel for the board view's
// reads. Drawn before its reads are in, a panel shows nothing and then, once they are, reveals
// the view only after the renderer's pause for loading states (some 300 ms); waiting briefly
// for the answers avoids both.
const FIRST_READS_WAIT_MS = 400;

// Resolves with null once `waitMs` have passed, unless `read` settles first.
function within<T>(read: Promise<T>, waitMs: number): Promise<T | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), waitMs)));
  return Promise.race([read, timeout]).finally(() => clearTimeout(timer));
}

// Puts the plugin list into the cache as its first answer when it is in within `waitMs`; a list
// that is late is still the first fetch's answer. The tab bar waits for it.
export async function takePlugins(queryClient: QueryClient, reads: FirstReads, waitMs = FIRST_READS_WAIT_MS): Promise<void> {
  handOver(queryKeys.marketplaceUpdates, reads.marketplaceUpdates);
  const plugins = await within(reads.plugins.then((list) => ({ list }), () => ({ list: null })), waitMs);
  if (plugins === null) handOver(queryKeys.plugins, reads.plugins);
  else if (plugins.list) queryClient.setQueryData(queryKeys.plugins, plugins.list);
}

// The longest the first panel waits for the board view's reads once the tab bar is drawn. Longer
// than the shell's wait: the frame is on screen meanwhile, and a view that asked for them itself
// would only ask again what is already under way.
const BOARD_READS_WAIT_MS = 3000;

// Puts the board view's reads that are in within `waitMs` into the cache; the view asks for the
// others itself.
export async function takeBoardReads(queryClient: QueryClient, reads: FirstReads, waitMs = BOARD_READS_WAIT_MS): Promise<void> {
  const board = await within(reads.board.catch(() => null), waitMs);
  for (const answer of board ?? []) queryClient.setQueryData(answer.key, answer.data);
}

// Both at once, as the first render of the whole page waits for them.
export async function takeFirstReads(queryClient: QueryClient, reads: FirstReads, waitMs = FIRST_READS_WAIT_MS): Promise<void> {
  await Promise.all([takePlugins(queryClient, reads, waitMs), takeBoardReads(queryClient, reads, waitMs)]);
}

export async function boot(windowLayer: WindowLayer, client: CommandClient, reads: FirstReads): Promise<void> {
  const queryClient = new QueryClient();
  configureKeys(queryClient);
  // The shell is drawn once the plugin list is in; the board view once its own reads are, so
  // it shows whole at once.
  const firstPanel = takeBoardReads(queryClient, reads);
  await takePlugins(queryClient, reads);
  const environment = {
    client,
    updater: windowLayer.updater,
    openUrl: (url: string) => windowLayer.opener.openUrl(url),
    serverPort: () => windowLayer.app.getServerPort(),
    hostStatus: windowLayer.ipc,
  };
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App queryClient={queryClient} environment={environment} firstPanel={firstPanel} />
    </StrictMode>,
  );
}
