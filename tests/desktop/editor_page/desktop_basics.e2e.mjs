// What a desktop tool's page is expected to do, against the real application: a console without
// render logs, grid cells and palette entries used from the keyboard, focus given back when a
// dialog closes, and a page that says at once, in place, when its editor host restarted or went
// away, keeping what the user typed in sight.
// Usage: node --experimental-websocket desktop_basics.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import path from "node:path";

import { App, equal, expect, freePort, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const port = await freePort();
const app = await new App(exe, { port }).start();
// Every editor address the application prints; a restart prints a new one.
const addresses = [app.address];
app.child.stdout.on("data", (chunk) => {
  for (const found of String(chunk).matchAll(/Quorvane editor: (\S+)/g)) {
    if (!addresses.includes(found[1])) addresses.push(found[1]);
  }
});
const browser = await openBrowser(chromium);

async function openPage(address) {
  const page = await browser.context.newPage();
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  const ipc = await recordIpc(page, { standIn: true });
  await page.goto(address);
  await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });
  return { page, ipc, consoleLines };
}

let { page, consoleLines } = await openPage(app.address);
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const editor = () => page.locator(".item-editor");
const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
const focusedTestId = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? null);
const shot = (name) => page.screenshot({ path: path.join(artifacts, `desktop-basics-${name}.png`) });

