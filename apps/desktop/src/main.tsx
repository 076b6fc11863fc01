// The page's entry. It trades the launch token, opens the IPC socket and sends the first paint's
// reads while the application's own script is still loading, so none of them waits for another.
// Nothing here awaits at the top level: the application's script may import from this one.
import "@fontsource-variable/inter";

import "./styles.css";

import { readBoardView } from "./app/firstReads";
import { CommandClient } from "./ipc/commandClient";
import { drawShellFrame } from "./app/shellFrame";
import { showOpenFromApplication } from "./app/whereabouts";
import { installWindowLayer, type WindowLayer } from "./window_layer/shim";

const application = import("./app/boot");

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

// Drawn at once: the tab bar and an empty toolbar stand in the window while the application's
// script loads and its first reads are answered.
drawShellFrame(document.getElementById("root")!);

// Views open their own menus; the browser's never appears.
document.addEventListener("contextmenu", (event) => event.preventDefault());
// Trade the launch token for the session cookie before anything talks to the core. Without a
// session nothing would answer: the page says how to open the editor instead.
void installWindowLayer().then((windowLayer) => {
  if (windowLayer) return started(windowLayer);
  showOpenFromApplication(document.getElementById("root")!);
});
