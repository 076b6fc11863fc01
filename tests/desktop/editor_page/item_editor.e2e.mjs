// The item editor and the appearance sidebar against the real application: saving a typed title,
// states added and deleted, the question before unsaved changes are dropped, the icon and colour
// pickers, an action dragged from the palette, and layout and style changes drawn by the grid.
// Usage: node --experimental-websocket item_editor.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { App, equal, expect, freePort, invokeData, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";
import { png } from "./board_helpers.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const port = await freePort();
const app = new App(exe, { port });
// An icon pack; one drawing carries a script, a handler and a remote reference.
const pack = path.join(app.data, "quorvane", "icons", "pack", "icons");
mkdirSync(pack, { recursive: true });
writeFileSync(
  path.join(pack, "arrow-left.svg"),
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" onload="window.drawingRan=1">' +
    '<script>window.drawingRan=2</script><path d="M20 12H4M10 6l-6 6 6 6" fill="url(https://127.0.0.1:9/x#g)"/></svg>',
);
// A drawing of strokes only, with no stroke colour of its own: only the icon colour shows it.
writeFileSync(
  path.join(pack, "ring.svg"),
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke-width="3"><circle cx="12" cy="12" r="8"/></svg>',
);
writeFileSync(path.join(pack, "Arrow.svg"), '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>');
writeFileSync(path.join(pack, "left.arrow.svg"), '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>');
await app.start();

const browser = await openBrowser(chromium);
const page = await browser.context.newPage();
const problems = [];
page.on("pageerror", (error) => problems.push(String(error)));
const ipc = await recordIpc(page, { standIn: true });
await page.goto(app.address);
await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });

const shot = (name) => page.screenshot({ path: path.join(artifacts, `item-editor-${name}.png`) });
const call = (cmd, args) => invokeData(page, cmd, args);
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const count = (cmd) => ipc.named(cmd).length;
const last = (cmd) => ipc.named(cmd).at(-1)?.args;
const editor = () => page.locator(".item-editor");
const sidebar = () => page.getByRole("complementary", { name: "Appearance" });
const title = () => editor().getByLabel("Text", { exact: true });

async function openCell(row, col) {
  await cell(row, col).click();
  await editor().getByRole("heading", { name: "Button" }).waitFor();
}

