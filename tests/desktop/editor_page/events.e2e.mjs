// The events tab and the event editor against the real application: an event with a plugin
// source and a filter saved through the unsaved-changes guard and run by a fixture plugin's event;
// queues and groups with their name errors; a nested action list reordered by drag and drop.
// Usage: node --experimental-websocket events.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { App, equal, expect, freePort, invoke, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });
const here = path.dirname(fileURLToPath(import.meta.url));

const port = await freePort();
const app = new App(exe, { port });
const pluginDir = path.join(app.data, "quorvane", "plugins", "fixture-events");
mkdirSync(pluginDir, { recursive: true });
writeFileSync(path.join(pluginDir, "manifest.json"), JSON.stringify({
  name: "fixture-events", title: "Fixture Events", version: "1.0.0", main: "index.js", description: "Emits pings",
  apiVersion: 1,
  actions: [{ name: "Record", type: "record" }],
  events: [{
    type: "ping", name: "Ping",
    fields: [{ key: "level", name: "Level", type: "number" }, { key: "who", name: "Who", type: "string" }],
  }],
}));
copyFileSync(path.join(here, "events_plugin.cjs"), path.join(pluginDir, "index.js"));
const triggerLog = path.join(pluginDir, "triggers.log");
const triggers = () =>
  existsSync(triggerLog) ? readFileSync(triggerLog, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [];
const emit = (payload) => writeFileSync(path.join(pluginDir, "emit.json"), JSON.stringify(payload));

await app.start();
const browser = await openBrowser(chromium);
const page = await browser.context.newPage();
page.setDefaultTimeout(10000);
const ipc = await recordIpc(page);
await page.goto(app.address);
await page.getByRole("tab", { name: "Events" }).waitFor({ timeout: 20000 });
const call = (cmd, args) => invoke(page, cmd, args);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const menuItem = (name) => page.getByRole("menuitem", { name, exact: true });
const dialog = (title) => page.getByRole("dialog", { name: title });

// Key order does not matter to the core; settings texts are compared as the JSON they hold.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === "object") {
    const out = {};
    for (const key of Object.keys(value).sort()) {
      const inner = value[key];
      out[key] = key === "settings" && typeof inner === "string" ? canonical(JSON.parse(inner)) : canonical(inner);
    }
    return out;
  }
  return value;
}
const same = (actual, expected, message) => equal(canonical(actual), canonical(expected), message);

async function createEvent(name) {
  await page.getByRole("button", { name: "Add", exact: true }).click();
  await menuItem("Event").click();
  await dialog("New Event").getByLabel("Event name").fill(name);
  await dialog("New Event").getByRole("button", { name: "Save" }).click();
  await dialog("New Event").waitFor({ state: "detached" });
  const created = ipc.answerOf("create_event").at(-1).result.data;
  await page.getByText("This Event will not run until it has an Event Source.").waitFor();
  return created;
}

async function addAction(label) {
  const picker = page.getByPlaceholder("Add Action...");
  await picker.click();
  await picker.fill(label);
  await page.getByRole("option", { name: label }).click();
  // The picker's list stays open while it has the focus.
  await page.evaluate(() => document.activeElement?.blur());
}

let pingEvent;
let lowerGroup;
let nestedEvent;

async function dragRow(row, target) {
  const from = await row.boundingBox();
  const onto = await target.boundingBox();
  await page.mouse.move(from.x + 20, from.y + from.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 10; step++) {
    await page.mouse.move(from.x + 20 + ((onto.x + 40 - from.x - 20) * step) / 10, from.y + from.height / 2 + ((onto.y + 10 - from.y - from.height / 2) * step) / 10);
  }
  await page.mouse.up();
}

