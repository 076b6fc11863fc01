// What a user reaches on the editor page against the real application: names of any length kept
// in their boxes, the grid's focus ring seen on every tile colour, the top tabs and the steps that
// give focus back, and an address opened without its token that says how to open the editor.
// Usage: node --experimental-websocket reach.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";

import { item, state, webClient } from "./board_helpers.mjs";
import { equal, expect, invokeData, loadPlaywright, openBrowser, run, sleep, startWithPage, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { port, app, browser, page, problems } = await startWithPage(exe, chromium, (error) => error.stack ?? String(error));
await page.goto(app.address);
await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });

const shot = (name, target = page) => target.screenshot({ path: path.join(artifacts, `reach-${name}.png`) });
const call = (cmd, args) => invokeData(page, cmd, args);
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const focused = () =>
  page.evaluate(() => {
    const active = document.activeElement;
    return active && active !== document.body
      ? active.getAttribute("aria-label") ?? active.getAttribute("data-testid") ?? active.textContent.trim()
      : "body";
  });
async function menu(button, entry) {
  await page.getByRole("button", { name: button, exact: true }).click();
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
}

// Every shown element whose content runs past the window, or past a box that cuts it without an
// ellipsis; and whether the page scrolls sideways.
function overflows() {
  const found = [];
  const width = document.documentElement.clientWidth;
  for (const element of document.querySelectorAll("body *")) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility === "hidden" || style.position === "fixed" && element.closest(".host-gone")) continue;
    if (box.right > width + 1 || box.left < -1) {
      found.push(`${element.tagName}.${element.className} spans ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
  }
  const scrolls = document.documentElement.scrollWidth > width || document.body.scrollWidth > width;
  return { found: found.slice(0, 5), count: found.length, scrolls };
}

// Each element cut with an ellipsis names the whole text as its tooltip.
function cutWithoutTooltip(name) {
  const missing = [];
  for (const element of document.querySelectorAll("body *")) {
    if (element.children.length > 0 || !element.textContent.includes(name.slice(0, 40))) continue;
    if (element.scrollWidth <= element.clientWidth + 1) continue;
    const tooltip = element.closest("[title]")?.getAttribute("title") ?? element.closest("[data-state]")?.textContent;
    if (!tooltip?.includes(name)) missing.push(`${element.tagName}.${element.className}`);
  }
  return missing;
}

async function withinWindow(where) {
  const seen = await page.evaluate(overflows);
  expect(!seen.scrolls, `${where}: the window scrolls sideways`);
  equal(seen.found, [], `${where}: elements past the window (${seen.count})`);
}

const long = (word) => `${word} ${"x".repeat(500 - word.length - 1)}`;

const failed = await run([
  ["names of 500 characters keep every row in its box, with the whole name as the tooltip", async () => {
    const names = {
      profile: long("Profile"),
      folder: long("Folder"),
      device: long("Device"),
      // The core keeps variable names to 80 characters.
      variable: `Variable ${"x".repeat(71)}`,
      event: long("Event"),
      group: long("Group"),
      queue: long("Queue"),
      title: long("Title"),
    };
    const profileId = await call("create_profile", { name: names.profile });
    await call("set_current_profile_id", { id: profileId });
    const folderId = await call("create_board", { profileId });
    await call("rename_board", { boardId: folderId, name: names.folder });
    const [first] = (await call("get_boards", { profileId })).filter((board) => board.page);
    await call("set_item", { item: item(first.id, 0, 0, [state(names.title)]) });
    const device = webClient(port, names.device, "4c0f1b52-3a43-4e0e-9d3e-5d1f0b2a9c77");
    await device.opened;
    await call("create_variable", { variable: { name: names.variable, type: "string", persistent: false } });
    const groupId = (await call("create_event_group", { name: names.group })).id;
    const queueId = (await call("create_queue", { name: names.queue })).id;
    await call("create_event", { name: names.event, eventGroupId: groupId, queueId });

    await page.reload();
    await page.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: "Profile x" }).waitFor();
    await page.getByRole("button", { name: "Device", exact: true }).filter({ hasText: "Device x" }).waitFor({ timeout: 15000 });
    await withinWindow("the board view");
    const toolbar = await page.getByRole("button", { name: "Toggle sidebar" }).boundingBox();
    expect(toolbar.x + toolbar.width <= 1280, `the sidebar switch at ${toolbar.x}`);
    for (const name of [names.profile, names.device]) equal(await page.evaluate(cutWithoutTooltip, name), [], "cut without a tooltip");
    await shot("long-board");

    await page.getByRole("button", { name: "Profile", exact: true }).click();
    await page.getByRole("menu").filter({ hasText: "Profiles" }).waitFor();
    await withinWindow("the profile menu");
    equal(await page.evaluate(cutWithoutTooltip, names.profile), [], "profile menu: cut without a tooltip");
    await shot("long-profile-menu");
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("menu").filter({ hasText: "Folder actions" }).waitFor();
    await withinWindow("the folder menu");
    const rename = await page.getByRole("menuitem", { name: `Rename ${names.folder}` }).boundingBox();
    expect(rename.x + rename.width <= 1280, `the folder's rename button at ${rename.x}`);
    equal(await page.evaluate(cutWithoutTooltip, names.folder), [], "folder menu: cut without a tooltip");
    await shot("long-folder-menu");
    await page.getByRole("menuitem", { name: names.folder, exact: true }).click();
    await page.getByRole("button", { name: "Folders", exact: true }).filter({ hasText: "Folder x" }).waitFor();
    await withinWindow("a folder shown");
    await call("set_current_board_id", { id: first.id });

    await page.getByRole("button", { name: "Device", exact: true }).click();
    await page.getByRole("menu").filter({ hasText: "Devices" }).waitFor();
    await withinWindow("the device menu");
    await shot("long-device-menu");
    await page.keyboard.press("Escape");

    await page.getByRole("tab", { name: "Variables" }).click();
    await page.getByRole("button", { name: `Edit ${names.variable}` }).waitFor();
    await withinWindow("the variables tab");
    await shot("long-variables");

    await page.getByRole("tab", { name: "Events" }).click();
    await page.getByRole("button", { name: names.event, exact: true }).waitFor();
    await withinWindow("the events tab");
    await page.getByRole("button", { name: names.event, exact: true }).click();
    await sleep(300);
    await withinWindow("the event editor");
    await shot("long-events");
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "Queues" }).click();
    const queues = page.getByRole("dialog", { name: /Queues/ });
    await queues.waitFor();
    await withinWindow("the queues dialog");
    equal(await page.evaluate(cutWithoutTooltip, names.queue), [], "queues: cut without a tooltip");
    await shot("long-queues");
    await page.keyboard.press("Escape");
    await queues.waitFor({ state: "detached" });

    await page.getByRole("tab", { name: "Quorvane" }).click();
    await cell(0, 0).waitFor();
    const tile = await cell(0, 0).boundingBox();
    const text = await cell(0, 0).locator(".grid-item-text").boundingBox();
    expect(text === null || text.x >= tile.x - 1, "the tile's title stays in the tile");
    device.socket.close();
  }],

  ["Export in the toolbar saves the profile's archive as a browser saves it, whatever its name, one export after another", async () => {
    const shown = (await call("get_client_state")).profileId;
    // Each starts apart from the others and from the profile shown, so its button tells it is shown.
    const names = [
      long("Export"),
      "ж".repeat(300),
      'Say "hi" \\ back',
      "Stage/Left/../Right",
      "Кухня 台所 🎛️",
      "Plain",
    ];
    // A browser of its own that saves downloads under their names, through a partial file, as a
    // user's does (the test's browser names them by number).
    const other = await openBrowser(chromium);
    try {
      const user = await other.context.newPage();
      await user.goto(app.address);
      await user.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });
      const folder = path.join(app.home, "Downloads");
      mkdirSync(folder);
      const devtools = await other.context.newCDPSession(user);
      await devtools.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: folder, eventsEnabled: true });
      const offered = new Map();
      const ended = [];
      devtools.on("Browser.downloadWillBegin", (event) => offered.set(event.guid, event.suggestedFilename));
      devtools.on("Browser.downloadProgress", (event) => event.state !== "inProgress" && ended.push(event));
      const userMenu = async (button, entry) => {
        await user.getByRole("button", { name: button, exact: true }).click();
        await user.getByRole("menuitem", { name: entry, exact: true }).click();
      };

      for (const [index, name] of names.entries()) {
        await userMenu("Profile actions", "New Profile");
        const dialog = user.getByRole("dialog", { name: "New profile" });
        await dialog.getByLabel("Profile name").fill(name);
        await dialog.getByRole("button", { name: "Save" }).click();
        await dialog.waitFor({ state: "detached" });
        await user.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: name.slice(0, 6) }).waitFor();

        await userMenu("Profile actions", "Export");
        const what = `the download of a profile named with ${name.length} characters (${name.slice(0, 20)})`;
        const end = await waitFor(() => ended[index], what).catch(async (error) => {
          await shot(`export-${index}`, user);
          throw error;
        });
        equal(end.state, "completed", what);
        const saved = offered.get(end.guid);
        expect(saved.endsWith(".quorvane-profile"), `${what} is offered as ${saved}`);
        // Where the page's own upload would put it: the only folder an import reads from.
        const upload = path.join(app.data, "quorvane", "editor-uploads", `downloaded-${index}.quorvane-profile`);
        copyFileSync(path.join(folder, saved), upload);
        // The download is the archive of the profile shown: it imports back under the same name.
        const imported = await call("import_profile", { path: upload });
        const back = (await call("get_profiles")).find((entry) => entry.id === imported);
        equal(back?.name, name, "the name imported back");
      }
      await shot("exported", user);
    } finally {
      await other.close();
    }
    await call("set_current_profile_id", { id: shown });
    await page.reload();
    await page.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: "Profile x" }).waitFor();
  }],

  ["the focused cell's ring shows light and dark beside every tile colour, above its neighbours", async () => {
    await page.getByRole("button", { name: "Toggle sidebar" }).focus();
    for (let presses = 0; presses < 12 && (await focused()) !== "cell-0-1"; presses++) await page.keyboard.press("Tab");
    if ((await focused()) !== "cell-0-1") await cell(0, 1).focus();
    // The ring needs the keyboard's focus to show.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    equal(await focused(), await cell(0, 1).getAttribute("aria-label"), "the second cell has the focus");
    for (const colour of ["#ffffff", "#000000", "#808080", "#ff0000", "#3b82f6"]) {
      // Every tile, the focused one and its neighbours, in this colour.
      await page.evaluate((background) => {
        for (const tile of document.querySelectorAll(".bv-cell .grid-item")) tile.style.background = background;
      }, colour);
      const box = await cell(0, 1).boundingBox();
      const picture = await page.screenshot({
        clip: { x: box.x + box.width - 4, y: box.y + box.height / 2 - 1, width: 14, height: 2 },
      });
      const pixels = await page.evaluate(async (data) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        [canvas.width, canvas.height] = [image.width, image.height];
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        const row = context.getImageData(0, 0, image.width, 1).data;
        const light = [];
        for (let x = 0; x < image.width; x++) light.push(Math.round((row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3));
        return light;
      }, picture.toString("base64"));
      // Across the cell's right edge, into the gap and the neighbour: a light and a dark band.
      const outside = pixels.slice(4);
      expect(outside.some((value) => value >= 230) && outside.some((value) => value <= 25), `${colour}: ring pixels ${pixels}`);
      if (colour === "#808080") await shot("focus-ring-grey");
    }
    await page.evaluate(() => {
      for (const tile of document.querySelectorAll(".bv-cell .grid-item")) tile.style.background = "";
    });
    await shot("focus-ring");
  }],

  ["the top tabs are one Tab stop, moved between with the arrow keys, Home and End", async () => {
    const tabs = page.getByRole("tablist", { name: "Views" }).getByRole("tab");
    const stops = await tabs.evaluateAll((list) => list.filter((tab) => tab.tabIndex === 0).map((tab) => tab.textContent));
    equal(stops, ["Quorvane"], "the tabs in the Tab order");
    await page.getByRole("tab", { name: "Quorvane" }).focus();
    await page.keyboard.press("ArrowRight");
    equal(await focused(), "Events", "ArrowRight moves to Events");
    equal(await page.getByRole("tab", { name: "Quorvane" }).getAttribute("aria-selected"), "true", "passing over a tab chooses nothing");
    await page.keyboard.press("End");
    equal(await focused(), "Settings", "End moves to the last tab");
    await page.keyboard.press("ArrowRight");
    equal(await focused(), "Quorvane", "ArrowRight wraps to the first");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Home");
    equal(await focused(), "Quorvane", "Home moves to the first tab");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Add Variable" }).waitFor();
    equal(await page.getByRole("tab", { name: "Variables" }).getAttribute("aria-selected"), "true", "Enter chooses the focused tab");
    equal(await focused(), "Variables", "the chosen tab keeps the focus");
    await page.keyboard.press("Tab");
    expect((await page.evaluate(() => document.activeElement?.getAttribute("role"))) !== "tab", "Tab leaves the tab bar");
    await page.keyboard.press("Shift+Tab");
    equal(await focused(), "Variables", "Shift+Tab comes back to the chosen tab");
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    await cell(0, 0).waitFor();
  }],

  ["a tab's first open and the item editor never show an empty panel on the way", async () => {
    // Notes every moment the panel or the editor's dialog is drawn without its content.
    const watch = () =>
      page.evaluate(() => {
        window.__empty = [];
        const look = () => {
          const panel = document.querySelector('[role="tabpanel"]');
          if (panel && panel.children.length === 0) window.__empty.push("panel");
          const dialog = document.querySelector(".item-editor-dialog");
          if (dialog && !dialog.querySelector(".item-editor")) window.__empty.push("item editor");
        };
        window.__watching = new MutationObserver(look);
        window.__watching.observe(document.body, { childList: true, subtree: true });
      });
    const seen = () => page.evaluate(() => (window.__watching.disconnect(), [...new Set(window.__empty)]));
    await page.reload();
    await cell(0, 0).waitFor();
    await watch();
    await cell(0, 2).click();
    await page.locator(".item-editor").getByRole("heading", { name: "Button" }).waitFor();
    equal(await seen(), [], "drawn empty on the way to the item editor");
    await page.keyboard.press("Escape");
    await page.locator(".item-editor").waitFor({ state: "detached" });
    for (const [tab, content] of [
      ["Events", page.getByRole("button", { name: "Add" })],
      ["Variables", page.getByRole("button", { name: "Add Variable" })],
      ["Settings", page.getByRole("navigation", { name: "Settings sections" })],
      ["Quorvane", cell(0, 0)],
    ]) {
      await watch();
      await page.getByRole("tablist", { name: "Views" }).getByRole("tab", { name: tab }).click();
      await content.first().waitFor();
      equal(await seen(), [], `drawn empty on the way to ${tab}`);
    }
  }],

  ["focus goes back to Profile actions after Import, a dismissed Import and Delete Profile", async () => {
    // The profile shown is still the one named with 500 characters.
    const downloaded = page.waitForEvent("download", { timeout: 10000 });
    await menu("Profile actions", "Export");
    const saved = path.join(app.home, "exported.quorvane-profile");
    await (await downloaded).saveAs(saved);
    const profiles = (await call("get_profiles")).length;

    let chooser = page.waitForEvent("filechooser");
    await menu("Profile actions", "Import");
    await (await chooser).setFiles(saved);
    await waitFor(async () => (await call("get_profiles")).length === profiles + 1, "the imported profile");
    await waitFor(async () => (await focused()) === "Profile actions", "focus on Profile actions after Import").catch(async (error) => {
      throw new Error(`${error.message}; focused: ${await focused()}`);
    });

    chooser = page.waitForEvent("filechooser");
    await menu("Profile actions", "Import");
    await chooser;
    // A dismissed picker ends the step as well.
    await page.evaluate(() => document.querySelector('input[type="file"]')?.dispatchEvent(new Event("cancel")));
    await waitFor(async () => (await focused()) === "Profile actions", "focus on Profile actions after a dismissed Import");

    await menu("Profile actions", "Delete Profile");
    const confirm = page.getByRole("dialog", { name: "Are you absolutely sure?" });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await waitFor(async () => (await call("get_profiles")).length === profiles, "the profile deleted");
    await sleep(300);
    await waitFor(async () => (await focused()) === "Profile actions", "focus on Profile actions after Delete Profile");
  }],

  ["the Then and Else action lists give focus back to the button that opened them", async () => {
    await cell(1, 0).click();
    const editor = page.locator(".item-editor");
    await editor.getByRole("heading", { name: "Button" }).waitFor();
    await editor.getByPlaceholder("Search...").fill("If");
    const entry = editor.getByTestId("palette-entry").filter({ hasText: /if/i }).first();
    await entry.focus();
    await page.keyboard.press("Enter");
    const then = editor.getByRole("button", { name: "Actions [0]" }).first();
    await then.click();
    await waitFor(async () => (await focused()) === "Back", "focus on Back inside the Then list");
    await page.keyboard.press("Enter");
    await waitFor(
      async () => (await page.evaluate(() => document.activeElement?.dataset.branch ?? "")).endsWith(":then"),
      "focus back on the Then button",
    );
    await editor.getByRole("button", { name: "Add Else" }).click();
    await editor.getByRole("button", { name: "Actions [0]" }).nth(1).click();
    await waitFor(async () => (await focused()) === "Back", "focus on Back inside the Else list");
    await editor.getByRole("button", { name: "Back" }).click();
    // An Else list left empty is drawn again as Add Else, which takes the focus then.
    await waitFor(
      async () => (await page.evaluate(() => document.activeElement?.dataset.branch ?? "")).endsWith(":else"),
      "focus back on the Else button",
    );
    equal(await focused(), "Add Else", "the empty Else list's button");
    await editor.getByRole("button", { name: "Cancel" }).click();
    const discard = page.getByRole("alertdialog", { name: "Discard changes?" });
    if (await discard.isVisible().catch(() => false)) await discard.getByRole("button", { name: "Discard" }).click();
    await editor.waitFor({ state: "detached" });
  }],

  ["the address without its token says how to open the editor, with no error", async () => {
    const bare = app.address.replace(/#.*$/, "");
    const other = await openBrowser(chromium);
    try {
      const stray = await other.context.newPage();
      const lines = [];
      const thrown = [];
      stray.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
      stray.on("pageerror", (error) => thrown.push(String(error)));
      await stray.goto(bare);
      const heading = stray.getByRole("heading", { name: "Open the editor from Quorvane" });
      await heading.waitFor({ timeout: 10000 });
      const text = await stray.locator("main").textContent();
      for (const words of ["quorvane", "again", "editor.url", "data folder"]) {
        expect(text.includes(words), `the notice names ${words}: ${text}`);
      }
      await sleep(500);
      equal(thrown, [], "uncaught errors");
      equal(lines.filter((line) => line.startsWith("error")), [], "console errors");
      await shot("no-token", stray);
    } finally {
      await other.close();
    }
    // A page of this browser, which holds the session, reloads without its token as before.
    await page.goto(bare);
    await cell(0, 0).waitFor({ timeout: 10000 });
  }],

  ["no page error on the way", async () => {
    equal(problems, [], "page errors");
  }],
]);

await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
