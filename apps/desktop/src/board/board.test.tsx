import { QueryClient } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MockTransport, baseAnswers, click, renderPage, settle, text, type Rendered } from "../test/harness";
import { registerAnimated } from "./animationSync";
import { cellMetrics, gridSize, gridValues } from "./BoardGrid";
import { cellMenu, pastePlan } from "./cellMenu";
import { useCopyStore } from "./copyStore";
import { titleFontPercent } from "./GridItem";
import { pictureKind, prepareDrawing } from "./IconPicture";
import { applyItemStateUpdate, applyItemStateUpdates } from "./liveUpdates";
import { pagesOf } from "./queries";
import { boardBackground, fileAddress, iconAddress } from "./rules";
import { readSidebarFlag } from "./sidebarFlag";
import type { BoardState, ItemView } from "./types";

const item = (id: number, row: number, col: number, title = `t${id}`): ItemView => ({
  id,
  boardId: 7,
  row,
  col,
  state: {
    id: id * 10,
    title: { value: title, align: null, font: null, color: null, size: null },
    icon: null,
    color: null,
  },
});

describe("item-state-updates", () => {
  const board = (): Pick<BoardState, "items"> => ({ items: [item(1, 0, 0), item(2, 0, 1)] });

  it.each([
    ["replaces an occupied cell with the entry", { boardId: 7, row: 0, col: 1, id: 9, state: { id: 90 } }, [1, 9]],
    ["empties an occupied cell for an entry without id", { boardId: 7, row: 0, col: 1, id: null, state: { id: 1 } }, [1]],
    ["empties an occupied cell for an entry without state", { boardId: 7, row: 0, col: 0, id: 5, state: null }, [2]],
    ["appends an entry for an empty cell", { boardId: 7, row: 2, col: 2, id: 8, state: { id: 80 } }, [1, 2, 8]],
    ["leaves an empty cell empty for an entry without state", { boardId: 7, row: 2, col: 2, id: 8 }, [1, 2]],
    // The core's form of a deleted or emptied cell.
    ["empties an occupied cell for an item id 0", { boardId: 7, row: 0, col: 1, id: 0, state: { id: 0, title: null, icon: null, color: null } }, [1]],
    ["leaves an empty cell empty for an item id 0", { boardId: 7, row: 2, col: 2, id: 0, state: { id: 0, title: null, icon: null, color: null } }, [1, 2]],
  ])("%s", (_name, entry, ids) => {
    const before = board();
    const after = applyItemStateUpdate(before, entry);
    expect(after.items.map((entry) => entry.id)).toEqual(ids);
    // Untouched items keep their identity, so only the touched tile draws again.
    for (const kept of after.items.filter((candidate) => candidate.id === 1 || candidate.id === 2)) {
      expect(before.items).toContain(kept);
    }
  });

  it("patches cached boards only, in order, and fetches nothing for the others", () => {
    const queryClient = new QueryClient();
    queryClient.setQueryData(["board", 7], board());
    applyItemStateUpdates(queryClient, [
      { boardId: 7, row: 0, col: 0, id: 3, state: { id: 30 } },
      { boardId: 8, row: 0, col: 0, id: 4, state: { id: 40 } },
      { boardId: 7, row: 0, col: 0, id: null, state: null },
    ]);
    expect(queryClient.getQueryData<BoardState>(["board", 7])!.items.map((entry) => entry.id)).toEqual([2]);
    expect(queryClient.getQueryData(["board", 8])).toBeUndefined();
  });
});

describe("the cell menu", () => {
  it.each([
    ["an empty cell, nothing copied", undefined, null, [["Trigger", false], ["Copy", false], ["Delete", false]]],
    ["an empty cell, something copied", undefined, 4, [["Trigger", false], ["Copy", false], ["Paste", true], ["Delete", false]]],
    ["a full cell, nothing copied", item(1, 0, 0), null, [["Trigger", true], ["Copy", true], ["Delete", true]]],
    ["the copied item's own cell", item(4, 0, 0), 4, [["Trigger", true], ["Copy", true], ["Paste", false], ["Delete", true]]],
    ["another full cell", item(1, 0, 0), 4, [["Trigger", true], ["Copy", true], ["Paste", true], ["Delete", true]]],
  ])("%s", (_name, cell, copied, expected) => {
    expect(cellMenu(cell, copied).map(({ entry, enabled }) => [entry, enabled])).toEqual(expected);
  });

  it("pastes onto the shown board, asking only before replacing an item", () => {
    expect(pastePlan(undefined, 4, 12, 1, 2)).toEqual({ ask: false, args: { id: 4, boardId: 12, row: 1, col: 2 } });
    expect(pastePlan(item(1, 1, 2), 4, 12, 1, 2).ask).toBe(true);
  });
});

