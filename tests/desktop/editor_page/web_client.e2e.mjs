// The web client a phone loads from the LAN port, against the real application: it draws every
// cell of the layout by the editor's tile rules, tints drawings with the icon colour, fits square
// cells to a phone's screen, shows a line of status, and gives a press visible feedback. The
// editor and the client of one board are kept side by side as screenshots.
// Usage: node --experimental-websocket web_client.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { equal, expect, invokeData, loadPlaywright, run, sleep, startWithPage, waitFor } from "./harness.mjs";
import { item, nextState, png, state } from "./board_helpers.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { port, app, browser, page: editor, problems } = await startWithPage(exe, chromium, (error) => `editor: ${error}`);
await editor.goto(app.address);
await editor.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });
const call = (cmd, args) => invokeData(editor, cmd, args);

const PHONE = { width: 390, height: 844 };
const clientAddress = `http://127.0.0.1:${port}/client`;
const phone = await browser.context.newPage();
phone.on("pageerror", (error) => problems.push(`client: ${error}`));
await phone.setViewportSize(PHONE);

const shot = (target, name) => target.screenshot({ path: path.join(artifacts, `web-client-${name}.png`) });
const status = (target) => target.locator("#status").textContent();
const clientCells = () => phone.locator("#grid .cell");
// The tile at a cell of the client, and of the editor's grid.
const clientTile = (row, col) => phone.locator(`#grid .cell[data-row="${row}"][data-col="${col}"] .tile`);
const editorTile = (row, col) => editor.getByTestId(`cell-${row}-${col}`).locator(".grid-item");

// What a tile looks like, measured in its page: its box, its colours and corner, and its title's
// size in percent of the tile's width.
function measureTile(tile) {
  return tile.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const css = getComputedStyle(element);
    const span = element.querySelector(".grid-item-text span, .text span");
    const inner = box.width - parseFloat(css.borderLeftWidth) - parseFloat(css.borderRightWidth);
    return {
      left: box.left, top: box.top, width: box.width, height: box.height,
      background: css.backgroundColor,
      borderColor: css.borderTopColor,
      borderWidth: parseFloat(css.borderTopWidth),
      // A corner given in percent stays in percent in the computed style.
      radius: css.borderTopLeftRadius.endsWith("%") ? parseFloat(css.borderTopLeftRadius) / 100 : parseFloat(css.borderTopLeftRadius) / box.width,
      font: span ? parseFloat(getComputedStyle(span).fontSize) / inner : null,
      text: span ? span.textContent : null,
    };
  });
}

// The share of a picture's pixels near the given colour, counted by Chromium itself.
async function colourShare(buffer, [r, g, b]) {
  return phone.evaluate(async ({ data, target }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let near = 0;
    for (let index = 0; index < pixels.length; index += 4) {
      const distance = Math.abs(pixels[index] - target[0]) + Math.abs(pixels[index + 1] - target[1]) + Math.abs(pixels[index + 2] - target[2]);
      if (distance < 60) near += 1;
    }
    return near / (pixels.length / 4);
  }, { data: buffer.toString("base64"), target: [r, g, b] });
}

// The editor's grid and the phone's screen in one picture, to be looked at together.
async function sideBySide(left, right, name) {
  const sheet = await browser.context.newPage();
  await sheet.setViewportSize({ width: 1000, height: 900 });
  const picture = (buffer, label) =>
    `<figure><img src="data:image/png;base64,${buffer.toString("base64")}"><figcaption>${label}</figcaption></figure>`;
  await sheet.setContent(
    '<body style="margin:0;padding:16px;background:#333;color:#eee;font:14px sans-serif;display:flex;gap:24px;align-items:flex-start">' +
      picture(left, "Editor grid (1280 x 800 window)") + picture(right, "Web client (390 x 844 phone)") + "</body>",
  );
  await sheet.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
  await sheet.close();
}

// A star drawn in strokes only, as icon packs draw them: its colour comes from the icon colour.
const STAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" ' +
  'stroke-linecap="round" stroke-linejoin="round"><polygon points="12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2"/></svg>';

let client;
let profileId;
let boardId;
let pressable;