const failed = await run([
  ["grid cells are buttons: Enter opens the item editor, Shift+F10 and the menu key the cell menu, focus comes back", async () => {
    await cell(0, 0).waitFor();
    equal(await cell(0, 0).getAttribute("role"), "button", "the cell's role");
    // Tab reaches the cells from the toolbar.
    await page.getByRole("button", { name: "Toggle sidebar" }).focus();
    for (let presses = 0; presses < 10 && (await focusedTestId()) !== "cell-0-0"; presses++) await page.keyboard.press("Tab");
    equal(await focusedTestId(), "cell-0-0", "Tab reaches the first cell");
    await page.keyboard.press("Enter");
    await editor().getByRole("heading", { name: "Button" }).waitFor();
    await page.keyboard.press("Escape");
    await editor().waitFor({ state: "detached" });
    await waitFor(async () => (await focusedTestId()) === "cell-0-0", "focus back on the cell after the editor");

    for (const key of ["Shift+F10", "ContextMenu"]) {
      await page.keyboard.press(key);
      const menu = page.getByRole("menu", { name: "Item actions" });
      await menu.waitFor({ timeout: 5000 });
      if (key === "Shift+F10") await shot("cell-menu-keyboard");
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      await waitFor(async () => (await focusedTestId()) === "cell-0-0", `focus back on the cell after ${key}`);
    }
  }],

  ["a focused palette entry joins the end of the shown list with Enter", async () => {
    await cell(0, 1).focus();
    await page.keyboard.press("Enter");
    await editor().getByRole("heading", { name: "Button" }).waitFor();
    const entries = editor().getByTestId("palette-entry");
    await entries.first().waitFor();
    const [first, second] = [entries.nth(0), entries.nth(1)];
    const labels = [await first.textContent(), await second.textContent()];
    await first.focus();
    await page.keyboard.press("Enter");
    await editor().getByRole("tab", { name: "Press 1" }).waitFor();
    await second.focus();
    await page.keyboard.press("Enter");
    await editor().getByRole("tab", { name: "Press 2" }).waitFor();
    const cards = editor().getByTestId("action-card");
    await waitFor(async () => (await cards.count()) === 2, "two cards");
    // Cards title an action in their own letter case.
    const shown = (await cards.allTextContents()).map((text) => text.toLowerCase());
    expect(
      shown[0].includes(labels[0].toLowerCase()) && shown[1].includes(labels[1].toLowerCase()),
      `the cards in order: ${shown} for ${labels}`,
    );
    await shot("palette-keyboard");
    await editor().getByRole("button", { name: "Cancel" }).click();
    const discard = page.getByRole("alertdialog", { name: "Discard changes?" });
    await discard.getByRole("button", { name: "Discard" }).click();
    await editor().waitFor({ state: "detached" });
  }],

  ["a dialog opened from a menu gives focus back to the menu's button", async () => {
    await page.getByRole("button", { name: "Profile actions" }).click();
    await page.getByRole("menuitem", { name: "Rename Profile" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename profile" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor(async () => (await focusedLabel()) === "Profile actions", "focus back on Profile actions");
  }],

  ["the release page writes no console.debug lines", async () => {
    await page.getByRole("tab", { name: "Events" }).click();
    await page.getByRole("tab", { name: "Variables" }).click();
    await page.getByRole("tab", { name: "Quorvane" }).click();
    await cell(0, 0).waitFor();
    const debug = consoleLines.filter((line) => line.type === "debug");
    equal(debug.length, 0, `console.debug lines (first: ${debug[0]?.text})`);
  }],

  ["a restart says the editor runs under a new address and where to find it, keeping the typed title", async () => {
    // A second page, which did not ask for the restart, hears of it from the host's close.
    const other = await openPage(app.address);
    await cell(1, 1).click();
    await editor().getByRole("heading", { name: "Button" }).waitFor();
    const title = editor().getByLabel("Text", { exact: true });
    await title.fill("Unsaved title");
    // The restart command as the settings' Restart App button sends it. Its answer may never
    // come: the page can be closed first, and that rejection must not end the run.
    page.evaluate(() => window.__QUORVANE__.invoke("restart_app", {})).catch(() => {});
    const said = "Quorvane restarted: the editor now runs under a new address.";
    const banner = page.getByRole("alert").filter({ hasText: said });
    await banner.waitFor({ timeout: 30000 });
    const text = await banner.textContent();
    for (const words of ["editor.url", "start quorvane again", path.join(app.data, "quorvane")]) {
      expect(text.includes(words), `the notice names ${words}: ${text}`);
    }
    expect(!text.includes("opened the editor anew"), `the notice claims a page was opened: ${text}`);
    await other.page.getByRole("alert").filter({ hasText: said }).waitFor({ timeout: 30000 });
    await other.page.close();
    equal(await title.inputValue(), "Unsaved title", "the typed title");
    expect(await editor().isVisible(), "the item editor stays open");
    const [notice, save] = [await banner.boundingBox(), await editor().getByRole("button", { name: "Save" }).boundingBox()];
    expect(save.y + save.height <= notice.y, `Save ends at ${save.y + save.height}, the notice starts at ${notice.y}`);
    await shot("restarted");
    await waitFor(() => addresses.length === 2, "the restarted application's editor address", 30000);
  }],

  ["a page whose application stopped says so at once and keeps the typed name", async () => {
    ({ page, consoleLines } = await openPage(addresses[1]));
    await page.getByRole("tab", { name: "Variables" }).click();
    await page.getByRole("button", { name: "Add Variable" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Variable" });
    await dialog.getByLabel("Name", { exact: true }).fill("half typed");
    await dialog.getByRole("combobox", { name: "Variable type" }).click();
    await page.getByRole("option", { name: "String", exact: true }).click();
    app.child.kill("SIGTERM");
    const started = Date.now();
    const banner = page.getByRole("alert").filter({ hasText: "Quorvane is no longer running" });
    await banner.waitFor({ timeout: 20000 });
    console.log(`note: the stop was shown ${Date.now() - started} ms after the signal`);
    await app.exited;
    equal(await dialog.getByLabel("Name", { exact: true }).inputValue(), "half typed", "the typed name");
    // Pressing Create now neither fails over to the error screen nor loses the input.
    await dialog.getByRole("button", { name: "Create" }).click();
    await sleep(300);
    expect(!(await page.getByRole("dialog", { name: "Error" }).isVisible()), "the error screen took over");
    equal(await dialog.getByLabel("Name", { exact: true }).inputValue(), "half typed", "the typed name after Create");
    // The notice covers nothing of the dialog or the page.
    const [notice, box] = [await banner.boundingBox(), await dialog.boundingBox()];
    expect(box.y + box.height <= notice.y, `the dialog ends at ${box.y + box.height}, the notice starts at ${notice.y}`);
    await shot("host-gone");
  }],
]);

await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
