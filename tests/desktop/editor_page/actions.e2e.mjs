// The action list editor in the real page through its two hosts. The item editor: a nested list
// built by dragging from the palette, reordered, one action disabled, saved with the exact
// arguments, and a press on a web client runs it. The event editor: a fixture plugin's action
// editor page round-trips its settings through the window message bridge while a forged frame is
// ignored, and a large nested list opens and is reordered by drag and drop (times printed, never
// asserted). A case whose host this page lacks is skipped; with neither host, exits 77.
// Usage: node --experimental-websocket actions.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import path from "node:path";

import { randomUUID } from "node:crypto";

import { action, countActions, nestedTree, PLUGIN, writeFixturePlugin } from "./actions_fixture.mjs";
import { App, equal, expect, freePort, invoke, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const port = await freePort();
const app = new App(exe, { port });
writeFixturePlugin(path.join(app.data, "quorvane", "plugins"));
await app.start();

const browser = await openBrowser(chromium);
const page = await browser.context.newPage();
const consoleLines = [];
page.on("console", (message) => consoleLines.push(message.text()));
const ipc = await recordIpc(page);
await page.goto(app.address);
await page.getByRole("tab", { name: "Settings" }).waitFor({ timeout: 20000 });

const call = (cmd, args) => invoke(page, cmd, args);
async function createEvent(name, actions) {
  const created = await call("create_event", { name, eventGroupId: null, queueId: null });
  expect(created.success, `create_event: ${created.error}`);
  const saved = await call("set_event_actions", { event: { id: created.data.id, settings: null, actions, subscriptions: [] } });
  expect(saved.success, `set_event_actions: ${saved.error}`);
  return saved.data;
}

const first = action("say", { group: PLUGIN, settings: JSON.stringify({ text: "first" }) });
const say = action("say", { group: PLUGIN, settings: JSON.stringify({ text: "old" }) });
const bridgeEvent = await createEvent("Bridge event", [first, say]);
const tree = nestedTree(200, 5, 10);
equal(countActions(tree), 200, "the size run's action count");
await createEvent("Large event", tree);

const cards = page.locator('[data-testid="action-card"]');
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const itemHost = await cell(0, 0).waitFor({ timeout: 10000 }).then(() => true, () => false);

const itemCases = [
  ["the item editor builds a nested list by drag and drop, saves it exactly, and a press runs it", async () => {
    const boardId = (await call("get_client_state", {})).data.boardId;
    const states = ["Off", "On"].map((title) => ({
      id: null, uuid: randomUUID(), name: "State",
      title: { font: "Arial", value: title, align: "bottom", color: "#ffffff", size: 4 },
      icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null }, color: null,
    }));
    const triggers = ["press", "release", "hold", "repeat"].map((type) => ({ id: null, type, actions: [] }));
    const stored = await call("set_item", { item: { id: null, boardId, row: 0, col: 0, states, triggers, events: [] } });
    expect(stored.success, `set_item: ${stored.error}`);
    await cell(0, 0).getByText("Off").waitFor({ timeout: 10000 });
    await cell(0, 0).click();
    const editor = page.getByRole("dialog", { name: "Edit button" });
    await editor.waitFor({ timeout: 10000 });
    const entry = (type) => editor.locator(`[data-testid="palette-entry"][data-group="system"][data-type="${type}"]`);
    const box = editor.getByText("Drag the action here");
    await box.waitFor({ timeout: 10000 });

    // Into the empty list, then after the first card, then onto the drop area's end.
    await entry("delay").dragTo(box);
    await waitFor(async () => (await cards.count()) === 1, "the delay card");
    await entry("next-state").dragTo(cards.nth(0), { targetPosition: { x: 40, y: (await cards.nth(0).boundingBox()).height - 4 } });
    await waitFor(async () => (await cards.count()) === 2, "the next-state card");
    await entry("random-action").dragTo(editor.getByTestId("action-drop-area"));
    await waitFor(async () => (await cards.count()) === 3, "the random action card");
    // Into the random action's child list, and back.
    await cards.nth(2).getByRole("button", { name: "Actions [0]" }).click();
    await editor.getByText("Drag the action here").waitFor();
    await entry("next-state").dragTo(editor.getByText("Drag the action here"));
    await waitFor(async () => (await cards.count()) === 1, "the nested card");
    await editor.getByRole("button", { name: "Back", exact: true }).click();
    await cards.nth(2).getByRole("button", { name: "Actions [1]" }).waitFor();

    // Reorder: the next-state card onto the delay card's top edge; disable the random action.
    await cards.nth(1).dragTo(cards.nth(0), { targetPosition: { x: 40, y: 4 } });
    await waitFor(async () => (await cards.nth(0).textContent()).includes("Next State"), "next-state first");
    await editor.getByLabel("Delay in milliseconds").fill("50");
    await editor.getByRole("switch", { name: /^Disable Random action/ }).click();
    await page.screenshot({ path: path.join(artifacts, "item-editor-actions.png") });
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await editor.waitFor({ state: "detached", timeout: 10000 });

    const saved = ipc.named("set_item").at(-1).args.item.triggers.find((trigger) => trigger.type === "press").actions;
    const shape = (list) => list.map((a) => ({ type: a.type, group: a.group, settings: a.settings, enabled: a.enabled, id: a.id,
      children: Object.fromEntries(Object.entries(a.children).map(([role, inner]) => [role, shape(inner)])) }));
    equal(shape(saved), [
      { type: "next-state", group: "system", settings: null, enabled: true, id: null, children: {} },
      { type: "delay", group: "system", settings: '{"ms":50}', enabled: true, id: null, children: {} },
      { type: "random-action", group: "system", settings: null, enabled: false, id: null,
        children: { actions: [{ type: "next-state", group: "system", settings: null, enabled: true, id: null, children: {} }] } },
    ], "the saved press actions");
    for (const a of saved) expect(/^[0-9a-f-]{36}$/.test(a.uuid) && Object.keys(a).length === 7, `saved action ${JSON.stringify(a)}`);

    // A press runs it: one state step only, the disabled random action holding its own back.
    const itemId = Number(await cell(0, 0).getAttribute("data-item-id"));
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/client`);
    const heard = [];
    socket.onmessage = (message) => heard.push(String(message.data));
    await new Promise((resolve) => (socket.onopen = resolve));
    socket.send(JSON.stringify({ type: "event", event: { event: "clientRegister", payload: { name: "Tablet", clientUuid: randomUUID() } } }));
    await waitFor(() => heard.length > 0, "the server greets the client");
    socket.send(JSON.stringify({ type: "event", event: { event: "press", payload: itemId } }));
    await cell(0, 0).getByText("On").waitFor({ timeout: 10000 });
    await sleep(500);
    expect(await cell(0, 0).getByText("On").isVisible(), "the disabled random action stayed idle");
    socket.close();
  }],
];

await page.getByRole("tab", { name: "Events" }).click();
const eventHost = await page
  .locator(".events-row-name", { hasText: "Bridge event" })
  .waitFor({ timeout: 10000 })
  .then(() => true, () => false);
if (!itemHost && !eventHost) {
  console.log("skipped: this page has no host for the action list editor");
  await browser.close();
  await app.stop();
  process.exit(77);
}

const eventCases = [
  ["a plugin action editor page round-trips its settings through the bridge; a forged frame is ignored", async () => {
    await page.locator(".events-row-name", { hasText: "Bridge event" }).click();
    await cards.first().waitFor({ timeout: 10000 });
    equal(await cards.count(), 2, "cards of the event");
    const uuid = bridgeEvent.actions[1].uuid;
    await cards.nth(1).getByRole("button", { name: "Settings of Say" }).click();
    const frameElement = page.locator('iframe[title="Say settings"]');
    await frameElement.waitFor({ timeout: 10000 });
    equal(await frameElement.getAttribute("sandbox"), "allow-scripts", "the frame's sandbox");
    const frame = page.frameLocator('iframe[title="Say settings"]');
    // The page's own request, sent while loading, was answered with this action's settings.
    await frame.getByText(`loaded {"text":"old"}`).waitFor({ timeout: 10000 });
    // The values of the earlier Say action are offered as run variables.
    await frame.getByText(`${PLUGIN}.say.spoken string`).waitFor({ timeout: 5000 });

    // Another frame in the page asks for the same action's settings and forges a save reply.
    const heard = await page.evaluate(([address, id]) => {
      const other = document.createElement("iframe");
      other.setAttribute("sandbox", "allow-scripts");
      other.setAttribute("data-forged", "1");
      other.src = `${address}/plugin/fixture-act/forged.html?id=${encodeURIComponent(id)}`;
      const done = new Promise((resolve) => {
        addEventListener("message", (e) => e.source === other.contentWindow && typeof e.data?.forgedDone === "number" && resolve(e.data.forgedDone));
        setTimeout(() => resolve("no report"), 8000);
      });
      document.body.append(other);
      return done;
    }, [`http://127.0.0.1:${port}`, uuid]);
    equal(heard, 0, "answers the forged frame heard");

    await frame.getByLabel("Say text").fill("new words");
    await page.screenshot({ path: path.join(artifacts, "plugin-action-dialog.png") });
    await page.getByRole("button", { name: "Save changes" }).click();
    await frameElement.waitFor({ state: "detached", timeout: 5000 });
    await cards.nth(1).getByText("text: new words").waitFor({ timeout: 5000 });
    await page.getByRole("button", { name: "Save", exact: true }).click();
    const sent = await waitFor(() => ipc.named("set_event_actions").at(-1), "the event save");
    const saved = sent.args.event.actions;
    equal(saved.map((entry) => entry.settings), ['{"text":"first"}', '{"text":"new words"}'], "saved settings");
    equal(Object.keys(saved[1]).sort(), ["children", "enabled", "group", "id", "settings", "type", "uuid"], "saved fields");
    equal(saved[1].uuid, uuid, "the saved action");
    await page.evaluate(() => document.querySelector("iframe[data-forged]")?.remove());
  }],

  ["a list of 200 actions nested 5 deep opens and reorders by drag and drop", async () => {
    const started = Date.now();
    await page.locator(".events-row-name", { hasText: "Large event" }).click();
    await cards.first().waitFor({ timeout: 10000 });
    const opened = Date.now() - started;
    const shown = await cards.count();
    console.log(`perf: 200 actions nested 5 deep opened in ${opened} ms (${shown} of 160 top cards drawn)`);
    await page.screenshot({ path: path.join(artifacts, "large-list.png") });

    // Navigate down the five levels and back.
    const down = Date.now();
    for (let level = 2; level <= 5; level += 1) {
      await cards.first().getByRole("button", { name: /^Actions \[\d+\]$/ }).click();
      await waitFor(async () => (await cards.count()) === 10, `level ${level}`);
    }
    console.log(`perf: four child lists opened in ${Date.now() - down} ms`);
    for (let level = 5; level >= 2; level -= 1) await page.getByRole("button", { name: "Back", exact: true }).click();
    await waitFor(async () => (await cards.count()) > 10, "back at the top");

    // Drag the second card below the fourth, sampling frame gaps meanwhile.
    const order = async () => cards.evaluateAll((list) => list.map((card) => card.dataset.uuid));
    const before = await order();
    await page.evaluate(() => {
      window.__gaps = [];
      let last = performance.now();
      const tick = (now) => {
        window.__gaps.push(now - last);
        last = now;
        if (window.__sampling) requestAnimationFrame(tick);
      };
      window.__sampling = true;
      requestAnimationFrame(tick);
    });
    const source = await cards.nth(1).boundingBox();
    const target = await cards.nth(3).boundingBox();
    await page.mouse.move(source.x + 30, source.y + source.height / 2);
    await page.mouse.down();
    const steps = 40;
    for (let step = 1; step <= steps; step += 1) {
      await page.mouse.move(source.x + 30, source.y + source.height / 2 + ((target.y + target.height * 0.8 - source.y - source.height / 2) * step) / steps);
    }
    await page.getByTestId("drop-line").first().waitFor({ timeout: 3000 });
    await page.screenshot({ path: path.join(artifacts, "large-list-dragging.png") });
    await page.mouse.up();
    const gaps = await page.evaluate(() => {
      window.__sampling = false;
      return window.__gaps;
    });
    const sorted = [...gaps].sort((a, b) => a - b);
    console.log(
      `perf: while dragging ${gaps.length} frames, median gap ${sorted[Math.floor(sorted.length / 2)]?.toFixed(1)} ms, worst ${sorted.at(-1)?.toFixed(1)} ms`,
    );
    await waitFor(async () => (await order())[3] === before[1], "the dragged card below the fourth");
    const after = await order();
    equal(after.slice(0, 4), [before[0], before[2], before[3], before[1]], "order after the drop");
  }],
];

// The item editor's case runs on the board tab, which the event cases leave.
const cases = [];
if (itemHost) {
  cases.push(["(open the board tab)", async () => page.getByRole("tab", { name: "Quorvane" }).click()], ...itemCases);
} else console.log("skip the item editor case: no board grid on this page");
if (eventHost) {
  cases.push(["(open the events tab)", async () => page.getByRole("tab", { name: "Events" }).click()], ...eventCases);
} else console.log("skip the event editor cases: no events tab host on this page");
// A failing case leaves a picture of the page and closes what it left open.
const failed = await run(cases.map(([name, body], index) => [name, async () => {
  try {
    await body();
  } catch (error) {
    await page.screenshot({ path: path.join(artifacts, `actions-failed-${index}.png`) }).catch(() => undefined);
    await page.keyboard.press("Escape").catch(() => undefined);
    throw error;
  }
}]));
if (failed > 0) console.log(consoleLines.slice(-20).join("\n"));
await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