const failed = await run([
  ["while it connects the client says so in a line of status", async () => {
    // A socket that never answers keeps the client connecting.
    const waiting = await browser.context.newPage();
    await waiting.setViewportSize(PHONE);
    await waiting.routeWebSocket(/\/ws\/client$/, () => {});
    await waiting.goto(clientAddress);
    await waitFor(async () => (await status(waiting)) === "Connecting…", "the connecting line");
    equal(await waiting.locator("#grid .cell").count(), 0, "cells drawn before any state");
    await shot(waiting, "connecting");
    await waiting.close();
  }],

  ["a fresh profile shows its whole grid of empty tiles on a phone", async () => {
    await phone.goto(clientAddress);
    await waitFor(async () => (await clientCells().count()) > 0, "the client draws its grid");
    const uuid = await phone.evaluate(() => localStorage.getItem("quorvane.clientUuid"));
    client = (await call("get_clients")).find((entry) => entry.uuid === uuid);
    expect(client, `the client ${uuid} is registered`);
    // The editor edits this device's view, so both show one board.
    await call("set_current_client_id", { id: client.id });
    profileId = await call("create_profile", { name: "Phone" });
    await call("set_current_profile_id", { id: profileId });
    boardId = (await call("get_client_state")).boardId;
    await waitFor(async () => (await phone.evaluate(() => view.profileId)) === profileId, "the client follows the profile");
    await waitFor(async () => (await clientCells().count()) === 15, "3 x 5 cells for a profile without a layout");
    equal(await status(phone), "No buttons on this page yet. Add them in Quorvane on the computer.", "the empty board's line");
    const tiles = await Promise.all([0, 1, 2].flatMap((row) => [0, 1, 2, 3, 4].map((col) => measureTile(clientTile(row, col)))));
    for (const tile of tiles) {
      expect(Math.abs(tile.width - tile.height) <= 1, `a square tile: ${tile.width} x ${tile.height}`);
      equal(tile.background, "rgb(68, 68, 68)", "the default tile colour");
    }
    const grid = await phone.locator("#grid").boundingBox();
    expect(grid.width >= PHONE.width - 16 && grid.width <= PHONE.width, `the grid fills the phone's width: ${grid.width}`);
    // Commands of the test's own do not reach the editor's cache: it reads the profile anew.
    await editor.reload();
    await editor.getByTestId("cell-2-4").waitFor();
    const [editorFirst, clientFirst] = [await measureTile(editorTile(0, 0)), tiles[0]];
    equal(clientFirst.background, editorFirst.background, "the same empty tile colour as the editor");
    equal(clientFirst.radius.toFixed(3), editorFirst.radius.toFixed(3), "the same corner as the editor");
    await shot(phone, "fresh");
  }],

  ["the client draws one board's tiles as the editor does", async () => {
    const folder = await editor.evaluate(() => window.__QUORVANE__.invoke("plugin:path|resolve_directory", { directory: "AppData" }));
    mkdirSync(path.join(folder, "icons", "shapes"), { recursive: true });
    writeFileSync(path.join(folder, "icons", "shapes", "star.svg"), STAR);
    mkdirSync(path.join(folder, "files"), { recursive: true });
    writeFileSync(path.join(folder, "files", "teal.png"), png(0, 160, 160));
    await call("set_profile_layout", { layout: { profileId, rows: 4, cols: 3 } });
    await call("set_profile_style", {
      style: {
        profileId, spacing: 0, itemBorder: 1, itemBorderColor: "#3b82f6", itemBorderRadius: 4, itemBackgroundColor: "#1f2937",
        itemBackgroundImage: null, backgroundImage: null, backgroundColor: null,
      },
    });
    const star = { id: null, path: "/icons/shapes/star.svg", version: 1, color: "#ffffff", scale: 70, mode: null };
    const teal = { id: null, path: "/files/teal.png", version: 1, color: null, scale: 60, mode: null };
    const titled = (value, size, align, color) => ({ font: "Arial", value, align, color, size });
    const items = [
      item(boardId, 0, 0, [state("Star", { icon: star, color: { value: "#111111" } })]),
      item(boardId, 0, 1, [state("Size 12", { title: titled("Big", 12, "middle", "#facc15") })]),
      item(boardId, 0, 2, [state("Size 1", { title: titled("small title", 1, "top", "#ffffff") })]),
      item(boardId, 1, 1, [state("Picture", { icon: teal })]),
      item(boardId, 2, 0, [state("Off", { color: { value: "#7f1d1d" } }), state("On", { color: { value: "#166534" } })], [nextState()]),
    ];
    for (const entry of items) await call("set_item", { item: entry });
    await waitFor(async () => (await clientCells().count()) === 12, "4 x 3 cells");
    await waitFor(async () => (await clientTile(2, 0).textContent()) === "Off", "the items arrive");
    await editor.reload();
    await editor.getByTestId("cell-2-0").getByText("Off").waitFor();
    equal(await status(phone), "", "no status line once the board has items");
    // Pictures loaded in both pages.
    for (const target of [phone, editor]) {
      await target.waitForFunction(() => [...document.querySelectorAll("img, .icon-drawing svg")].length >= 2 &&
        [...document.querySelectorAll("img")].every((image) => image.complete && image.naturalWidth > 0));
    }
    // Geometry and colours, cell by cell, against the editor's own tiles.
    for (const [row, col] of [[0, 0], [0, 1], [0, 2], [1, 0], [1, 1], [2, 0], [3, 2]]) {
      const [mine, theirs] = [await measureTile(clientTile(row, col)), await measureTile(editorTile(row, col))];
      const where = `cell ${row},${col}`;
      equal(mine.background, theirs.background, `${where} background`);
      equal(mine.borderColor, theirs.borderColor, `${where} border colour`);
      equal(mine.radius.toFixed(3), theirs.radius.toFixed(3), `${where} corner`);
      equal(mine.text, theirs.text, `${where} title`);
      if (theirs.font !== null) equal(mine.font.toFixed(3), theirs.font.toFixed(3), `${where} title size`);
      expect(Math.abs(mine.width - mine.height) <= 1, `${where} square: ${mine.width} x ${mine.height}`);
    }
    const big = await measureTile(clientTile(0, 1));
    equal(big.font.toFixed(2), "0.82", "a title of size 12 takes 82 percent of the tile's width");
    const small = await measureTile(clientTile(0, 2));
    equal(small.font.toFixed(3), "0.105", "a title of size 1 takes 10.5 percent");
    equal(big.radius.toFixed(2), "0.20", "radius 4 rounds a fifth of the tile");
    // Spacing 0: tiles touch, as on the editor's grid.
    const [left, right] = [await measureTile(clientTile(0, 0)), await measureTile(clientTile(0, 1))];
    expect(Math.abs(left.left + left.width - right.left) < 0.5, `spacing 0 leaves a gap: ${right.left - left.left - left.width}`);
    // The white star shows white on its dark tile, in the client as in the editor.
    const [starClient, starEditor] = [await clientTile(0, 0).screenshot(), await editorTile(0, 0).screenshot()];
    const whiteInClient = await colourShare(starClient, [255, 255, 255]);
    const whiteInEditor = await colourShare(starEditor, [255, 255, 255]);
    console.log(`look: white share of the star tile: client ${(whiteInClient * 100).toFixed(1)} %, editor ${(whiteInEditor * 100).toFixed(1)} %`);
    expect(whiteInClient > 0.04, `the star is drawn white in the client (${whiteInClient})`);
    expect(whiteInEditor > 0.04, `the star is drawn white in the editor (${whiteInEditor})`);
    await sleep(300);
    const [phoneView, editorView] = [await phone.screenshot(), await editor.getByTestId("board-grid").screenshot()];
    writeFileSync(path.join(artifacts, "web-client-board.png"), phoneView);
    writeFileSync(path.join(artifacts, "web-client-editor-board.png"), editorView);
    await sideBySide(editorView, phoneView, "web-client-side-by-side");
    pressable = Number(await editor.getByTestId("cell-2-0").getAttribute("data-item-id"));
  }],

  ["each tile is a button that Tab reaches and Enter or Space presses", async () => {
    // Named by their titles; an empty cell is named "Empty" and takes no focus.
    for (const name of ["Star", "Big", "small title", "Picture", "Off"]) {
      equal(await phone.getByRole("button", { name, exact: true }).count(), 1, `the button named ${name}`);
    }
    const empty = phone.getByRole("button", { name: "Empty", exact: true });
    equal(await empty.count(), 7, "empty cells named Empty");
    for (const cell of await empty.all()) expect(await cell.isDisabled(), "an empty cell is not focusable");
    // Tab goes through the tiles in reading order and past the empty ones.
    await phone.evaluate(() => document.activeElement && document.activeElement.blur());
    const focusedName = () => phone.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
    const order = [];
    for (let step = 0; step < 5; step += 1) {
      await phone.keyboard.press("Tab");
      order.push(await focusedName());
    }
    equal(order.join(" | "), "Star | Big | small title | Picture | Off", "the tab order");
    const ring = await phone.evaluate(() => {
      const css = getComputedStyle(document.activeElement);
      return `${css.outlineStyle} ${css.outlineWidth} ${css.outlineColor}`;
    });
    equal(ring, "solid 3px rgb(255, 255, 255)", "the focused tile's ring");
    await shot(phone, "focused");
    // Enter: pressed while held, released on the key's release; the press moves the item to its
    // next state, and its redrawn tile keeps the focus.
    await phone.keyboard.down("Enter");
    await waitFor(async () => (await clientTile(2, 0).textContent()) === "On", "Enter presses the tile");
    await phone.keyboard.up("Enter");
    await waitFor(async () => (await phone.locator("#grid .tile.pressed").count()) === 0, "the release of Enter");
    equal(await focusedName(), "On", "the focus stays on the pressed tile");
    await phone.keyboard.press(" ");
    await waitFor(async () => (await clientTile(2, 0).textContent()) === "Off", "Space presses the tile");
    await editor.getByTestId("cell-2-0").getByText("Off").waitFor();
    equal(await focusedName(), "Off", "the focus stays after Space");
    await waitFor(async () => (await phone.locator("#grid .tile.pressed").count()) === 0, "the release of Space");
    await phone.evaluate(() => document.activeElement && document.activeElement.blur());
  }],

  ["a press shows while held and changes the tile in the client and the editor", async () => {
    const box = await clientTile(2, 0).boundingBox();
    await phone.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await phone.mouse.down();
    await waitFor(async () => (await clientTile(2, 0).getAttribute("class")).includes("pressed") ||
      (await clientTile(2, 0).textContent()) === "On", "the pressed look");
    // The answer to the press may redraw the tile while it is read: read the one in the page then.
    const readHeld = () => phone.locator(`#grid .tile[data-item-id="${pressable}"]`).evaluate((element) => ({
      transform: getComputedStyle(element).transform,
      ring: getComputedStyle(element.querySelector(".press")).borderTopColor,
    }));
    let held = await readHeld();
    await waitFor(async () => (held = await readHeld()).ring !== "", "the held tile in the page");
    expect(held.transform !== "none", `a held tile shrinks: ${held.transform}`);
    equal(held.ring, "rgb(255, 255, 255)", "a held tile is ringed in white");
    await shot(phone, "pressed");
    await phone.mouse.up();
    await waitFor(async () => (await clientTile(2, 0).textContent()) === "On", "the client shows the next state");
    await editor.getByTestId("cell-2-0").getByText("On").waitFor();
    await waitFor(async () => !(await clientTile(2, 0).getAttribute("class")).includes("pressed"), "the press look ends");
    equal((await measureTile(clientTile(2, 0))).background, "rgb(22, 101, 52)", "the next state's colour");
    // An empty tile sends nothing and shows no press.
    const empty = await clientTile(3, 2).boundingBox();
    await phone.mouse.click(empty.x + empty.width / 2, empty.y + empty.height / 2);
    equal(await phone.locator("#grid .tile.pressed").count(), 0, "an empty tile pressed");
  }],

  ["a deleted tile leaves an empty tile, and an emptied board says so", async () => {
    const before = await call("get_board_state", { boardId });
    for (const entry of before.items) await call("delete_item_by_position", { boardId, row: entry.row, col: entry.col });
    await waitFor(async () => (await status(phone)).startsWith("No buttons on this page yet"), "the empty board's line");
    equal(await clientCells().count(), 12, "every cell still drawn");
    equal(await phone.locator("#grid .tile[data-item-id]").count(), 0, "tiles with items left");
    const emptied = await measureTile(clientTile(0, 0));
    equal(emptied.background, "rgb(31, 41, 55)", "an emptied cell takes the style's tile colour");
    equal(emptied.text, null, "an emptied cell has no title");
  }],

  ["the grid fits square cells to the screen for each shape", async () => {
    const shapes = [
      { rows: 2, cols: 2, screen: PHONE },
      { rows: 8, cols: 4, screen: PHONE },
      { rows: 3, cols: 5, screen: { width: 844, height: 390 } },
      { rows: 1, cols: 8, screen: PHONE },
    ];
    for (const { rows, cols, screen } of shapes) {
      await phone.setViewportSize(screen);
      await call("set_profile_layout", { layout: { profileId, rows, cols } });
      await waitFor(async () => (await clientCells().count()) === rows * cols, `${rows} x ${cols} cells`);
      await sleep(100);
      const grid = await phone.locator("#grid").boundingBox();
      const room = await phone.locator("#area").boundingBox();
      const cell = await clientCells().first().boundingBox();
      const where = `${rows} x ${cols} on ${screen.width} x ${screen.height}`;
      expect(Math.abs(cell.width - cell.height) < 1, `${where}: square cells, ${cell.width} x ${cell.height}`);
      expect(grid.x >= 0 && grid.y >= 0 && grid.x + grid.width <= screen.width + 0.5 && grid.y + grid.height <= screen.height + 0.5,
        `${where}: the grid stays on the screen: ${JSON.stringify(grid)}`);
      const fills = Math.max(grid.width / room.width, grid.height / room.height);
      expect(fills > 0.9, `${where}: the grid fills the screen one way (${fills.toFixed(2)})`);
    }
    await shot(phone, "row-of-8");
    await phone.setViewportSize(PHONE);
  }],
]);

if (problems.length > 0) console.log(`page errors:\n${problems.join("\n")}`);
await browser.close();
await app.stop();
process.exit(failed === 0 && problems.length === 0 ? 0 : 1);
