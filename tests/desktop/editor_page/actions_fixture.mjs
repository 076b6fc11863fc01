// A fixture plugin whose "Say" action has its own editor page speaking the action editor's window
// message protocol, and a tree of actions for the size runs.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export const PLUGIN = "fixture-act";

// The editor page: asks for its action's settings, shows the run variables it is offered and
// answers a save with the text box's content.
const SAY_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>Say editor</title>
<label>Text <input id="text" aria-label="Say text"></label>
<p id="loaded">waiting</p>
<ul id="variables"></ul>
<script>
const id = new URLSearchParams(location.search).get("id");
const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
const newId = () => Array.from(crypto.getRandomValues(new Uint8Array(21)), (b) => alphabet[b & 63]).join("");
const asked = newId();
window.addEventListener("message", (event) => {
  if (event.source !== window.parent) return;
  const message = event.data;
  if (!message || typeof message !== "object") return;
  if (message.type === "GET_ACTION_SETTINGS" && message.meta.isResponse && message.meta.requestId === asked) {
    const settings = message.payload.settings ? JSON.parse(message.payload.settings) : {};
    document.getElementById("text").value = settings.text ?? "";
    document.getElementById("loaded").textContent = "loaded " + (message.payload.settings ?? "null");
  } else if (message.type === "RUN_VARIABLES") {
    const list = document.getElementById("variables");
    list.replaceChildren(...message.payload.variables.map((v) => {
      const item = document.createElement("li");
      item.textContent = v.address + " " + v.type;
      return item;
    }));
  } else if (message.type === "SAVE_ACTION_SETTINGS" && message.meta.isRequest && message.payload.id === id) {
    const settings = JSON.stringify({ text: document.getElementById("text").value });
    window.parent.postMessage({ type: message.type, payload: { settings }, meta: { timestamp: Date.now(), requestId: message.meta.requestId, isResponse: true } }, "*");
  }
});
window.parent.postMessage({ type: "GET_ACTION_SETTINGS", payload: { id }, meta: { timestamp: Date.now(), requestId: asked, isRequest: true } }, "*");
</script>
`;

// Another page in the editor, posing as the editor page: it asks for the action's settings and
// forges a save reply, then tells the editor how many answers it heard.
const FORGED_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>forged</title>
<script>
const id = new URLSearchParams(location.search).get("id");
const heard = [];
addEventListener("message", (event) => heard.push(event.data));
parent.postMessage({ type: "GET_ACTION_SETTINGS", payload: { id }, meta: { timestamp: 1, requestId: "AAAAAAAAAAAAAAAAAAAAA", isRequest: true } }, "*");
parent.postMessage({ type: "SAVE_ACTION_SETTINGS", payload: { settings: "forged" }, meta: { timestamp: 1, requestId: "AAAAAAAAAAAAAAAAAAAAA", isResponse: true } }, "*");
setTimeout(() => parent.postMessage({ forgedDone: heard.length }, "*"), 500);
</script>
`;

export function writeFixturePlugin(pluginsFolder) {
  const folder = path.join(pluginsFolder, PLUGIN);
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "manifest.json"), JSON.stringify({
    name: PLUGIN, title: "Fixture Actions", version: "1.0.0", main: "index.js", description: "A test plugin",
    apiVersion: 1,
    actions: [{
      name: "Say", type: "say", context: "standalone", editor: "say.html",
      produces: [{ key: "spoken", name: "Spoken text", type: "string" }],
    }],
  }));
  writeFileSync(path.join(folder, "index.js"), "setInterval(() => {}, 1000);\n");
  writeFileSync(path.join(folder, "say.html"), SAY_PAGE);
  writeFileSync(path.join(folder, "forged.html"), FORGED_PAGE);
}

let counter = 0;
const uuid = () => {
  counter += 1;
  return `00000000-0000-4000-8000-${String(counter).padStart(12, "0")}`;
};

export function action(type, { group = "system", settings = null, children = {} } = {}) {
  return { id: null, uuid: uuid(), type, group, settings, enabled: true, children };
}

// `total` actions over `depth` levels: the deeper levels hold `perLevel` each, the top list the rest;
// the first action of each level but the last is a random action holding the next level.
export function nestedTree(total, depth, perLevel) {
  let below = [];
  for (let level = depth; level >= 1; level -= 1) {
    const count = level === 1 ? total - perLevel * (depth - 1) : perLevel;
    const list = [];
    for (let index = 0; index < count; index += 1) {
      if (index === 0 && level < depth) list.push(action("random-action", { children: { actions: below } }));
      else list.push(action("delay", { settings: JSON.stringify({ ms: index }) }));
    }
    below = list;
  }
  return below;
}

export function countActions(list) {
  return list.reduce((sum, entry) => sum + 1 + Object.values(entry.children ?? {}).reduce((s, l) => s + countActions(l), 0), 0);
}