describe("the grid and tile rules", () => {
  it("defaults to 3 rows of 5 at most 800 x 480 pixels, with spacing 2 and border 1", () => {
    expect(gridValues({ rows: null, cols: null }, { spacing: null, itemBorder: null })).toEqual({
      rows: 3, cols: 5, spacing: 2, border: 1, maxWidth: 800, maxHeight: 480,
    });
  });

  it("draws a stored layout that is out of reach within bounds, so the page stays usable", () => {
    const style = { spacing: null, itemBorder: null };
    const drawn = (rows: number | null, cols: number | null) => {
      const values = gridValues({ rows, cols }, style);
      return [values.rows, values.cols];
    };
    expect(drawn(8, 8)).toEqual([8, 8]);
    expect(drawn(1000, 1000)).toEqual([64, 64]);
    expect(drawn(2147483647, 1)).toEqual([64, 1]);
    expect(drawn(-1, 0)).toEqual([3, 5]);
    expect(drawn(2.5, Number.NaN)).toEqual([3, 5]);
  });

  it("fills the width of a tall area and the height of a wide one", () => {
    expect(gridSize({ width: 400, height: 1000 }, 3, 5, 800, 480)).toEqual({ width: 400, height: 240 });
    expect(gridSize({ width: 2000, height: 300 }, 3, 5, 800, 480)).toEqual({ width: 500, height: 300 });
    expect(gridSize({ width: 4000, height: 3000 }, 3, 5, 800, 480)).toEqual({ width: 800, height: 480 });
  });

  it("rounds margins and borders to whole pixels of the cell's width", () => {
    expect(cellMetrics(800, 8, 0, 0)).toEqual({ margin: 0, borderWidth: 0 });
    // Spacing 6 keeps 12 percent of a 100-pixel cell.
    expect(cellMetrics(800, 8, 6, 1)).toEqual({ margin: 12, borderWidth: 2 });
    expect(cellMetrics(830, 8, 6, 1)).toEqual({ margin: 12, borderWidth: 2 });
  });

  it("sizes titles from their size", () => {
    expect([titleFontPercent(4), titleFontPercent(12), titleFontPercent(1)]).toEqual([18, 82, 10.5]);
  });

  it("turns stored paths into asset addresses once the data folder is known", () => {
    expect(fileAddress("/files/a b.png", null)).toBeNull();
    expect(fileAddress("", "/data")).toBeNull();
    expect(fileAddress("//files/a b.png", "/data/quorvane")).toBe("/asset/files/a%20b.png");
    expect(iconAddress("/icons/pack/icons/x.svg", 3, "/d")).toBe("/asset/icons/pack/icons/x.svg?v=3");
    expect(pictureKind("/asset/icons/p/icons/x.SVG?v=3")).toBe("svg");
    expect(pictureKind("/asset/files/noext?v=1.5")).toBe("");
  });

  it("paints the board background, covering or scaled for a preview", () => {
    expect(boardBackground({ backgroundColor: "#123", backgroundImage: null }, "/d")).toEqual({ backgroundColor: "#123" });
    const full = boardBackground({ backgroundColor: null, backgroundImage: "/files/bg.jpg" }, "/d");
    expect(full).toMatchObject({ backgroundImage: 'url("/asset/files/bg.jpg")', backgroundSize: "cover" });
    expect(boardBackground({ backgroundColor: null, backgroundImage: "/files/bg.jpg" }, "/d", 120, 1200).backgroundSize).toBe("1000%");
    expect(boardBackground({ backgroundColor: null, backgroundImage: "/files/bg.jpg" }, null)).toEqual({});
  });

  it("strips scripts, handlers and outside references from drawings and strokes them in the icon colour", () => {
    const drawn = prepareDrawing(
      '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script>' +
        '<a href="javascript:alert(3)"><path d="M0 0" onclick="x()"/></a><use href="http://evil/x.svg#a"/></svg>',
      "#ff0000",
    );
    expect(drawn).not.toMatch(/script|onload|onclick|javascript|evil|href=/);
    expect(drawn).toContain('stroke="#ff0000"');
  });

  it("orders pages by position, a missing one counting as 0, ties in list order", () => {
    const board = (id: number, position: number | null | undefined, page = true) => ({
      id, uuid: `u${id}`, name: null, page: page ? { boardId: id, position: position as number } : null,
    });
    expect(pagesOf([board(1, 2), board(2, null), board(3, 0), board(4, 0, false), board(5, 1)]).map((b) => b.id)).toEqual([2, 3, 5, 1]);
  });

  it("reads the sidebar flag, true unless stored false", () => {
    const storage = (value: string | null) => ({ getItem: () => value });
    expect([null, "false", "true", "{oops", '"x"'].map((value) => readSidebarFlag(storage(value)))).toEqual([true, false, true, true, true]);
  });
});

