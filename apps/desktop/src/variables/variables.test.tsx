import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { MockTransport, baseAnswers, button, click, openTab, renderPage, settle, text, type, type Rendered } from "../test/harness";
import { checkFields } from "./model";
import type { Variable } from "./model";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

async function variablesPage(initial: Variable[], overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  let store = [...initial];
  let next = 1;
  const answers = baseAnswers();
  answers.get_variables = () => store.map((variable) => ({ ...variable }));
  answers.create_variable = (args) => {
    const dto = args.variable as { name: string; type: Variable["type"]; persistent: boolean };
    const created: Variable = { uuid: `new-${next++}`, name: dto.name, type: dto.type, persistent: dto.persistent, value: dto.type === "number" ? 0 : dto.type === "boolean" ? false : "" };
    store = [...store, created];
    return created;
  };
  answers.update_variable = (args) => {
    const dto = args.variable as Variable;
    const found = store.find((variable) => variable.uuid === dto.uuid)!;
    const updated = { ...found, name: dto.name, persistent: dto.persistent, value: dto.value };
    store = store.map((variable) => (variable.uuid === dto.uuid ? updated : variable));
    return updated;
  };
  answers.delete_variable = (args) => {
    store = store.filter((variable) => variable.uuid !== args.uuid);
    return null;
  };
  Object.assign(answers, overrides);
  const transport = new MockTransport(answers);
  page = await renderPage(transport);
  await openTab("Variables");
  return transport;
}

const labelled = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const nameInput = () => document.querySelector<HTMLInputElement>(".variable-form input")!;
const rows = () => [...document.querySelectorAll("tbody tr")].map((row) => [...row.querySelectorAll("td")].slice(0, 3).map((cell) => cell.textContent));

