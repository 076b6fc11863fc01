// Board view states that once left the editor unable to draw itself, against the real
// application: deleting the current page of a profile other than the first, a stored board of
// another profile or of none, delete answers that report a failed current-state repair, and the
// empty-cell update a deleted tile sends.
// Usage: node --experimental-websocket board_states.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import path from "node:path";

import { equal, expect, invokeData, loadPlaywright, recordIpc, run, sleep, startWithPage, waitFor } from "./harness.mjs";
import { item, state } from "./board_helpers.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { app, browser, page, problems } = await startWithPage(exe, chromium);
// Commands whose real answer a case replaces; the core still runs them.
const replace = {};
// Calls a case holds back, as a busy host would take them late.
const delay = {};
const ipc = await recordIpc(page, { standIn: true, replace, delay });
await page.goto(app.address);
await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });

const shot = (name) => page.screenshot({ path: path.join(artifacts, `board-states-${name}.png`) });
const call = (cmd, args) => invokeData(page, cmd, args);
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const pages = () => page.getByRole("group", { name: "Pages" });
const pageTab = (label) => pages().getByRole("button", { name: label, exact: true });
const toolbarShown = () => page.getByRole("button", { name: "Page actions" }).waitFor({ timeout: 10000 });
const pagesInOrder = (boards) =>
  boards.filter((board) => board.page).sort((a, b) => (a.page.position ?? 0) - (b.page.position ?? 0));
// The core's answer to delete_board and delete_profile when the current-state repair after the
// committed delete fails.
const repairFailed = () => ({ success: false, data: null, error: "No fallback board available" });

async function menu(button, entry) {
  await page.getByRole("button", { name: button, exact: true }).click();
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
}
async function confirm(title) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.waitFor({ state: "detached" });
}
async function cellMenu(row, col) {
  await page.keyboard.press("Escape");
  await cell(row, col).click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Item actions" });
  await menu.waitFor();
  return menu
    .getByRole("menuitem")
    .evaluateAll((entries) => entries.map((entry) => [entry.textContent, !entry.hasAttribute("data-disabled")]));
}
// The stored profile and board belong together.
async function consistent(message) {
  const stored = await call("get_client_state");
  const boards = await call("get_boards", { profileId: stored.profileId });
  expect(boards.some((board) => board.id === stored.boardId), `${message}: ${JSON.stringify(stored)}`);
  return stored;
}

let second;