const flows = [
  ["an event with a plugin source and a filter is saved through the guard and run by the plugin's event", async () => {
    await page.getByRole("tab", { name: "Events" }).click();
    await page.getByText("No Events yet").waitFor();
    await page.screenshot({ path: path.join(artifacts, "events-empty.png") });
    await page.getByRole("button", { name: "New Event" }).click();
    await dialog("New Event").getByLabel("Event name").fill("  Ping handler ");
    await dialog("New Event").getByRole("button", { name: "Save" }).click();
    await page.getByText("This Event will not run until it has an Event Source.").waitFor();
    pingEvent = ipc.answerOf("create_event").at(-1).result.data;
    equal(ipc.named("create_event").map((call) => call.args), [{ name: "Ping handler", eventGroupId: null, queueId: null }], "create_event");

    await page.getByRole("button", { name: "Add Event Source..." }).click();
    await page.getByRole("option", { name: "Ping" }).click();
    await page.getByRole("button", { name: "Configure Ping filters" }).click();
    const filters = dialog("Ping Filters");
    await filters.getByRole("button", { name: "Add Filter" }).click();
    await filters.getByLabel("Filter 1 operator").selectOption("gt");
    await filters.getByLabel("Filter 1 value").fill("3");
    await filters.getByRole("button", { name: "Save" }).click();
    await page.getByText("Level Greater Than 3").waitFor();
    await addAction("Record");
    await page.locator('[data-testid="action-card"]').first().waitFor();
    await page.screenshot({ path: path.join(artifacts, "event-editor.png") });

    // Leaving for another tab holds the switch until the guard is answered.
    await page.getByRole("tab", { name: "Variables" }).click();
    const guard = dialog("Save changes?");
    await guard.waitFor();
    await page.keyboard.press("Escape");
    await sleep(200);
    expect(await guard.isVisible(), "Escape closed the guard");
    equal(await page.locator("#tab-events").getAttribute("aria-selected"), "true", "the tab moved before the answer");
    await page.screenshot({ path: path.join(artifacts, "event-guard.png") });
    await guard.getByRole("button", { name: "Save and continue" }).click();
    await guard.waitFor({ state: "detached" });
    await waitFor(async () => (await page.locator("#tab-variables").getAttribute("aria-selected")) === "true", "the switch after saving");

    const sent = ipc.named("set_event_actions");
    equal(sent.length, 1, "one save");
    const uuid = sent[0].args.event.actions[0]?.uuid;
    expect(UUID.test(uuid ?? ""), `a fresh v4 uuid: ${uuid}`);
    const filter = {
      type: "and",
      conditions: [{ type: "predicate", source: { group: "fixture-events", key: "level", args: {}, action: "ping" }, op: "gt", operand: { type: "number", value: 3 } }],
    };
    equal(sent[0].args, {
      event: {
        id: pingEvent.id,
        settings: null,
        actions: [{ id: null, uuid, type: "record", group: "fixture-events", settings: null, enabled: true, children: {} }],
        subscriptions: [{ id: null, group: "fixture-events", type: "ping", settings: JSON.stringify(filter) }],
      },
    }, "set_event_actions");

    // Below the filter nothing runs; above it the plugin's own event runs the action.
    emit({ level: 1, who: "low" });
    await sleep(1500);
    equal(triggers().length, 0, "a filtered-out ping ran the event");
    emit({ level: 5, who: "high" });
    await waitFor(() => triggers().length > 0, "the plugin's ping runs the event", 10000);
    const [ran] = triggers();
    equal([ran.action, ran.uuid, ran.type, ran.itemId], ["record", uuid, "event", 0], "the trigger the plugin got");
  }],

  ["groups and queues show their names and name errors", async () => {
    await page.getByRole("tab", { name: "Events" }).click();
    for (const name of ["Lights", "lights"]) {
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await menuItem("Group").click();
      await dialog("New Group").getByLabel("Group name").fill(name);
      await dialog("New Group").getByRole("button", { name: "Save" }).click();
      await dialog("New Group").waitFor({ state: "detached" });
    }
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await menuItem("Group").click();
    await dialog("New Group").getByLabel("Group name").fill("   ");
    await dialog("New Group").getByLabel("Group name").press("Enter");
    await dialog("New Group").getByText("Group name is required.").waitFor();
    await dialog("New Group").getByRole("button", { name: "Cancel" }).click();
    const groups = ipc.answerOf("create_event_group").map((frame) => frame.result.data);
    equal(groups.map((group) => group.name), ["Lights", "lights"], "the created groups");

    await page.getByRole("button", { name: "Menu" }).click();
    await menuItem("Queues").click();
    const queues = dialog("Manage Queues");
    const field = queues.getByPlaceholder("Queue name");
    const add = queues.getByRole("button", { name: "Add", exact: true });
    for (const [name, error] of [["Default", "Queue name is reserved: Default"], ["Serial", null], ["serial", "Queue name already exists: serial"]]) {
      await field.fill(name);
      await add.click();
      if (error) await queues.getByText(error).waitFor();
      else await queues.getByText("0 events").waitFor();
    }
    // Escape during a rename ends the rename only: the dialog stays with the old name.
    const renames = ipc.named("rename_queue").length;
    await queues.getByRole("button", { name: "Rename Serial" }).click();
    await queues.getByLabel("Queue name", { exact: true }).fill("Parallel");
    await page.keyboard.press("Escape");
    await queues.getByLabel("Queue name", { exact: true }).waitFor({ state: "detached" });
    expect(await queues.isVisible(), "Escape during a rename closed the queues dialog");
    await queues.getByText("Serial", { exact: true }).waitFor();
    equal(ipc.named("rename_queue").length, renames, "rename_queue calls after Escape");
    await waitFor(
      () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Rename Serial"),
      "focus back on the rename button",
    );
    await page.screenshot({ path: path.join(artifacts, "event-queues.png") });
    await page.keyboard.press("Escape");
    await queues.waitFor({ state: "detached" });

    // The edit dialog tells the two groups apart by id and moves the event into a group and a queue.
    const serial = ipc.answerOf("create_queue").find((frame) => frame.result.success).result.data;
    await page.getByRole("button", { name: "Event actions" }).first().click();
    await menuItem("Edit").click();
    const edit = dialog("Edit Event");
    expect(await edit.getByRole("button", { name: "Save" }).isDisabled(), "Save is enabled without a change");
    await edit.getByRole("combobox", { name: "Group" }).click();
    const [upper, lower] = [groups.find((group) => group.name === "Lights"), groups.find((group) => group.name === "lights")];
    lowerGroup = lower;
    await page.getByRole("option", { name: `lights (${lower.id})` }).waitFor();
    await page.getByRole("option", { name: `Lights (${upper.id})` }).click();
    await edit.getByRole("combobox", { name: "Queue" }).click();
    await page.getByRole("option", { name: "Serial" }).click();
    await edit.getByRole("button", { name: "Save" }).click();
    await edit.waitFor({ state: "detached" });
    same(ipc.named("set_event").at(-1).args, {
      event: { id: pingEvent.id, name: "Ping handler", eventGroupId: upper.id, queueId: serial.id },
    }, "set_event");
    await page.getByRole("button", { name: "Menu" }).click();
    await menuItem("Queues").click();
    await queues.getByText("1 event", { exact: true }).waitFor();
    expect(await queues.getByRole("button", { name: "Delete Serial" }).isDisabled(), "an assigned queue can be deleted");
    await page.keyboard.press("Escape");
    await page.screenshot({ path: path.join(artifacts, "events-tab.png") });
  }],

  ["a nested action list is built, reordered by drag and drop, partly disabled and saved", async () => {
    const variable = (await call("create_variable", { variable: { name: "counter", type: "number", persistent: false } })).data;
    await page.getByRole("tab", { name: "Events" }).click();
    const created = await createEvent("Nested");
    nestedEvent = created;
    await addAction("If / else");
    await addAction("Random action");
    await addAction("Delay");
    const cards = page.locator('.events-actions [data-testid="action-card"]');
    await waitFor(async () => (await cards.count()) === 3, "three cards");

    // The condition: the counter variable greater than 2.
    await page.getByRole("button", { name: "Condition source" }).click();
    await page.getByRole("menuitem", { name: "Variables" }).click();
    await page.getByRole("menuitem", { name: "counter" }).click();
    await page.getByRole("combobox", { name: "Operator" }).click();
    await page.getByRole("option", { name: "Greater Than", exact: true }).click();
    await cards.first().getByLabel("Value").fill("2");

    // A delay inside the If/Else's "then" list.
    await cards.first().getByRole("button", { name: "Actions [0]" }).first().click();
    await addAction("Delay");
    await waitFor(async () => (await cards.count()) === 1, "the then list");
    await page.getByRole("button", { name: "Back" }).click();
    await waitFor(async () => (await cards.count()) === 3, "back at the top list");

    // Drag the delay above the random action, then disable the random action. A card cannot be
    // dragged while a text field has the focus.
    await page.evaluate(() => document.activeElement?.blur());
    const from = await cards.nth(2).boundingBox();
    const onto = await cards.nth(1).boundingBox();
    await page.mouse.move(from.x + 30, from.y + from.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) {
      await page.mouse.move(from.x + 30, from.y + from.height / 2 + ((onto.y + onto.height * 0.2 - from.y - from.height / 2) * step) / 10);
    }
    await page.mouse.up();
    await waitFor(async () => (await cards.nth(1).textContent()).includes("Delay"), "the delay moved up");
    await page.getByRole("switch", { name: "Disable Random action" }).click();
    await page.screenshot({ path: path.join(artifacts, "event-nested.png") });
    await page.locator(".events-footer").getByRole("button", { name: "Save" }).click();
    await waitFor(() => ipc.named("set_event_actions").some((call) => call.args.event.id === created.id), "the save");

    const sent = ipc.named("set_event_actions").filter((call) => call.args.event.id === created.id).at(-1).args;
    const [ifElse, delay, random] = sent.event.actions;
    const inner = ifElse?.children?.then?.[0];
    for (const action of [ifElse, delay, random, inner]) expect(UUID.test(action?.uuid ?? ""), `uuid ${action?.uuid}`);
    const condition = {
      condition: {
        type: "predicate",
        source: { group: "variables", key: variable.uuid, args: {}, action: null },
        op: "gt",
        operand: { type: "number", value: 2 },
      },
    };
    same(sent, {
      event: {
        id: created.id,
        settings: null,
        subscriptions: [],
        actions: [
          {
            id: null, uuid: ifElse.uuid, type: "if-else", group: "system", settings: JSON.stringify(condition), enabled: true,
            children: {
              ...ifElse.children,
              then: [{ id: null, uuid: inner.uuid, type: "delay", group: "system", settings: '{"ms":1000}', enabled: true, children: {} }],
            },
          },
          { id: null, uuid: delay.uuid, type: "delay", group: "system", settings: '{"ms":1000}', enabled: true, children: {} },
          { id: null, uuid: random.uuid, type: "random-action", group: "system", settings: null, enabled: false, children: random.children },
        ],
      },
    }, "set_event_actions");
    equal(Object.keys(ifElse.children).filter((role) => role !== "then" && role !== "else"), [], "the If/Else roles");
    for (const list of [Object.values(ifElse.children).flat().length, Object.values(random.children).flat().length]) expect(list <= 1, "stray children");
    // The answer became both copies: nothing left to save.
    await waitFor(() => page.locator(".events-footer").getByRole("button", { name: "Save" }).isDisabled(), "Save after saving");
  }],

  ["selecting another event with changes asks first, and discarding restores the saved copy", async () => {
    await addAction("Delay");
    await page.getByRole("button", { name: "Ping handler" }).click();
    const guard = dialog("Save changes?");
    await guard.waitFor();
    const saves = ipc.named("set_event_actions").length;
    await guard.getByRole("button", { name: "Discard changes" }).click();
    await page.getByText("Level Greater Than 3").waitFor();
    equal(ipc.named("set_event_actions").length, saves, "a discard saved");
    equal(ipc.named("get_event_actions").at(-1).args, { id: pingEvent.id }, "the selected event's load");
  }],

  ["dropping an event onto another group moves it there, onto its own group does nothing", async () => {
    const row = () => page.locator('.events-row[data-event-id="' + nestedEvent.id + '"]');
    const block = (id) => page.locator('.events-block[data-group="' + id + '"]');
    const moves = ipc.named("set_event").length;
    await dragRow(row(), block(lowerGroup.id));
    await waitFor(() => ipc.named("set_event").length > moves, "the move");
    same(ipc.named("set_event").at(-1).args, {
      event: { id: nestedEvent.id, name: "Nested", eventGroupId: lowerGroup.id, queueId: null },
    }, "set_event of the move");
    await block(lowerGroup.id).locator('.events-row[data-event-id="' + nestedEvent.id + '"]').waitFor();
    await dragRow(row(), block(lowerGroup.id));
    await sleep(500);
    equal(ipc.named("set_event").length, moves + 1, "a drop onto the own group sent set_event");
  }],

  ["an event of 200 actions nested five deep opens with its list in view", async () => {
    const { data: event } = await call("create_event", { name: "Heavy", eventGroupId: null, queueId: null });
    let uuidCount = 0;
    const uuid = () => `00000000-0000-4000-8000-${String(++uuidCount).padStart(12, "0")}`;
    const delay = () => ({ id: null, uuid: uuid(), type: "delay", group: "system", settings: '{"ms":1}', enabled: true, children: {} });
    const nest = (depth) =>
      depth === 0 ? delay() : { id: null, uuid: uuid(), type: "random-action", group: "system", settings: null, enabled: true, children: { actions: [nest(depth - 1)] } };
    const actions = [];
    while (uuidCount < 200) actions.push(uuidCount % 40 === 0 ? nest(4) : delay());
    const saved = await call("set_event_actions", { event: { id: event.id, settings: null, actions, subscriptions: [] } });
    expect(saved.success, `seeding the heavy event: ${saved.error}`);
    // Each opening is timed inside a freshly loaded page: from the click to the first frame that
    // shows the event's cards. The median of a few is the figure.
    const openings = [];
    for (let opening = 0; opening < 3; opening++) {
      await page.reload();
      await page.getByRole("tab", { name: "Events" }).click();
      await page.getByRole("button", { name: "Heavy" }).waitFor();
      const { took, hidden } = await page.evaluate(() => new Promise((resolve) => {
        const button = [...document.querySelectorAll(".events-row-name")].find((element) => element.textContent === "Heavy");
        const tab = document.querySelector(".events-tab");
        // The list stays in view while the event loads: a view that waits hides the whole tab.
        let hidden = false;
        const watch = new MutationObserver(() => {
          if (!tab.isConnected || getComputedStyle(tab).display === "none") hidden = true;
        });
        watch.observe(document.body, { attributes: true, childList: true, subtree: true });
        const started = performance.now();
        button.click();
        const check = () => {
          const ready = document.querySelector('.events-actions [data-testid="action-card"]') && !document.querySelector(".events-editor[aria-busy]");
          if (ready) {
            watch.disconnect();
            resolve({ took: performance.now() - started, hidden });
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }));
      expect(!hidden, `opening ${opening}: the events tab was hidden while the event loaded`);
      openings.push(took);
    }
    const elapsed = [...openings].sort((a, b) => a - b)[1];
    await page.locator('.events-actions [data-testid="action-card"]').first().waitFor();
    const fetched = await page.evaluate(async (id) => {
      const started = performance.now();
      await window.__QUORVANE__.invoke("get_event_actions", { id });
      return performance.now() - started;
    }, event.id);
    console.log(`perf: an event of ${uuidCount} actions nested 5 deep opens in ${elapsed.toFixed(0)} ms (median of ${openings.map((value) => value.toFixed(0)).join(", ")}), of which get_event_actions alone takes ${fetched.toFixed(0)} ms (target 200 ms)`);
  }],
];

const failed = await run(flows);
await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
