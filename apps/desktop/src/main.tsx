// The page's entry. It trades the launch token, opens the IPC socket and sends the first paint's
// reads while the application's own script is still loading, so none of them waits for another.
// Nothing here awaits at the top level: the application's script may import from this one.
import "@fontsource-variable/inter";

import "./styles.css";

import type { FirstAnswer } from "./app/boot";
import { CommandClient } from "./ipc/commandClient";
import { installWindowLayer, type WindowLayer } from "./window_layer/shim";

const application = import("./app/boot");

// What the board view, the first tab, reads before it can draw: the client state first, then the
// reads that depend on it, all at once. Each answer is kept with its cache key; a failed read is
// left out, so the view asks again itself and meets the failure there.
async function readBoardView(client: CommandClient): Promise<FirstAnswer[]> {
  const answers: FirstAnswer[] = [];
  const keep = (key: readonly unknown[], read: Promise<unknown>) =>
    read.then(
      (data) => void answers.push({ key, data }),
      () => undefined,
    );
  const independent = [keep(["profiles"], client.getProfiles()), keep(["clients"], client.getClients())];
  const state = await client.getClientState().catch(() => null);
  if (state === null || typeof state !== "object") {
    await Promise.all(independent);
    return answers;
  }
  answers.push({ key: ["client-state"], data: state });
  const { profileId, boardId } = state as { profileId?: unknown; boardId?: unknown };
  const dependent: Promise<void>[] = [];
  if (typeof profileId === "number") {
    dependent.push(
      keep(["boards", profileId], client.getBoards(profileId)),
      keep(["profile", "layout", profileId], client.getLayout(profileId)),
      keep(["profile", "style", profileId], client.getStyle(profileId)),
    );
  }
  if (typeof boardId === "number") dependent.push(keep(["board", boardId], client.getBoardState(boardId)));
  await Promise.all([...independent, ...dependent]);
  return answers;
}

function started(windowLayer: WindowLayer) {
  const client = new CommandClient(windowLayer);
  const firstReads = {
    plugins: client.getPlugins(),
    marketplaceUpdates: client.checkMarketplaceUpdates(),
    board: readBoardView(client),
  };
  // A failure is met by the view that reads the key, which asks again.
  for (const read of Object.values(firstReads)) read.catch(() => undefined);

  // The main window starts hidden; the page shows it once loaded.
  const show = () => setTimeout(() => void windowLayer.window.show().catch(() => undefined), 0);
  if (document.readyState === "complete") show();
  else window.addEventListener("load", show, { once: true });
  void windowLayer.app.getVersion().then((version) => {
    document.body.dataset.appVersion = version;
  });
  return application.then(({ boot }) => boot(windowLayer, client, firstReads));
}

// Views open their own menus; the browser's never appears.
document.addEventListener("contextmenu", (event) => event.preventDefault());
// Trade the launch token for the session cookie before anything talks to the core.
void installWindowLayer().then(started);
