// Editor flows that need the plugin, grant and client-approval commands: an AskFirst connection
// request answered from the dialog, and a fixture plugin's navigation tab with its editor grant.
// A flow whose commands this build does not answer yet is skipped; with none left, exits 77.
// Usage: node --experimental-websocket device_plugin_flows.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { App, equal, expect, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });
const NEEDS = {
  askFirst: ["respond_to_client_connection", "get_clients"],
  pluginTab: ["get_plugins", "issue_editor_grant", "revoke_editor_grant"],
};

// Port 0: the LAN server takes a port the system picks, which the settings never name; every
// address the page builds must carry the port it really got.
const app = new App(exe, { port: 0, policy: "AskFirst" });
// A plugin with an editor page in the navigation; its process only stays alive.
const fixture = path.join(app.data, "quorvane", "plugins", "fixture-nav");
mkdirSync(fixture, { recursive: true });
writeFileSync(path.join(fixture, "manifest.json"), JSON.stringify({
  name: "fixture-nav", title: "Fixture Nav", version: "1.0.0", main: "index.js", description: "A test plugin",
  actions: [], editor: "editor.html", editorPlacement: "navigation", apiVersion: 1,
}));
writeFileSync(path.join(fixture, "index.js"), "setInterval(() => {}, 1000);\n");
writeFileSync(path.join(fixture, "editor.html"), "<!doctype html><title>fixture</title><p>fixture editor</p>\n");
await app.start();

const browser = await openBrowser(chromium);
const page = await browser.context.newPage();
// The tab bar waits for the plugin list; where this build lacks it, the recorder answers an empty one.
const ipc = await recordIpc(page, { standIn: true });
await page.goto(app.address);
// The page's layer may still be starting when the load event has come on a busy machine.
await page.waitForFunction(() => window.__QUORVANE__ !== undefined);
const port = await page.evaluate(() => window.__QUORVANE__.app.getServerPort());
expect(Number.isInteger(port) && port > 0, `the bound port: ${port}`);
// Ask the host which of the commands these flows need it answers.
const missing = new Set();
for (const cmd of new Set(Object.values(NEEDS).flat())) {
  const answer = await page.evaluate((name) => window.__QUORVANE__.invoke(name, {}).then(() => null, (error) => String(error)), cmd);
  if ((answer && /not found/.test(answer)) || ipc.stoodIn.has(cmd)) missing.add(cmd);
}
// The probes are not the page's calls.
ipc.calls.length = 0;
const runnable = (flow) => NEEDS[flow].every((cmd) => !missing.has(cmd));
if (missing.size > 0) console.log(`note: this build does not answer ${[...missing].join(", ")}`);
if (!Object.keys(NEEDS).some(runnable)) {
  console.log("skipped: no flow can run on this build");
  await browser.close();
  await app.stop();
  process.exit(77);
}