const failed = await run([
  ["deleting the current page of a second profile selects its previous page and survives a reload", async () => {
    await menu("Profile actions", "New Profile");
    const dialog = page.getByRole("dialog", { name: "New profile" });
    await dialog.getByLabel("Profile name").fill("Second");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: "Second" }).waitFor();
    second = ipc.answerOf("create_profile").at(-1).result.data;
    await pageTab("1").waitFor();
    for (const label of ["2", "3"]) {
      await menu("Page actions", "Add new");
      await pageTab(label).waitFor();
    }
    const [, middle, last] = pagesInOrder(await call("get_boards", { profileId: second }));
    await pageTab("3").click();
    await waitFor(async () => (await call("get_client_state")).boardId === last.id, "the third page is shown");
    // The page's choice of the previous page reaches the host after the delete's own repair.
    delay.set_current_board_id = 500;
    try {
      await menu("Page actions", "Delete");
      await confirm("Delete Page?");
      await waitFor(async () => (await call("get_client_state")).boardId === middle.id, "the second page is current");
      await sleep(600);
    } finally {
      delete delay.set_current_board_id;
    }
    const stored = await consistent("after the delete");
    equal(stored.profileId, second, "the stored profile");
    await toolbarShown();
    await waitFor(async () => (await pageTab("2").getAttribute("aria-pressed")) === "true", "page 2 drawn as selected");
    equal(await pages().getByRole("button", { name: /^\d+$/ }).allTextContents(), ["1", "2"], "the pages left");
    await page.getByRole("button", { name: "Add new device" }).waitFor();
    await shot("after-delete");
    await page.reload();
    await toolbarShown();
    await waitFor(async () => (await pageTab("2").getAttribute("aria-pressed")) === "true", "page 2 after a reload");
    await cell(0, 0).waitFor();
  }],

  ["a stored board of another profile, or of none, still draws the profile's pages to pick from", async () => {
    const first = (await call("get_profiles"))[0].id;
    const firstBoard = pagesInOrder(await call("get_boards", { profileId: first }))[0];
    for (const [what, boardId] of [["of another profile", firstBoard.id], ["of none", 2147483000]]) {
      // The core takes any board id as it is.
      await call("set_current_board_id", { id: boardId });
      await page.reload();
      await toolbarShown();
      await page.getByTestId("no-board").getByText("Choose a page above to go on editing.").waitFor();
      equal(await pages().getByRole("button", { name: /^\d+$/ }).allTextContents(), ["1", "2"], `the pages, board ${what}`);
      await page.getByRole("button", { name: "Add new device" }).waitFor();
      if (what === "of another profile") await shot("board-of-another-profile");
      await pageTab("1").click();
      await cell(0, 0).waitFor();
      const stored = await consistent(`after picking a page, board ${what}`);
      equal(stored.profileId, second, `the stored profile, board ${what}`);
    }
  }],

  ["a delete_board answer of a failed repair after the delete still leaves a drawn, consistent view", async () => {
    const [firstPage, secondPage] = pagesInOrder(await call("get_boards", { profileId: second }));
    await pageTab("2").click();
    await waitFor(async () => (await call("get_client_state")).boardId === secondPage.id, "page 2 shown");
    replace.delete_board = repairFailed;
    try {
      await menu("Page actions", "Delete");
      await confirm("Delete Page?");
      await waitFor(async () => (await call("get_client_state")).boardId === firstPage.id, "page 1 is current");
    } finally {
      delete replace.delete_board;
    }
    await consistent("after the failed repair");
    await waitFor(async () => (await pages().getByRole("button", { name: /^\d+$/ }).allTextContents()).join() === "1", "one page left");
    await cell(0, 0).waitFor();
    expect(!(await page.getByRole("dialog", { name: "Error" }).isVisible()), "the error boundary took over");
  }],

  ["a delete_profile answer of a failed repair after the delete leaves the editor usable", async () => {
    replace.delete_profile = repairFailed;
    try {
      await menu("Profile actions", "Delete Profile");
      await confirm("Are you absolutely sure?");
      await waitFor(async () => !(await call("get_profiles")).some((profile) => profile.id === second), "the profile is deleted");
    } finally {
      delete replace.delete_profile;
    }
    await sleep(300);
    expect(!(await page.getByRole("dialog", { name: "Error" }).isVisible()), "the error boundary took over");
    await toolbarShown();
    await page.getByRole("button", { name: "Profile", exact: true }).click();
    const names = await page.getByRole("menu", { name: "Profiles" }).getByRole("menuitem").allTextContents();
    expect(!names.some((name) => name.includes("Second")), `the profiles menu: ${names}`);
    await page.keyboard.press("Escape");
  }],

  ["a deleted tile leaves an empty cell: no item entries, and a paste onto it is no error", async () => {
    const stored = await call("get_client_state");
    await pageTab("1").click();
    await cell(0, 0).waitFor();
    await call("set_item", { item: item(stored.boardId, 1, 1, [state("Gone")]) });
    await cell(1, 1).getByText("Gone").waitFor();
    equal(await cellMenu(1, 1), [["Trigger", true], ["Copy", true], ["Delete", true]], "the full cell");
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await confirm("Delete Item?");
    await waitFor(async () => (await cell(1, 1).textContent()) === "", "the tile empties");
    const update = ipc.events.filter((event) => event.event === "item-state-updates").at(-1);
    equal([update.payload[0].id, update.payload[0].state?.id], [0, 0], "the empty-cell update");
    equal(await cell(1, 1).getAttribute("data-item-id"), null, "the emptied cell's item");
    equal(await cellMenu(1, 1), [["Trigger", false], ["Copy", false], ["Delete", false]], "the emptied cell");
    await page.keyboard.press("Escape");

    // A copied tile pasted onto the emptied cell lands there without a question or an error.
    await call("set_item", { item: item(stored.boardId, 0, 2, [state("Source")]) });
    await cell(0, 2).getByText("Source").waitFor();
    await cellMenu(0, 2);
    await page.getByRole("menuitem", { name: "Copy" }).click();
    await cellMenu(1, 1);
    await page.getByRole("menuitem", { name: "Paste" }).click();
    await cell(1, 1).getByText("Source").waitFor();
    expect(!(await page.getByRole("dialog", { name: "Error" }).isVisible()), "the paste raised an error");
    await shot("after-paste");
  }],
]);

if (problems.length > 0) console.log(`page errors:\n${problems.join("\n")}`);
await browser.close();
await app.stop();
process.exit(failed === 0 && problems.length === 0 ? 0 : 1);
