// The variables tab against the real application: add, type change, edit and delete with the exact
// commands, and the list following changes made outside the page (a web-client press that runs a
// Set Variable action, and a second editor).
// Usage: node --experimental-websocket variables.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import path from "node:path";

import { equal, expect, invoke, loadPlaywright, recordIpc, run, startWithPage, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const { port, app, browser, page, problems } = await startWithPage(exe, chromium);
const ipc = await recordIpc(page, { standIn: true });
await page.goto(app.address);

const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });
const dialog = () => page.getByRole("dialog");
const variableCalls = () =>
  ipc.calls.filter((call) => /^(create|update|delete)_variable$/.test(call.cmd)).map((call) => [call.cmd, call.args]);
const row = (name) => page.locator("tbody tr").filter({ has: page.getByText(name, { exact: true }) });
const valueCell = (name) => row(name).locator("td").nth(2);
// The uuid the core gave a variable, from the page's own list.
const uuidOf = async (name) => (await invoke(page, "get_variables")).data.find((variable) => variable.name === name).uuid;

async function chooseType(label) {
  await dialog().getByRole("combobox", { name: "Variable type" }).click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

async function addVariable({ name, type, value, persistent }) {
  await page.getByRole("button", { name: "Add Variable" }).click();
  await dialog().getByRole("textbox").first().fill(name);
  await chooseType(type);
  if (type === "Boolean") {
    if (value) await dialog().getByRole("switch", { name: `${name} value` }).click();
  } else {
    // A number's value field is a number input (a spin button to assistive technology).
    await dialog().getByRole(type === "Number" ? "spinbutton" : "textbox", { name: `${name} value` }).fill(value);
  }
  if (persistent) await dialog().getByRole("switch", { name: "Variable persistence" }).click();
  await dialog().getByRole("button", { name: "Create" }).click();
  await dialog().waitFor({ state: "detached" });
}

// A web client on the server's client route, admitted by the AllowAll policy.
async function webClient(name, uuid) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/client`);
  const messages = [];
  socket.onmessage = (message) => messages.push(String(message.data));
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  socket.send(JSON.stringify({ type: "event", event: { event: "clientRegister", payload: { name, clientUuid: uuid } } }));
  await waitFor(() => messages.length > 0, "the client is admitted");
  return {
    press: (itemId) => socket.send(JSON.stringify({ type: "event", event: { event: "press", payload: itemId } })),
    close: () => socket.close(),
  };
}

const failed = await run([
  ["an empty list reads No Variables", async () => {
    await page.getByRole("tab", { name: "Variables" }).click();
    await page.getByRole("heading", { name: "Variables" }).waitFor({ timeout: 20000 });
    await page.getByText("No Variables").waitFor();
    const headings = await page.locator("thead th").allTextContents();
    equal(headings, ["Name", "Type", "Value", "Persistent", "Actions"], "the column headings");
  }],

  ["a blank name is refused in the dialog and nothing is sent", async () => {
    await page.getByRole("button", { name: "Add Variable" }).click();
    await dialog().getByRole("textbox").first().fill("   ");
    await dialog().getByRole("button", { name: "Create" }).click();
    await dialog().getByText("Variable name is required.").waitFor();
    await dialog().getByRole("textbox").first().fill("x");
    await dialog().getByRole("button", { name: "Create" }).click();
    await dialog().getByText("Variable type is required.").waitFor();
    await chooseType("Number");
    // A number input holds no blanks: blank is an empty field.
    await dialog().getByRole("spinbutton", { name: "x value" }).fill("");
    await dialog().getByRole("button", { name: "Create" }).click();
    await dialog().getByText("Number value must be finite.").waitFor();
    await shot("variables-dialog-error");
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await dialog().waitFor({ state: "detached" });
    equal(variableCalls(), [], "commands sent");
  }],

  ["adding sends create_variable, and update_variable only when the entered value or persistence differ", async () => {
    await addVariable({ name: "Speed", type: "Number", value: "0" });
    await addVariable({ name: "Greeting", type: "String", value: "hi", persistent: true });
    await row("Greeting").waitFor();
    const speed = await uuidOf("Speed");
    const greeting = await uuidOf("Greeting");
    equal(variableCalls(), [
      ["create_variable", { variable: { name: "Speed", type: "number", persistent: false } }],
      ["create_variable", { variable: { name: "Greeting", type: "string", persistent: true } }],
      ["update_variable", { variable: { uuid: greeting, name: "Greeting", persistent: true, value: "hi" } }],
    ], "commands");
    expect(speed !== greeting, "two uuids");
    equal(await valueCell("Speed").textContent(), "0", "Speed's value");
    equal(await valueCell("Greeting").textContent(), "hi", "Greeting's value");
  }],

  ["changing the type while adding resets the value to the new type's default", async () => {
    ipc.calls.length = 0;
    await page.getByRole("button", { name: "Add Variable" }).click();
    await dialog().getByRole("textbox").first().fill("Armed");
    await chooseType("Number");
    const number = dialog().getByRole("spinbutton", { name: "Armed value" });
    equal([await number.getAttribute("type"), await number.getAttribute("inputmode")], ["number", "decimal"], "the number field");
    await number.fill("7");
    await chooseType("String");
    equal(await dialog().getByRole("textbox", { name: "Armed value" }).inputValue(), "", "the string default");
    await chooseType("Number");
    equal(await dialog().getByRole("spinbutton", { name: "Armed value" }).inputValue(), "0", "the number default");
    await chooseType("Boolean");
    const toggle = dialog().getByRole("switch", { name: "Armed value" });
    equal(await toggle.getAttribute("aria-checked"), "false", "the boolean default");
    await toggle.click();
    await dialog().getByRole("button", { name: "Create" }).click();
    await dialog().waitFor({ state: "detached" });
    const armed = await uuidOf("Armed");
    equal(variableCalls(), [
      ["create_variable", { variable: { name: "Armed", type: "boolean", persistent: false } }],
      ["update_variable", { variable: { uuid: armed, name: "Armed", persistent: false, value: true } }],
    ], "commands");
    equal(await row("Armed").getByRole("switch", { name: "Armed value" }).getAttribute("aria-checked"), "true", "shown value");
    expect(await row("Armed").getByRole("switch", { name: "Armed value" }).isDisabled(), "the row's switch is not operable");
  }],

  ["editing sends one update_variable with the trimmed name and a parsed number", async () => {
    ipc.calls.length = 0;
    await page.getByRole("button", { name: "Edit Speed" }).click();
    await dialog().getByText("Edit the display name, value, and persistence mode.").waitFor();
    equal(await dialog().getByRole("combobox", { name: "Variable type" }).count(), 0, "type selects in the edit dialog");
    await dialog().getByText("Number", { exact: true }).waitFor();
    await dialog().getByRole("spinbutton", { name: "Speed value" }).fill("1e3");
    await dialog().getByRole("textbox").first().fill("  Speed  ");
    await dialog().getByRole("button", { name: "Save" }).click();
    await dialog().waitFor({ state: "detached" });
    const speed = await uuidOf("Speed");
    equal(variableCalls(), [["update_variable", { variable: { uuid: speed, name: "Speed", persistent: false, value: 1000 } }]], "commands");
    await waitFor(async () => (await valueCell("Speed").textContent()) === "1000", "the list shows 1000");
  }],

  ["a web-client press that runs Set Variable updates the list and the open edit dialog", async () => {
    const speed = await uuidOf("Speed");
    const profiles = (await invoke(page, "get_profiles")).data;
    const boards = (await invoke(page, "get_boards", { profileId: profiles[0].id })).data;
    const boardId = boards[0].id;
    const action = {
      id: null, uuid: "5b2c3c9e-5d0a-4c53-9e1b-7f0d8f3a2a11", type: "set-variable", group: "system",
      settings: JSON.stringify({ variableUuid: speed, value: 42 }), enabled: true, children: {},
    };
    const item = {
      id: null, boardId, row: 0, col: 0,
      states: [{ id: null, uuid: "0e7d1c9a-2f64-4f0b-8d7e-3c2b1a0f9e88", name: "On", title: null, icon: null, color: null }],
      triggers: [{ id: null, type: "press", actions: [action] }],
      events: [],
    };
    const saved = await invoke(page, "set_item", { item });
    expect(saved.success, `set_item: ${JSON.stringify(saved)}`);
    const stored = (await invoke(page, "get_item_by_position", { boardId, row: 0, col: 0 })).data;
    await page.getByRole("button", { name: "Edit Speed" }).click();
    equal(await dialog().getByRole("spinbutton", { name: "Speed value" }).inputValue(), "1000", "the dialog's value before");
    const client = await webClient("Test tablet", "3a1f6c2e-8b4d-4e7a-9c5f-2d6b8e0a1c33");
    ipc.calls.length = 0;
    client.press(stored.id);
    await waitFor(async () => (await valueCell("Speed").textContent()) === "42", "the list follows the press", 10000);
    await waitFor(
      async () => (await dialog().getByRole("spinbutton", { name: "Speed value" }).inputValue()) === "42",
      "the edit dialog starts again with the run's value",
    );
    expect(ipc.events.some((frame) => frame.event === "variable:updated" && frame.payload.uuid === speed), "no variable:updated");
    equal(variableCalls(), [], "the page sent no variable command");
    client.close();
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await dialog().waitFor({ state: "detached" });
  }],

  ["a second editor's change and deletion reach the list", async () => {
    const other = await browser.context.newPage();
    await other.goto(app.address);
    await other.waitForFunction(() => window.__QUORVANE__ !== undefined);
    const greeting = await uuidOf("Greeting");
    const answer = await invoke(other, "update_variable", {
      variable: { uuid: greeting, name: "Greeting", persistent: true, value: "" },
    });
    expect(answer.success, `update_variable: ${JSON.stringify(answer)}`);
    await waitFor(async () => (await valueCell("Greeting").textContent()) === '""', "the empty string shows as two quotes");
    await shot("variables-tab");
    const armed = await uuidOf("Armed");
    await invoke(other, "delete_variable", { uuid: armed });
    await row("Armed").waitFor({ state: "detached" });
    await other.close();
  }],

  ["deleting asks first and sends delete_variable with the uuid", async () => {
    ipc.calls.length = 0;
    const greeting = await uuidOf("Greeting");
    await page.getByRole("button", { name: "Delete Greeting" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText("This will permanently delete Greeting. Existing references will be left dangling safely.").waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    equal(variableCalls(), [], "nothing sent on cancel");
    await page.getByRole("button", { name: "Delete Greeting" }).click();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await row("Greeting").waitFor({ state: "detached" });
    equal(variableCalls(), [["delete_variable", { uuid: greeting }]], "commands");
    equal(await page.locator("tbody tr").count(), 1, "rows left");
  }],

  ["the page raised no errors", async () => {
    equal(problems, [], "page errors");
  }],
]);

await browser.close();
await app.stop();
process.exit(failed === 0 ? 0 : 1);