function device(name, uuid) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/client`);
  const state = { messages: [], closed: false };
  socket.onmessage = (message) => state.messages.push(String(message.data));
  socket.onclose = () => (state.closed = true);
  socket.onopen = () =>
    socket.send(JSON.stringify({ type: "event", event: { event: "clientRegister", payload: { name, clientUuid: uuid } } }));
  state.socket = socket;
  return state;
}

const flows = [
  ["askFirst", "an AskFirst request is answered allow and deny from the dialog", async () => {
    await page.getByRole("tab", { name: "Settings" }).waitFor({ timeout: 20000 });
    const allowed = device("Kitchen tablet", "11111111-1111-4111-8111-111111111111");
    await page.getByText("New device wants to connect").waitFor({ timeout: 10000 });
    await page.getByText("Kitchen tablet is trying to connect for the first time. Allow this device?").waitFor();
    await page.screenshot({ path: path.join(artifacts, "connection-request.png") });
    await page.getByRole("button", { name: "Allow" }).click();
    await waitFor(() => allowed.messages.length > 0, "the allowed device hears from the server");
    expect(!allowed.closed, "the allowed device was dropped");
    const blocked = device("Stranger", "22222222-2222-4222-8222-222222222222");
    await page.getByText("Stranger is trying to connect").waitFor({ timeout: 10000 });
    await page.getByRole("button", { name: "Block" }).click();
    await waitFor(() => blocked.closed, "the blocked device is refused");
    // Each answer names its request by the uuid the core announced it with.
    const announced = (name) =>
      ipc.events.find((event) => event.event === "client-connection-request" && event.payload.name === name).payload.uuid;
    equal(ipc.named("respond_to_client_connection").map((call) => call.args), [
      { uuid: announced("Kitchen tablet"), approved: true },
      { uuid: announced("Stranger"), approved: false },
    ], "the answers");
    const clients = await page.evaluate(() => window.__QUORVANE__.invoke("get_clients", {}));
    const names = (clients.data ?? []).map((client) => client.name);
    expect(names.includes("Kitchen tablet") && !names.includes("Stranger"), `clients: ${names}`);
    allowed.socket.close();
  }],

  ["askFirst", "two devices of one name get a dialog each, and Allow on the first admits only the first", async () => {
    const answered = ipc.named("respond_to_client_connection").length;
    const name = "Browser on Linux x86_64";
    const requests = () => ipc.events.filter((event) => event.event === "client-connection-request" && event.payload.name === name);
    const first = device(name);
    await waitFor(() => requests().length === 1, "the first device's request");
    const second = device(name);
    await waitFor(() => requests().length === 2, "the second device's request");
    const ids = requests().map((event) => event.payload.uuid);
    expect(ids[0] !== ids[1], `the core gave the requests one id: ${ids}`);
    await page.getByText(`${name} is trying to connect`).waitFor({ timeout: 10000 });
    await page.getByRole("button", { name: "Allow" }).click();
    await waitFor(() => first.messages.some((text) => text.includes("clientState")), "the first device's state");
    // The second device still waits, and its own dialog is up.
    await page.getByText(`${name} is trying to connect`).waitFor({ timeout: 10000 });
    await sleep(300);
    expect(!second.messages.some((text) => text.includes("clientState")), "the second device was admitted unseen");
    expect(!second.closed, "the second device was dropped before its answer");
    equal(
      ipc.named("respond_to_client_connection").slice(answered).map((call) => call.args),
      [{ uuid: ids[0], approved: true }],
      "the one answer",
    );
    await page.getByRole("button", { name: "Block" }).click();
    await page.getByText("New device wants to connect").waitFor({ state: "detached" });
    await waitFor(() => second.closed, "the blocked device is refused");
    equal(
      ipc.named("respond_to_client_connection").slice(answered).map((call) => call.args),
      [{ uuid: ids[0], approved: true }, { uuid: ids[1], approved: false }],
      "an answer for each request",
    );
    first.socket.close();
  }],

  ["pluginTab", "a navigation plugin's tab loads its frame with a grant, revoked on leave", async () => {
    const pluginTab = page.getByRole("tab", { name: "Fixture Nav" });
    await pluginTab.waitFor({ timeout: 10000 });
    await pluginTab.click();
    const frame = page.locator('iframe[title="Fixture Nav settings"]');
    await frame.waitFor({ timeout: 10000 });
    const src = new URL(await frame.getAttribute("src"));
    equal(src.origin, `http://127.0.0.1:${port}`, "the frame's server, at the bound port");
    expect(src.pathname.startsWith("/plugin/"), `frame path ${src.pathname}`);
    expect(/^#[0-9a-f]{64}$/.test(src.hash) && !src.search.includes(src.hash.slice(1)), `frame address ${src}`);
    equal(await frame.getAttribute("sandbox"), "allow-scripts", "the sandbox");
    await page.screenshot({ path: path.join(artifacts, "tab-plugin.png") });
    const issued = ipc.answerOf("issue_editor_grant").filter((frame) => frame.ok && frame.result.success).map((frame) => frame.result.data.sessionId);
    await page.getByRole("tab", { name: "Events" }).click();
    await waitFor(() => ipc.named("revoke_editor_grant").length >= issued.length, "the revocations");
    await sleep(200);
    equal(ipc.named("revoke_editor_grant").map((call) => call.args.sessionId).sort(), [...issued].sort(), "revoked grants");
  }],
];
for (const [flow, name] of flows) if (!runnable(flow)) console.log(`skip ${name}`);
const failed = await run(flows.filter(([flow]) => runnable(flow)).map(([, name, body]) => [name, body]));

await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
