import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { EnvironmentProvider } from "../app/environment";
import { CommandClient } from "../ipc/commandClient";
import { MockTransport, click, plugin, settle, text, type Answer } from "../test/harness";
import { TooltipProvider } from "../ui/controls";
import { useConditionResources, type ConditionContext } from "./index";
import type { ConditionAction } from "./model";

let root: Root | null = null;
let container: HTMLElement | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  container?.remove();
  root = null;
});

const lights = plugin({
  name: "lights",
  title: "Lights",
  sources: [
    { key: "scene", name: "Scene", type: "string", params: [{ key: "room", name: "Room", editor: "select", options: "rooms" }], operand: { editor: "select", options: "scenes" } },
  ],
  actions: [{ name: "Measure", type: "measure", editor: null, icon: null, produces: [{ key: "lux", name: "Lux", type: "number" }], context: "item" }],
});
const states = [
  { uuid: "s-1", name: "Off" },
  { uuid: "s-2", name: "On" },
];
const variables = [{ uuid: "v-1", name: "Count", type: "number" }];

function Host({ context, initial, preceding, writes }: { context: ConditionContext; initial: string | null; preceding: ConditionAction[]; writes: string[] }) {
  const [settings, setSettings] = useState(initial);
  const { renderIfElseCondition } = useConditionResources(context);
  const action = { uuid: "a-1", type: "if-else", group: "system", settings, enabled: true };
  return (
    <div>
      {renderIfElseCondition({
        action,
        precedingActions: preceding,
        onChange: (next) => {
          writes.push(next);
          setSettings(next);
        },
        children: <span>Then-branch</span>,
      })}
    </div>
  );
}

async function render(options: { initial?: string | null; preceding?: ConditionAction[]; answers?: Record<string, Answer> } = {}) {
  const transport = new MockTransport({ get_source_options: () => [], ...options.answers });
  const writes: string[] = [];
  const context: ConditionContext = { plugins: [lights], variables, states };
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  await act(async () =>
    root!.render(
      <QueryClientProvider client={queryClient}>
        <EnvironmentProvider value={{ client: new CommandClient(transport), updater: null, openUrl: async () => undefined }}>
          <TooltipProvider>
            <Host context={context} initial={options.initial ?? null} preceding={options.preceding ?? []} writes={writes} />
          </TooltipProvider>
        </EnvironmentProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  return { transport, writes };
}

const trigger = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;
const shownOptions = () => [...document.querySelectorAll('[role="option"]')].map((option) => option.textContent?.trim());
const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent?.trim());

async function openSelect(label: string) {
  await act(async () => {
    trigger(label).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
}

async function chooseOption(name: string) {
  const option = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((element) => element.textContent?.trim() === name)!;
  await act(async () => {
    option.focus();
    option.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
  await settle();
}

async function openMenuPath(label: string, ...path: string[]) {
  if (trigger(label).getAttribute("aria-expanded") === "true") await click(trigger(label));
  await click(trigger(label));
  for (const step of path) {
    const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((element) => element.textContent?.trim() === step)!;
    await click(item);
  }
}

describe("the If/Else condition row", () => {
  it("starts on Button State with only equality and a state select whose blank stores -1, writing nothing until changed", async () => {
    const { writes } = await render();
    expect(text()).toContain("If");
    expect(trigger("Condition source").textContent).toBe("Button State");
    expect(text()).toContain("Then-branch");
    await openSelect("Operator");
    expect(shownOptions()).toEqual(["Equals", "Not Equals"]);
    await chooseOption("Equals");
    await openSelect("State");
    expect(shownOptions()).toEqual(["", "Off", "On"]);
    await chooseOption("On");
    expect(JSON.parse(writes.at(-1)!)).toEqual({
      condition: { type: "predicate", source: { group: "item", key: "state", args: {}, action: null }, op: "eq", operand: { type: "string", value: "s-2" } },
    });
    await openSelect("State");
    await chooseOption("");
    expect(JSON.parse(writes.at(-1)!).condition.operand).toEqual({ type: "string", value: "-1" });
  });

  it("shows a disallowed stored operator as Equals and stores eq at the next edit", async () => {
    const gt = { type: "predicate", source: { group: "lights", key: "scene", args: { room: "" }, action: null }, op: "gt", operand: { type: "string", value: "" } };
    const { writes } = await render({ initial: JSON.stringify({ condition: gt }) });
    expect(trigger("Operator").textContent).toContain("Equals");
    expect(writes).toEqual([]);
    await openSelect("Operator");
    await chooseOption("Not Equals");
    expect(JSON.parse(writes[0]).condition.op).toBe("notEq");
  });

  it("offers a number variable all six operators, and shows earlier produced values as disabled when their action is", async () => {
    const measure = { uuid: "m-1", type: "measure", group: "lights", settings: null, enabled: false };
    await render({ preceding: [measure] });
    await openMenuPath("Condition source", "Lights");
    expect(menuItems()).toEqual(["Button", "Variables", "Lights", "Scene", "Measure"]);
    await openMenuPath("Condition source", "Lights", "Measure");
    const lux = [...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent?.trim() === "Lux (disabled)");
    expect(lux?.getAttribute("aria-disabled")).toBe("true");
    await openMenuPath("Condition source", "Variables", "Count");
    expect(trigger("Condition source").textContent).toBe("Count");
    await openSelect("Operator");
    expect(shownOptions()).toHaveLength(6);
  });

  it("asks the plugin for parameter options with the source's arguments and keeps an unlisted value", async () => {
    const scene = { type: "predicate", source: { group: "lights", key: "scene", args: { room: "attic" }, action: null }, op: "eq", operand: { type: "string", value: "" } };
    const { transport, writes } = await render({
      initial: JSON.stringify({ condition: scene }),
      answers: { get_source_options: (args) => (args.key === "rooms" ? [{ value: "hall", label: "Hall" }, { value: 2, label: "Two" }] : []) },
    });
    // "attic" is no longer listed: it stays selected, shown by its value.
    expect(trigger("Room").textContent).toBe("attic");
    const rooms = () => transport.named("get_source_options").filter((call) => call.args.key === "rooms");
    expect(rooms().map((call) => call.args)).toEqual([{ group: "lights", key: "rooms", args: { room: "attic" } }]);
    await click(trigger("Room"));
    expect(rooms()).toHaveLength(2);
    expect(shownOptions()).toEqual(["Hall", "Two", "attic"]);
    const two = [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((element) => element.textContent === "Two")!;
    await click(two);
    expect(JSON.parse(writes.at(-1)!).condition.source.args).toEqual({ room: "2" });
    // The value select of the same source gets an empty list and says so.
    await click(trigger("Value"));
    expect(text()).toContain("No options available");
    expect(transport.named("get_source_options").at(-1)!.args).toEqual({ group: "lights", key: "scenes", args: { room: "2" } });
  });
});