async function chooseType(label: string) {
  await act(async () => {
    labelled("Variable type")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
  const option = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((element) => element.textContent === label)!;
  await act(async () => {
    option.focus();
    option.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
}

const commands = (transport: MockTransport) =>
  transport.calls.filter((call) => /_variable$/.test(call.cmd)).map((call) => [call.cmd, call.args]);

describe("the variables list", () => {
  it("shows each kind of value, and No Variables when there are none", async () => {
    await variablesPage([
      { uuid: "1", name: "Empty", type: "string", persistent: true, value: "" },
      { uuid: "2", name: "Speed", type: "number", persistent: false, value: 2.5 },
      { uuid: "3", name: "Armed", type: "boolean", persistent: false, value: true },
    ]);
    expect(rows()).toEqual([
      ["Empty", "String", '""'],
      ["Speed", "Number", "2.5"],
      ["Armed", "Boolean", ""],
    ]);
    expect(labelled("Armed value")!.getAttribute("aria-checked")).toBe("true");
    expect(labelled("Armed value")!.hasAttribute("disabled")).toBe(true);
    expect(labelled("Empty persistence")!.getAttribute("aria-checked")).toBe("true");
    expect(labelled("Edit Speed")).not.toBeNull();
    await page!.unmount();
    page = null;
    await variablesPage([]);
    expect(text()).toContain("No Variables");
  });
});

describe("the variable form", () => {
  it.each([
    [{ name: "  ", type: "string", text: "", flag: false, persistent: false }, "Variable name is required."],
    [{ name: "a", type: null, text: "", flag: false, persistent: false }, "Variable type is required."],
    [{ name: "a", type: "number", text: "  ", flag: false, persistent: false }, "Number value must be finite."],
    [{ name: "a", type: "number", text: "1e999", flag: false, persistent: false }, "Number value must be finite."],
    [{ name: "a", type: "number", text: "abc", flag: false, persistent: false }, "Number value must be finite."],
  ] as const)("refuses %o with %s", (fields, message) => {
    expect(checkFields(fields)).toEqual({ ok: false, message });
  });

  it("shows the name error in the dialog and sends nothing", async () => {
    const transport = await variablesPage([]);
    await click(button("Add Variable"));
    await type(nameInput(), "   ");
    await click(button("Create"));
    expect(text()).toContain("Variable name is required.");
    await type(nameInput(), "x");
    expect(text()).not.toContain("Variable name is required.");
    await click(button("Create"));
    expect(text()).toContain("Variable type is required.");
    expect(commands(transport)).toEqual([]);
  });

  it.each([
    ["0", [["create_variable", { variable: { name: "Speed", type: "number", persistent: false } }]]],
    [
      "5",
      [
        ["create_variable", { variable: { name: "Speed", type: "number", persistent: false } }],
        ["update_variable", { variable: { uuid: "new-1", name: "Speed", persistent: false, value: 5 } }],
      ],
    ],
    [
      "1e3",
      [
        ["create_variable", { variable: { name: "Speed", type: "number", persistent: false } }],
        ["update_variable", { variable: { uuid: "new-1", name: "Speed", persistent: false, value: 1000 } }],
      ],
    ],
  ])("adds a number variable with %s in the commands it needs", async (value, expected) => {
    const transport = await variablesPage([]);
    await click(button("Add Variable"));
    await type(nameInput(), " Speed ");
    await chooseType("Number");
    const valueInput = labelled(" Speed  value") as HTMLInputElement;
    expect(valueInput.value).toBe("0");
    expect(valueInput.getAttribute("inputmode")).toBe("decimal");
    expect(valueInput.type).toBe("number");
    await type(valueInput, value);
    await click(button("Create"));
    expect(commands(transport)).toEqual(expected);
    expect(text()).not.toContain("Add Variable?");
    expect(document.querySelector(".variable-form")).toBeNull();
    expect(rows()[0].slice(0, 2)).toEqual(["Speed", "Number"]);
  });

  it("shows the core's error in the dialog, which stays open", async () => {
    const transport = await variablesPage([], {
      create_variable: () => {
        throw new Error("Variable name already exists: SPEED");
      },
    });
    await click(button("Add Variable"));
    await type(nameInput(), "SPEED");
    await chooseType("String");
    await click(button("Create"));
    expect(text()).toContain("Variable name already exists: SPEED");
    expect(nameInput().value).toBe("SPEED");
    expect(transport.named("create_variable")).toHaveLength(1);
  });

  it("edits a boolean without a type select, and starts again when a run changes the variable", async () => {
    const armed: Variable = { uuid: "3", name: "Armed", type: "boolean", persistent: false, value: false };
    const transport = await variablesPage([armed]);
    await click(labelled("Edit Armed")!);
    expect(text()).toContain("Edit Variable");
    expect(labelled("Variable type")).toBeNull();
    expect(document.querySelector(".variable-form .badge")?.textContent).toBe("Boolean");
    await type(nameInput(), "Armed2");
    await transport.emit("variable:updated", { ...armed, value: true });
    expect(nameInput().value).toBe("Armed");
    const dialogSwitch = document.querySelector<HTMLElement>('.variable-form [aria-label="Armed value"]')!;
    expect(dialogSwitch.getAttribute("aria-checked")).toBe("true");
    await click(labelled("Variable persistence")!);
    await click(button("Save"));
    expect(commands(transport)).toEqual([["update_variable", { variable: { uuid: "3", name: "Armed", persistent: true, value: true } }]]);
  });

  it("deletes after confirmation and shows a failure under the name", async () => {
    let fail = true;
    const transport = await variablesPage([{ uuid: "1", name: "Gone", type: "string", persistent: false, value: "x" }], {
      delete_variable: () => {
        if (fail) throw new Error("Variable not found: 1");
        return null;
      },
    });
    await click(labelled("Delete Gone")!);
    expect(text()).toContain("This will permanently delete Gone. Existing references will be left dangling safely.");
    await click(button("Delete"));
    expect(document.querySelector("tbody")?.textContent).toContain("Variable not found: 1");
    fail = false;
    await click(labelled("Delete Gone")!);
    await click(button("Delete"));
    expect(document.querySelector("tbody")?.textContent).not.toContain("Variable not found");
    expect(transport.named("delete_variable").map((call) => call.args)).toEqual([{ uuid: "1" }, { uuid: "1" }]);
  });
});