// The page over a mock core: one profile with a page showing two items.
function boardCore() {
  const answers = baseAnswers();
  answers.get_client_state = () => ({ clientId: null, profileId: 1, boardId: 7 });
  answers.get_boards = () => [
    { id: 7, uuid: "u7", name: null, page: { boardId: 7, position: 0 } },
    { id: 8, uuid: "u8", name: null, page: { boardId: 8, position: 1 } },
  ];
  answers.get_board_state = ({ boardId }) => ({ items: boardId === 7 ? [item(1, 0, 0, "One"), item(2, 0, 1, "Two")] : [] });
  answers.copy_item = () => null;
  answers.trigger_actions = () => null;
  answers.set_current_board_id = () => null;
  return new MockTransport(answers);
}

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
  useCopyStore.setState({ copiedItemId: null });
});

function cell(row: number, col: number): HTMLElement {
  return document.querySelector<HTMLElement>(`[data-testid="cell-${row}-${col}"]`)!;
}

async function rightClick(element: Element) {
  await act(async () => {
    element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
  });
  await settle();
}

function menuEntries(): [string, boolean][] {
  const menu = document.querySelector('[role="menu"]');
  return [...(menu?.querySelectorAll('[role="menuitem"]') ?? [])].map((entry) => [
    entry.textContent ?? "",
    !entry.hasAttribute("data-disabled"),
  ]);
}

describe("the board grid on the page", () => {
  it("draws the board's tiles and patches one tile live without reading the board again", async () => {
    const transport = boardCore();
    page = await renderPage(transport);
    expect(text()).toContain("One");
    expect(document.querySelectorAll("[data-row]")).toHaveLength(15);
    const reads = transport.named("get_board_state").length;
    await transport.emit("item-state-updates", [{ boardId: 7, row: 0, col: 1, id: 2, state: { id: 3, title: { value: "Live" } } }]);
    expect(cell(0, 1).textContent).toBe("Live");
    expect(transport.named("get_board_state")).toHaveLength(reads);
    await transport.emit("item-state-updates", [{ boardId: 7, row: 0, col: 0, id: null, state: null }]);
    expect(cell(0, 0).textContent).toBe("");
  });

  it("offers the menu's entries for empty and full cells and pastes onto the shown board", async () => {
    const transport = boardCore();
    page = await renderPage(transport);
    await rightClick(cell(2, 4));
    expect(menuEntries()).toEqual([["Trigger", false], ["Copy", false], ["Delete", false]]);
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await rightClick(cell(0, 0));
    expect(menuEntries()).toEqual([["Trigger", true], ["Copy", true], ["Delete", true]]);
    await click([...document.querySelectorAll('[role="menuitem"]')].find((entry) => entry.textContent === "Copy")!);
    expect(useCopyStore.getState().copiedItemId).toBe(1);
    await rightClick(cell(0, 0));
    expect(menuEntries()).toContainEqual(["Paste", false]);
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await rightClick(cell(1, 3));
    await click([...document.querySelectorAll('[role="menuitem"]')].find((entry) => entry.textContent === "Paste")!);
    expect(transport.named("copy_item").map((call) => call.args)).toEqual([{ id: 1, boardId: 7, row: 1, col: 3 }]);
  });
});

function menuItem(label: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find(
    (entry) => entry.textContent?.trim() === label,
  );
  if (!found) throw new Error(`no menu entry ${label}`);
  return found;
}

// Opens a toolbar menu; on a busy machine the menu closed just before may still be going away, so
// the trigger is pressed again until the menu shows.
async function openMenu(label: string) {
  const trigger = () => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  const shown = () => {
    const menu = document.getElementById(trigger().getAttribute("aria-controls") ?? "");
    return trigger().getAttribute("aria-expanded") === "true" && menu?.querySelector('[role="menuitem"]') != null;
  };
  for (let attempt = 0; attempt < 5; attempt++) {
    await click(trigger());
    const deadline = Date.now() + 2000;
    while (!shown() && Date.now() < deadline) await settle(20);
    if (shown()) return;
  }
}

