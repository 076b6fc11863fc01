import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter";

import "./styles.css";

import { installWindowLayer } from "./window_layer/shim";

// Trade the launch token for the session cookie before anything talks to the core.
const windowLayer = await installWindowLayer();
void windowLayer.window.show();
void windowLayer.app.getVersion().then((version) => {
  document.body.dataset.appVersion = version;
});

createRoot(document.getElementById("root")!).render(<StrictMode>{null}</StrictMode>);