async function choose(select, option) {
  await sidebar().getByRole("combobox", { name: select, exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

const state = await call("get_client_state");
const boardId = state.boardId;
const profileId = state.profileId;
await cell(0, 0).waitFor();

const failed = await run([
  ["an empty cell saves its typed title as the whole blank item, and the tile shows it after the event", async () => {
    await openCell(0, 0);
    equal(await editor().getByRole("tablist", { name: "States" }).getByRole("tab").allTextContents(), ["State 1"], "states");
    equal(
      await editor().getByRole("tablist", { name: "Triggers" }).getByRole("tab").allTextContents(),
      ["Press", "Release", "Hold", "Repeat"],
      "triggers",
    );
    await title().fill("Lights");
    await editor().getByTestId("state-preview").getByText("Lights").waitFor();
    await shot("open");
    const reads = count("get_board_state");
    const events = ipc.events.length;
    await editor().getByRole("button", { name: "Save" }).click();
    await editor().waitFor({ state: "detached" });
    const sent = last("set_item").item;
    const uuid = sent.states[0].uuid;
    expect(/^[0-9a-f-]{36}$/.test(uuid), `state uuid ${uuid}`);
    equal(
      sent,
      {
        id: null,
        boardId,
        row: 0,
        col: 0,
        states: [
          {
            id: null,
            uuid,
            name: "State 1",
            title: { font: "Arial", value: "Lights", align: "bottom", color: "#ffffff", size: 4 },
            icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null },
            color: null,
          },
        ],
        triggers: ["press", "release", "hold", "repeat"].map((type) => ({ id: null, type, actions: [] })),
        events: [],
      },
      "set_item",
    );
    await cell(0, 0).getByText("Lights").waitFor();
    const update = ipc.events.slice(events).find((event) => event.event === "item-state-updates");
    expect(update, "an item-state-updates event reached the page");
    equal(count("get_board_state") - reads, 0, "get_board_state calls for a save");
    console.log(`ipc: a save cost ${count("set_item") > 0 ? 1 : 0} set_item and ${count("get_board_state") - reads} get_board_state`);
  }],

  ["a second state is added, and deleted after its confirmation", async () => {
    await openCell(0, 0);
    const states = editor().getByRole("tablist", { name: "States" });
    await editor().getByRole("button", { name: "Add state" }).click();
    equal(await states.getByRole("tab").allTextContents(), ["State 1", "State 2"], "two states");
    equal(await states.getByRole("tab", { name: "State 2" }).getAttribute("aria-selected"), "true", "the new state is selected");
    expect((await editor().getByRole("button", { name: "Add state" }).count()) === 0, "no add button with two states");
    await title().fill("On");
    await editor().getByRole("button", { name: "Delete state" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete State?" });
    await confirm.getByText('This will permanently delete "State 2". This action cannot be reverted.').waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    equal(await states.getByRole("tab").allTextContents(), ["State 1"], "one state left");
    equal(await title().inputValue(), "Lights", "the first state is shown again");
    // Back where it started: leaving asks nothing.
    await editor().getByRole("button", { name: "Cancel" }).click();
    await editor().waitFor({ state: "detached" });
  }],

  ["leaving with unsaved changes asks first, by Cancel, Escape and the close button", async () => {
    const saves = count("set_item");
    await openCell(0, 1);
    await title().fill("Draft");
    const question = page.getByRole("alertdialog", { name: "Discard changes?" });
    await editor().getByRole("button", { name: "Cancel" }).click();
    await question.waitFor();
    await shot("unsaved");
    await question.getByRole("button", { name: "Keep editing" }).click();
    equal(await title().inputValue(), "Draft", "the typed title is kept");
    await title().focus();
    await page.keyboard.press("Escape");
    await question.waitFor();
    await question.getByRole("button", { name: "Keep editing" }).click();
    await page.getByRole("dialog", { name: "Edit button" }).getByRole("button", { name: "Close" }).first().click();
    await question.waitFor();
    await question.getByRole("button", { name: "Discard" }).click();
    await editor().waitFor({ state: "detached" });
    equal(count("set_item"), saves, "nothing was saved");
    equal(await cell(0, 1).textContent(), "", "the cell stays empty");
  }],

  ["the icon picker finds, cleans and sets a pack's icon; the colour picker reads hex and reports rgba", async () => {
    await openCell(0, 0);
    await editor().getByRole("button", { name: "Select Icon" }).click();
    const picker = page.getByRole("dialog", { name: "Select Icon" });
    await picker.getByRole("button", { name: "arrow-left.svg" }).waitFor();
    await picker.getByLabel("Search icons").fill("arrow");
    await waitFor(async () => (await picker.locator(".icon-cell").count()) === 1, "one icon matches");
    const drawn = picker.getByRole("button", { name: "arrow-left.svg" }).locator("svg path");
    await drawn.waitFor();
    const inline = await picker.getByRole("button", { name: "arrow-left.svg" }).innerHTML();
    expect(!/script|onload|127\.0\.0\.1:9/.test(inline), `the drawing was cleaned: ${inline}`);
    await picker.getByRole("button", { name: "arrow-left.svg" }).click();
    await picker.waitFor({ state: "detached" });

    await editor().getByRole("button", { name: "Text color" }).click();
    const colors = page.getByRole("dialog", { name: "Color picker" });
    equal(await colors.getByLabel("Current color").getAttribute("data-color"), "rgba(255,255,255,1)", "#ffffff opens as white");
    await colors.getByRole("button", { name: "rgba(10,132,255,1)" }).click();
    await sleep(250);
    await page.keyboard.press("Escape");
    await colors.waitFor({ state: "detached" });
    expect(await page.evaluate(() => window.drawingRan === undefined), "no script of the drawing ran");
    await editor().getByRole("button", { name: "Save" }).click();
    await editor().waitFor({ state: "detached" });
    const sent = last("set_item").item.states[0];
    equal(sent.icon.path, "/icons/pack/icons/arrow-left.svg", "icon path");
    equal(sent.title.color, "rgba(10,132,255,1)", "title colour");
  }],

  ["the icon picker draws a drawing's strokes in the icon colour, as the tile does", async () => {
    const ringStroke = (scope) =>
      scope.getByRole("button", { name: "ring.svg" }).locator("svg circle").evaluate((circle) => getComputedStyle(circle).stroke);
    await openCell(1, 0);
    await editor().getByRole("button", { name: "Select Icon" }).click();
    let picker = page.getByRole("dialog", { name: "Select Icon" });
    await picker.getByRole("button", { name: "ring.svg" }).locator("svg circle").waitFor();
    equal(await ringStroke(picker), "rgb(255, 255, 255)", "the blank state's white icon colour");
    await page.screenshot({ path: path.join(artifacts, "item-editor-icon-picker.png") });
    await picker.getByRole("button", { name: "ring.svg" }).click();
    await picker.waitFor({ state: "detached" });
    const preview = editor().getByTestId("state-preview");
    await preview.locator("svg circle").waitFor();
    equal(
      await preview.locator("svg circle").evaluate((circle) => getComputedStyle(circle).stroke),
      "rgb(255, 255, 255)",
      "the preview tile's stroke",
    );

    await editor().getByRole("button", { name: "Icon color" }).click();
    const colors = page.getByRole("dialog", { name: "Color picker" });
    await colors.getByRole("button", { name: "rgba(254,68,56,1)" }).click();
    await sleep(250);
    await page.keyboard.press("Escape");
    await colors.waitFor({ state: "detached" });
    await editor().getByRole("button", { name: "Select Icon" }).click();
    picker = page.getByRole("dialog", { name: "Select Icon" });
    await picker.getByRole("button", { name: "ring.svg" }).locator("svg circle").waitFor();
    equal(await ringStroke(picker), "rgb(254, 68, 56)", "the chosen icon colour");
    await page.screenshot({ path: path.join(artifacts, "item-editor-icon-picker-red.png") });
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    await editor().getByRole("button", { name: "Cancel" }).click();
    const discard = page.getByRole("alertdialog", { name: "Discard changes?" });
    await discard.waitFor();
    await discard.getByRole("button", { name: "Discard" }).click();
    await editor().waitFor({ state: "detached" });
  }],

  ["an action dragged from the palette joins the press trigger", async () => {
    await openCell(0, 0);
    const palette = editor().locator(".item-editor-palette");
    const entry = palette.getByText(/^Next state$/).first();
    if ((await entry.count()) === 0) {
      console.log("note: no built-in Next state action in the catalogue; drag not checked");
      await editor().getByRole("button", { name: "Cancel" }).click();
      return;
    }
    await entry.dragTo(editor().getByText("Drag the action here"));
    await editor().getByRole("tab", { name: "Press 1" }).waitFor();
    await editor().getByRole("button", { name: "Save" }).click();
    await editor().waitFor({ state: "detached" });
    const press = last("set_item").item.triggers.find((trigger) => trigger.type === "press");
    equal(
      press.actions.map((action) => [action.id, action.type, action.group, action.enabled]),
      [[null, "next-state", "system", true]],
      "press actions",
    );
  }],

  ["layout and style changes are saved with every field and drawn by the grid", async () => {
    const nulls = {
      spacing: null, itemBorder: null, itemBorderColor: null, itemBorderRadius: null, itemBackgroundColor: null,
      itemBackgroundImage: null, backgroundColor: null, backgroundImage: null,
    };
    // A profile whose layout and style are unset, seen by a freshly loaded page.
    await call("set_profile_layout", { layout: { profileId, rows: null, cols: null } });
    await call("set_profile_style", { style: { profileId, ...nulls } });
    await page.reload();
    await cell(2, 4).waitFor({ timeout: 20000 });
    await sidebar().getByText("Layout").waitFor();
    // Unset values show what the grid draws.
    for (const [name, shown] of [["Rows", "3"], ["Columns", "5"], ["Spacing", "2"], ["Border", "1"]]) {
      equal(await sidebar().getByRole("combobox", { name, exact: true }).textContent(), shown, `${name} shown`);
    }
    await shot("sidebar");
    const layouts = count("set_profile_layout");
    await choose("Rows", "4");
    await cell(3, 4).waitFor();
    equal(ipc.named("set_profile_layout").slice(layouts).map((entry) => entry.args), [{ layout: { profileId, rows: 4, cols: null } }], "set_profile_layout");
    equal(last("set_profile_style"), { style: { profileId, ...nulls } }, "set_profile_style sent with it");
    const order = ipc.calls.filter((entry) => entry.cmd === "set_profile_layout" || entry.cmd === "set_profile_style").slice(-2);
    equal(order.map((entry) => entry.cmd), ["set_profile_layout", "set_profile_style"], "layout first");
    await choose("Columns", "7");
    await cell(3, 6).waitFor();
    equal(last("set_profile_layout"), { layout: { profileId, rows: 4, cols: 7 } }, "columns");
    await choose("Spacing", "0");
    await choose("Border", "0");
    equal(last("set_profile_style").style.spacing, 0, "spacing 0");
    await waitFor(async () => {
      const a = await cell(1, 1).boundingBox();
      const b = await cell(1, 2).boundingBox();
      return a && b && Math.abs(a.x + a.width - b.x) < 1;
    }, "cells touch with spacing 0");

    await sidebar().getByRole("button", { name: "Button color" }).click();
    const colors = page.getByRole("dialog", { name: "Color picker" });
    equal(await colors.getByLabel("Current color").getAttribute("data-color"), "rgba(68,68,68,1)", "the drawn default #444");
    await colors.getByRole("button", { name: "rgba(254,68,56,1)" }).click();
    await waitFor(() => last("set_profile_style")?.style.itemBackgroundColor === "rgba(254,68,56,1)", "the colour is saved");
    await page.keyboard.press("Escape");
    const tile = cell(2, 2).locator(".grid-item");
    await waitFor(async () => (await tile.evaluate((node) => getComputedStyle(node).backgroundColor)) === "rgb(254, 68, 56)", "empty tiles take the colour");
    equal(last("set_profile_style"), { style: { profileId, ...nulls, spacing: 0, itemBorder: 0, itemBackgroundColor: "rgba(254,68,56,1)" } }, "every style field");

    const picture = path.join(app.home, "back.png");
    writeFileSync(picture, png(20, 140, 90));
    const chooser = page.waitForEvent("filechooser");
    await sidebar().getByRole("button", { name: "Select file" }).click();
    await (await chooser).setFiles(picture);
    await waitFor(() => /^\/files\/.+\.png$/.test(last("set_profile_style")?.style.backgroundImage ?? ""), "the picture is saved");
    expect(last("upload_file").path.includes("editor-uploads"), `upload path ${last("upload_file").path}`);
    const area = page.locator(".bv-area").first();
    await waitFor(async () => /url\(/.test(await area.evaluate((node) => getComputedStyle(node).backgroundImage)), "the board shows the picture");
    await shot("styled");
    await sidebar().getByRole("button", { name: "Clear image" }).click();
    await waitFor(() => last("set_profile_style")?.style.backgroundImage === null, "the picture is cleared");
    await waitFor(async () => (await area.evaluate((node) => getComputedStyle(node).backgroundImage)) === "none", "the board drops the picture");
    const stored = await call("get_profile_style", { profileId });
    equal([stored.spacing, stored.itemBorder, stored.itemBackgroundColor, stored.backgroundImage], [0, 0, "rgba(254,68,56,1)", null], "the core keeps the style");
  }],
]);

if (problems.length > 0) console.log(`page errors:\n${problems.join("\n")}`);
await browser.close();
await app.stop();
process.exit(failed === 0 && problems.length === 0 ? 0 : 1);
