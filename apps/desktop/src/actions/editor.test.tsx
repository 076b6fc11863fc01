import { afterEach, describe, expect, it } from "vitest";

import { button, click, settle, text } from "../test/harness";
import { mountEditor, resources, type Mounted } from "./testing";
import type { EditorAction } from "./types";

function act(uuid: string, extra: Partial<EditorAction> = {}): EditorAction {
  return { id: null, uuid, type: "next-state", group: "system", settings: null, enabled: true, children: {}, ...extra };
}

let mounted: Mounted | null = null;
afterEach(async () => {
  await mounted?.unmount();
  mounted = null;
  document.body.innerHTML = "";
});

const cards = () => [...document.querySelectorAll<HTMLElement>('[data-testid="action-card"]')];

describe("the action list", () => {
  it("shows one card per action and opens child lists", async () => {
    mounted = await mountEditor([
      act("a"),
      act("r", { type: "random-action", children: { actions: [act("c"), act("d")] } }),
    ]);
    expect(cards()).toHaveLength(2);
    await click(button("Actions [2]"));
    expect(cards().map((card) => card.dataset.uuid)).toEqual(["c", "d"]);
    await click(button(/Back/));
    expect(cards()).toHaveLength(2);
  });
});
