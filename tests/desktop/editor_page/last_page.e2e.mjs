// The first profile's only page deleted on a fresh install, against the real application: the
// delete stays committed and answers "No fallback board available", the page shows the profile
// without pages and offers to add one, a device that connects meanwhile gets nothing, and the page
// added next becomes current so that devices connect again.
// Usage: node --experimental-websocket last_page.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import path from "node:path";

import { equal, expect, invokeData, loadPlaywright, recordIpc, run, sleep, startWithPage, waitFor } from "./harness.mjs";
import { webClient } from "./board_helpers.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { port, app, browser, page, problems } = await startWithPage(exe, chromium);
const ipc = await recordIpc(page, { standIn: true });
await page.goto(app.address);
await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });

const shot = (name) => page.screenshot({ path: path.join(artifacts, `last-page-${name}.png`) });
const call = (cmd, args) => invokeData(page, cmd, args);
const pages = page.getByRole("group", { name: "Pages" });
const pageTabs = pages.getByRole("button", { name: /^\d+$/ });
const registered = (device) => device.messages.some((text) => text.includes('"clientState"'));

const failed = await run([
  ["deleting the first profile's only page leaves a profile without pages that offers a new one", async () => {
    const [first] = await call("get_profiles");
    const boards = await call("get_boards", { profileId: first.id });
    equal(boards.length, 1, "the fresh profile's boards");
    await pageTabs.first().waitFor();
    await page.getByRole("button", { name: "Page actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Delete", exact: true }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).last().click();
    const answer = await waitFor(() => ipc.answerOf("delete_board").at(-1), "the delete's answer");
    equal(answer.result.error, "No fallback board available", "the delete's answer");
    equal(await call("get_boards", { profileId: first.id }), [], "the boards after the delete");
    await waitFor(async () => (await pageTabs.count()) === 0, "no page tab is left");
    await page.getByRole("button", { name: "Page actions", exact: true }).click();
    const add = page.getByRole("menuitem", { name: "Add new", exact: true });
    await add.waitFor();
    expect(!(await add.getAttribute("data-disabled") !== null), "Add new is disabled");
    await shot("no-pages");
    await page.keyboard.press("Escape");
  }],

  ["a device that connects while the stored page is gone is not registered", async () => {
    const device = webClient(port, "Tablet");
    await device.opened;
    await sleep(1000);
    expect(!registered(device), "the device was registered onto a page that is gone");
    expect(!device.closed, "the connection was dropped");
    equal(await call("get_clients"), [], "the clients");
    device.socket.close();
  }],

  ["the page added next becomes current and devices connect again", async () => {
    await page.getByRole("button", { name: "Page actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add new", exact: true }).click();
    await pages.getByRole("button", { name: "1", exact: true }).waitFor();
    const [first] = await call("get_profiles");
    const [added] = await call("get_boards", { profileId: first.id });
    const current = await call("get_client_state");
    equal([current.profileId, current.boardId], [first.id, added.id], "the current state");
    const device = webClient(port, "Tablet");
    await device.opened;
    await waitFor(() => registered(device), "the device's state");
    await shot("page-added");
    device.socket.close();
  }],
]);

const errors = app.output.split("\n").filter((line) => /FOREIGN KEY/i.test(line));
if (errors.length > 0) console.log(`foreign key errors:\n${errors.join("\n")}`);
if (problems.length > 0) console.log(`page errors:\n${problems.join("\n")}`);
await browser.close();
await app.stop();
process.exit(failed === 0 && problems.length === 0 && errors.length === 0 ? 0 : 1);