function profileCore(profiles: number, pages: number, shown = 1) {
  const answers = baseAnswers();
  answers.get_client_state = () => ({ clientId: null, profileId: 1, boardId: shown });
  answers.get_profiles = () => Array.from({ length: profiles }, (_, index) => ({ id: index + 1, name: `P${index + 1}` }));
  answers.get_boards = () =>
    Array.from({ length: pages }, (_, index) => ({ id: index + 1, uuid: `u${index + 1}`, name: null, page: { boardId: index + 1, position: index } }));
  return answers;
}

describe("failed item commands", () => {
  it("raise a failed paste to the error boundary", async () => {
    const transport = boardCore();
    transport.answers.copy_item = () => {
      throw new Error("Item not found");
    };
    page = await renderPage(transport);
    useCopyStore.setState({ copiedItemId: 99 });
    await rightClick(cell(2, 2));
    await click([...document.querySelectorAll('[role="menuitem"]')].find((entry) => entry.textContent === "Paste")!);
    expect(text()).toContain("Error: Item not found");
  });
});

describe("the toolbar's enabled rules", () => {
  it.each([
    [1, 8, false, true],
    [2, 9, true, false],
  ])("with %i profiles and %i pages: Delete Profile %s, Add new %s", async (profiles, pages, deletable, addable) => {
    page = await renderPage(new MockTransport(profileCore(profiles, pages)));
    await openMenu("Profile actions");
    expect(!menuItem("Delete Profile").hasAttribute("data-disabled")).toBe(deletable);
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await openMenu("Page actions");
    expect(!menuItem("Add new").hasAttribute("data-disabled")).toBe(addable);
  });

  it.each([
    ["succeeds", "ok", [["set_current_profile_id", { id: 1 }], ["set_current_board_id", { id: 2 }]]],
    ["fails after removing the page", "repair", [["set_current_profile_id", { id: 1 }], ["set_current_board_id", { id: 2 }]]],
    ["fails and keeps the page", "refused", []],
  ])("deleting the third page, when the delete %s, selects the profile and then the second page after it", async (_case, outcome, selections) => {
    const answers = profileCore(1, 3, 3);
    let boards = answers.get_boards({}) as Array<{ id: number }>;
    answers.get_boards = () => boards;
    let finish: () => void = () => undefined;
    answers.delete_board = () =>
      new Promise<void>((resolve, reject) => {
        finish = () => {
          if (outcome !== "refused") boards = boards.filter((board) => board.id !== 3);
          if (outcome === "ok") resolve();
          else reject(new Error(outcome === "repair" ? "No fallback board available" : "Board not found: 3"));
        };
      });
    answers.set_current_profile_id = () => null;
    answers.set_current_board_id = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    const selected = () =>
      transport.calls.filter((call) => call.cmd.startsWith("set_current_")).map((call) => [call.cmd, call.args]);
    await openMenu("Page actions");
    await click(menuItem("Delete"));
    expect(text()).toContain("This will permanently delete this page and everything on it.");
    await click([...document.querySelectorAll("button")].filter((entry) => entry.textContent === "Delete").at(-1)!);
    expect(transport.named("delete_board").map((call) => call.args)).toEqual([{ boardId: 3 }]);
    // Nothing is selected while the delete runs: its own repair may move the state elsewhere.
    expect(selected()).toEqual([]);
    finish();
    await settle();
    await settle();
    expect(selected()).toEqual(selections);
    expect(text()).not.toContain("Error");
  });

  it("sends nothing when the import picker is dismissed", async () => {
    const transport = new MockTransport(profileCore(1, 1));
    page = await renderPage(transport);
    await openMenu("Profile actions");
    await click(menuItem("Import"));
    const picker = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(picker.accept).toBe(".quorvane-profile");
    await act(async () => picker.dispatchEvent(new Event("cancel")));
    await settle();
    expect(transport.named("import_profile")).toHaveLength(0);
    expect(document.querySelector('input[type="file"]')).toBeNull();
  });
});

describe("animated pictures", () => {
  it("restart together, once per burst of registrations", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "Date"] });
    try {
      const images = [0, 1].map(() => {
        const image = document.createElement("img");
        image.setAttribute("src", "/asset/files/spin.gif?v=2");
        return image;
      });
      const first = registerAnimated(images[0]);
      vi.advanceTimersByTime(60);
      const second = registerAnimated(images[1]);
      vi.advanceTimersByTime(99);
      expect(images[0].getAttribute("src")).toBe("/asset/files/spin.gif?v=2");
      vi.advanceTimersByTime(20);
      const reloaded = images.map((image) => image.getAttribute("src"));
      expect(reloaded[0]).toMatch(/^\/asset\/files\/spin\.gif\?t=\d+$/);
      expect(reloaded[1]).toBe(reloaded[0]);
      first();
      second();
    } finally {
      vi.useRealTimers();
    }
  });
});
