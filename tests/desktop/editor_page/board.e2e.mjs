// The board view against the real application: profiles, pages and folders, dragging tiles,
// the cell menu, copy and paste across boards, profile export and import through the dialogs, a
// press on a web client shown live, and how fast an 8 x 8 board of pictures draws.
// Usage: node --experimental-websocket board.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { equal, expect, invokeData, loadPlaywright, recordIpc, run, sleep, startWithPage, waitFor } from "./harness.mjs";
import { item, nextState, png, state, webClient } from "./board_helpers.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { port, app, browser, page, problems } = await startWithPage(exe, chromium);
const ipc = await recordIpc(page, { standIn: true });
await page.goto(app.address);
await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });

const shot = (name) => page.screenshot({ path: path.join(artifacts, `board-${name}.png`) });
// A call of the test's own, outside the page's views; it answers the envelope's data.
const call = (cmd, args) => invokeData(page, cmd, args);
const cell = (row, col) => page.getByTestId(`cell-${row}-${col}`);
const count = (cmd) => ipc.named(cmd).length;
const last = (cmd) => ipc.named(cmd).at(-1)?.args;
async function menu(button, entry) {
  await page.getByRole("button", { name: button, exact: true }).click();
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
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
const pagesInOrder = (boards) =>
  boards.filter((board) => board.page).sort((a, b) => (a.page.position ?? 0) - (b.page.position ?? 0));
async function clientState() {
  return call("get_client_state");
}

let firstPage;
let alpha;
let beta;

const failed = await run([
  ["a new profile gets pages and a folder with a back item", async () => {
    await menu("Profile actions", "New Profile");
    const dialog = page.getByRole("dialog", { name: "New profile" });
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByText(/at least 1 character|Too small/i).waitFor();
    await dialog.getByLabel("Profile name").fill("Studio");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: "Studio" }).waitFor();
    equal(last("create_profile"), { name: "Studio" }, "create_profile");
    const created = ipc.answerOf("create_profile").at(-1).result.data;
    equal(last("set_current_profile_id"), { id: created }, "the new profile is made current");
    const pages = page.getByRole("group", { name: "Pages" });
    await pages.getByRole("button", { name: "1", exact: true }).waitFor();
    const before = await pages.getByRole("button", { name: /^\d+$/ }).count();
    for (let added = 0; added < 2; added++) {
      await menu("Page actions", "Add new");
      await pages.getByRole("button", { name: String(before + added + 1), exact: true }).waitFor();
    }
    equal(ipc.named("create_page").map((entry) => entry.args), [{ profileId: created }, { profileId: created }], "create_page");
    firstPage = (await clientState()).boardId;
    const boards = await call("get_boards", { profileId: created });
    const shown = boards.find((board) => board.id === firstPage);
    await menu("Folders", "New Folder");
    await page.getByRole("button", { name: "Folders", exact: true }).filter({ hasText: /Folder \d/ }).waitFor();
    const folderId = ipc.answerOf("create_board").at(-1).result.data;
    equal(last("create_board"), { profileId: created }, "create_board");
    const back = last("set_item").item;
    equal([back.boardId, back.row, back.col, back.states[0].title.value], [folderId, 0, 0, "Back"], "the back item");
    const action = back.triggers[0].actions[0];
    equal([back.triggers[0].type, action.type, action.group, JSON.parse(action.settings)], ["press", "open-board", "system", { boardUuid: shown.uuid }], "the back action");
    await cell(0, 0).getByText("Back").waitFor();
    equal(last("set_current_board_id"), { id: folderId }, "the folder is shown");
    await shot("folder");
    await pages.getByRole("button", { name: "1", exact: true }).click();
    await waitFor(async () => (await clientState()).boardId === firstPage, "back on the first page");
  }],

  ["dragging a tile onto another cell swaps them with one swap_items and no refetch", async () => {
    await call("set_item", { item: item(firstPage, 0, 0, [state("Alpha")]) });
    await call("set_item", { item: item(firstPage, 0, 1, [state("Beta")]) });
    await cell(0, 1).getByText("Beta").waitFor();
    alpha = Number(await cell(0, 0).getAttribute("data-item-id"));
    beta = Number(await cell(0, 1).getAttribute("data-item-id"));
    const reads = count("get_board_state");
    const swaps = count("swap_items");
    await cell(0, 0).dragTo(cell(1, 2));
    await cell(1, 2).getByText("Alpha").waitFor();
    await waitFor(async () => (await cell(0, 0).textContent()) === "", "the source cell empties");
    equal(ipc.named("swap_items").slice(swaps).map((entry) => entry.args), [{ boardId: firstPage, row1: 0, col1: 0, row2: 1, col2: 2 }], "swap_items");
    equal(count("get_board_state"), reads, "get_board_state calls during the drag");
    console.log(`ipc: a drag swap cost ${count("swap_items") - swaps} swap_items and ${count("get_board_state") - reads} get_board_state`);
  }],

  ["clicking a cell opens the item editor for that cell", async () => {
    const reads = count("get_item_by_position");
    await cell(2, 3).click();
    const editor = page.getByRole("dialog", { name: "Edit button" });
    await editor.waitFor();
    await waitFor(() => count("get_item_by_position") > reads, "the editor reads the cell");
    equal(last("get_item_by_position"), { boardId: firstPage, row: 2, col: 3 }, "get_item_by_position");
    await editor.getByRole("button", { name: "Close" }).first().click();
    await editor.waitFor({ state: "detached" });
  }],

  ["the cell menu offers its entries for empty and full cells", async () => {
    equal(await cellMenu(2, 4), [["Trigger", false], ["Copy", false], ["Delete", false]], "an empty cell, nothing copied");
    equal(await cellMenu(0, 1), [["Trigger", true], ["Copy", true], ["Delete", true]], "a full cell, nothing copied");
    await page.getByRole("menuitem", { name: "Copy" }).click();
    equal(await cellMenu(0, 1), [["Trigger", true], ["Copy", true], ["Paste", false], ["Delete", true]], "the copied item's cell");
    equal(await cellMenu(2, 4), [["Trigger", false], ["Copy", false], ["Paste", true], ["Delete", false]], "an empty cell, something copied");
    await cellMenu(1, 2);
    await page.getByRole("menuitem", { name: "Trigger" }).hover();
    await page.getByRole("menuitem", { name: "Hold" }).waitFor();
    await shot("cell-menu");
    await page.getByRole("menuitem", { name: "Hold" }).click();
    await waitFor(() => count("trigger_actions") > 0, "trigger_actions");
    equal(last("trigger_actions"), { type: "hold", itemId: alpha }, "trigger_actions");
    await page.keyboard.press("Escape");
  }],

  ["a copy pastes onto the shown cell of another board, asking before it replaces", async () => {
    await page.getByRole("group", { name: "Pages" }).getByRole("button", { name: "2", exact: true }).click();
    await waitFor(async () => (await clientState()).boardId !== firstPage, "the second page is shown");
    const secondPage = (await clientState()).boardId;
    await waitFor(async () => (await cell(0, 1).textContent()) === "", "the second page's grid");
    await cellMenu(1, 1);
    await page.getByRole("menuitem", { name: "Paste" }).click();
    await cell(1, 1).getByText("Beta").waitFor();
    equal(last("copy_item"), { id: beta, boardId: secondPage, row: 1, col: 1 }, "copy_item");
    const pastes = count("copy_item");
    await cellMenu(1, 1);
    await page.getByRole("menuitem", { name: "Paste" }).click();
    const question = page.getByRole("dialog", { name: "Quorvane" });
    await question.getByText("Are you sure you want to replace the existing item?").waitFor();
    await question.getByRole("button", { name: "No" }).click();
    await sleep(200);
    equal(count("copy_item"), pastes, "a refused replacement sends nothing");
    const first = await call("get_board_state", { boardId: firstPage });
    equal(first.items.map((entry) => [entry.row, entry.col]).sort(), [[0, 1], [1, 2]], "the first page keeps its items");
    await page.getByRole("group", { name: "Pages" }).getByRole("button", { name: "1", exact: true }).click();
    await waitFor(async () => (await clientState()).boardId === firstPage, "back on the first page");
    await cell(1, 2).getByText("Alpha").waitFor();
  }],

  ["a press on a web client changes the tile in the editor live", async () => {
    await call("set_item", { item: item(firstPage, 2, 0, [state("Off"), state("On")], [nextState()]) });
    await cell(2, 0).getByText("Off").waitFor();
    const itemId = Number(await cell(2, 0).getAttribute("data-item-id"));
    const reads = count("get_board_state");
    const device = webClient(port, "Tablet", "33333333-3333-4333-8333-333333333333");
    await device.opened;
    await waitFor(() => device.messages.length > 0, "the server greets the client");
    device.press(itemId);
    await cell(2, 0).getByText("On").waitFor({ timeout: 10000 });
    equal(count("get_board_state") - reads, 0, "get_board_state calls for a live change");
    console.log(`ipc: a live item-state-updates cost ${count("get_board_state") - reads} get_board_state`);
    await shot("view");
    device.socket.close();
  }],

  ["a profile exports through the save dialog and imports through the file picker", async () => {
    const profiles = (await call("get_profiles")).length;
    const downloaded = page.waitForEvent("download");
    await menu("Profile actions", "Export");
    const file = await downloaded;
    const exported = last("export_profile");
    equal(exported.profileId, (await clientState()).profileId, "the exported profile");
    expect(exported.path.includes("editor-exports") && exported.path.endsWith(".quorvane-profile"), `export path ${exported.path}`);
    const saved = path.join(app.home, file.suggestedFilename());
    await file.saveAs(saved);
    const chooser = page.waitForEvent("filechooser");
    await menu("Profile actions", "Import");
    await (await chooser).setFiles(saved);
    await waitFor(() => count("import_profile") > 0, "import_profile");
    expect(last("import_profile").path.includes("editor-uploads"), `import path ${last("import_profile").path}`);
    await waitFor(async () => (await call("get_profiles")).length === profiles + 1, "the imported profile");
    const imported = await waitFor(() => ipc.answerOf("import_profile").at(-1), "the import's answer");
    await waitFor(async () => (await clientState()).profileId === imported.result.data, "the imported profile is current");
    await page.getByRole("button", { name: "Profile", exact: true }).filter({ hasText: "Studio" }).waitFor();
  }],

  ["an 8 x 8 board of pictures draws from its answer", async () => {
    const profileId = await call("create_profile", { name: "Pictures" });
    await call("set_profile_layout", { layout: { profileId, rows: 8, cols: 8 } });
    // The pictures go on a second page, so the page is settled on the first when it is opened.
    await call("create_page", { profileId });
    const boardId = pagesInOrder(await call("get_boards", { profileId }))[1].id;
    const folder = await page.evaluate(() => window.__QUORVANE__.invoke("plugin:path|resolve_directory", { directory: "AppData" }));
    mkdirSync(path.join(folder, "files"), { recursive: true });
    for (let index = 0; index < 64; index++) {
      writeFileSync(path.join(folder, "files", `tile-${index}.png`), png((index * 37) % 256, (index * 91) % 256, 160));
    }
    for (let index = 0; index < 64; index++) {
      const icon = { id: null, path: `/files/tile-${index}.png`, version: 1, color: null, scale: 80, mode: null };
      await call("set_item", { item: item(boardId, Math.floor(index / 8), index % 8, [state(`${index}`, { icon })]) });
    }
    // A fresh page on that profile's first page; the answer's arrival is seen where the page's
    // command client receives it.
    await call("set_current_profile_id", { id: profileId });
    await page.addInitScript(() => {
      window.boardAnswers = [];
      let layer;
      Object.defineProperty(window, "__QUORVANE__", {
        configurable: true,
        get: () => layer,
        set(value) {
          const invoke = value.invoke;
          value.invoke = async (cmd, args) => {
            const answer = await invoke(cmd, args);
            if (cmd === "get_board_state") window.boardAnswers.push({ boardId: args.boardId, at: performance.now() });
            return answer;
          };
          layer = value;
        },
      });
    });
    await page.reload();
    await page.getByRole("group", { name: "Pages" }).getByRole("button", { name: "2", exact: true }).waitFor();
    await page.getByTestId("cell-7-7").waitFor();
    await sleep(500);
    await page.getByRole("group", { name: "Pages" }).getByRole("button", { name: "2", exact: true }).click();
    const drawn = await page.waitForFunction(
      (board) => {
        const answer = window.boardAnswers.find((entry) => entry.boardId === board);
        if (!answer) return false;
        const cells = document.querySelectorAll('[data-testid="board-grid"] [data-row]');
        if (cells.length !== 64) return false;
        window.tilesAt ??= performance.now();
        const images = document.querySelectorAll('[data-testid="board-grid"] img');
        if (images.length !== 64 || ![...images].every((image) => image.complete && image.naturalWidth > 0)) return false;
        return { tiles: window.tilesAt - answer.at, pictures: performance.now() - answer.at };
      },
      boardId,
      { polling: "raf", timeout: 20000 },
    );
    const { tiles, pictures } = await drawn.jsonValue();
    console.log(`perf: 8x8 board: tiles drawn ${tiles.toFixed(1)} ms and every picture loaded ${pictures.toFixed(1)} ms after its get_board_state answer (target 100 ms)`);
    await shot("8x8");
  }],

  ["an item saved onto another cell leaves its old cell empty in the editor and on a device, in one message", async () => {
    // The first page of the pictures' profile, which is empty.
    const { profileId } = await clientState();
    const boardId = pagesInOrder(await call("get_boards", { profileId }))[0].id;
    await page.getByRole("group", { name: "Pages" }).getByRole("button", { name: "1", exact: true }).click();
    await waitFor(async () => (await clientState()).boardId === boardId, "the first page is shown");
    await call("set_item", { item: item(boardId, 0, 0, [state("Mover")]) });
    await cell(0, 0).getByText("Mover").waitFor();
    const itemId = Number(await cell(0, 0).getAttribute("data-item-id"));
    const device = webClient(port, "Wall", "44444444-4444-4444-8444-444444444444");
    await device.opened;
    await waitFor(() => device.messages.some((text) => text.includes('"clientState"')), "the device's state");
    const heard = device.messages.length;
    await call("set_item", { item: { ...item(boardId, 1, 1, [state("Mover")]), id: itemId } });
    await cell(1, 1).getByText("Mover").waitFor();
    await waitFor(async () => (await cell(0, 0).textContent()) === "", "the old cell empties in the editor");
    const updates = await waitFor(
      () => device.messages.slice(heard).map((text) => JSON.parse(text).event).filter((event) => event.event === "itemsState"),
      "the device hears of the move",
    );
    await sleep(300);
    equal(device.messages.slice(heard).map((text) => JSON.parse(text).event.event), ["itemsState"], "the messages of the move");
    equal(
      updates[0].payload.map((entry) => [entry.id, entry.boardId, entry.row, entry.col]),
      [[0, boardId, 0, 0], [itemId, boardId, 1, 1]],
      "the cells the move told of",
    );
    await shot("moved");
    device.socket.close();
  }],
]);

if (problems.length > 0) console.log(`page errors:\n${problems.join("\n")}`);
await browser.close();
await app.stop();
process.exit(failed === 0 && problems.length === 0 ? 0 : 1);
