// The current board's items as tiles in the profile's grid: click to edit, drag to swap, a menu
// to trigger, copy, paste and delete; live item changes patch the cached board state.
import { autoScrollForElements } from "@atlaskit/pragmatic-drag-and-drop-auto-scroll/element";
import { combine } from "@atlaskit/pragmatic-drag-and-drop/combine";
import {
  draggable,
  dropTargetForElements,
  monitorForElements,
} from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import { attachClosestEdge } from "@atlaskit/pragmatic-drag-and-drop-hitbox/closest-edge";
import * as ContextMenu from "@radix-ui/react-context-menu";
import { useQueryClient } from "@tanstack/react-query";
import { nanoid } from "nanoid";
import {
  createContext,
  memo,
  Suspense,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { createStore, useStore, type StoreApi } from "zustand";

import { useCommandClient } from "../app/environment";
import { useServerPortAhead } from "../app/queries";
import { EditItemDialog } from "../item/EditItemDialog";
import { itemQuery } from "../item/queries";
import { useCoreEvent } from "../app/useCoreEvent";
import { Spinner } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { queryKeys } from "../app/queryKeys";
import { cellMenu, itemAt, pastePlan, triggerEntries } from "./cellMenu";
import { useCopyStore } from "./copyStore";
import { ConfirmDialog } from "./dialogs";
import { GridItem } from "./GridItem";
import { applyItemStateUpdates } from "./liveUpdates";
import { useAppDataDir, useBoardState, useLayout, useStyle } from "./queries";
import { ask } from "./question";
import { iconAddress } from "./rules";
import type { ItemView, Style } from "./types";
import { useRaise } from "./useRaise";

// The longest a click waits for the cell's item before the editor opens anyway.
const EDITOR_READ_WAIT_MS = 250;

const cellPixels = 160;

// The most rows or columns the editor draws. A stored layout comes from imports and other
// editors too; a huge one would otherwise stall or crash the page, leaving nothing to fix it with.
export const MAX_DRAWN_CELLS = 64;

function drawnCount(value: number | null | undefined, fallback: number): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 1) return fallback;
  return Math.min(value, MAX_DRAWN_CELLS);
}

// Grid values with their defaults for a profile without them.
export function gridValues(
  layout: { rows?: number | null; cols?: number | null },
  style: Partial<Pick<Style, "spacing" | "itemBorder">>,
) {
  const rows = drawnCount(layout.rows, 3);
  const cols = drawnCount(layout.cols, 5);
  return {
    rows,
    cols,
    spacing: style.spacing ?? 2,
    border: style.itemBorder ?? 1,
    maxWidth: cols * cellPixels,
    maxHeight: rows * cellPixels,
  };
}

// The grid's size in the area: the full width or the full height, whichever keeps cols : rows.
export function gridSize(
  area: { width: number; height: number },
  rows: number,
  cols: number,
  maxWidth: number,
  maxHeight: number,
) {
  const ratio = area.height > 0 ? area.width / area.height : 1;
  if (ratio < cols / rows) {
    const width = Math.min(area.width, maxWidth);
    return { width, height: (width * rows) / cols };
  }
  const height = Math.min(area.height, maxHeight);
  return { width: (height * cols) / rows, height };
}

// Cell margin and tile border in whole pixels for a grid of the given width.
export function cellMetrics(gridWidth: number, cols: number, spacing: number, border: number) {
  const cell = gridWidth / cols;
  return { margin: Math.round((spacing * cell * 2) / 100), borderWidth: Math.round((border * cell * 2) / 100) };
}

// The border width the grid computed for its tiles.
export const GridContext = createContext<number | null>(null);

export function useGridContext(): number {
  const value = useContext(GridContext);
  if (value === null) throw new Error("useGridContext has to be used within <GridContext.Provider>");
  return value;
}

interface DragState {
  over: string | null;
  setOver(key: string | null): void;
}

const DragDropContext = createContext<StoreApi<DragState> | null>(null);

export function DragDropProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() =>
    createStore<DragState>((set) => ({ over: null, setOver: (over) => set({ over }) })),
  );
  return <DragDropContext.Provider value={store}>{children}</DragDropContext.Provider>;
}

export function useDragDropContext(): StoreApi<DragState> {
  const store = useContext(DragDropContext);
  if (!store) throw new Error("useDragDropContext has to be used within <DragDropProvider>");
  return store;
}

// The area's size, measured at once and then at most once per 50 ms of size changes.
function useAreaSize(element: HTMLDivElement | null) {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      setSize((old) =>
        old && old.width === rect.width && old.height === rect.height ? old : { width: rect.width, height: rect.height },
      );
    };
    measure();
    let held: ReturnType<typeof setTimeout> | null = null;
    const observer = new ResizeObserver(() => {
      if (held !== null) return;
      held = setTimeout(() => {
        held = null;
        measure();
      }, 50);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      if (held !== null) clearTimeout(held);
    };
  }, [element]);
  return size;
}

export function BoardGrid({ boardId, profileId }: { boardId: number; profileId: number }) {
  // Held as state: the grid measures the area in its own layout effect, which runs before a
  // parent's ref would be set.
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  const queryClient = useQueryClient();
  // Patches every cached board while the grid area is shown.
  useCoreEvent("item-state-updates", (payload) => applyItemStateUpdates(queryClient, payload));
  useEffect(() => (area ? autoScrollForElements({ element: area }) : undefined), [area]);
  return (
    // The area scrolls only when the window is smaller than the grid can shrink to.
    <div
      className="bv-grid-area"
      ref={setArea}
      style={{ overflowX: "auto", overflowY: "auto" }}
      data-testid="board-grid-area"
    >
      <Suspense fallback={<Spinner size={32} label="Loading board" />}>
        <Grid key={boardId} boardId={boardId} profileId={profileId} area={area} />
      </Suspense>
    </div>
  );
}

function Grid({
  boardId,
  profileId,
  area,
}: {
  boardId: number;
  profileId: number;
  area: HTMLDivElement | null;
}) {
  useRenderLog("Grid");
  // A board or profile gone meanwhile draws as an empty grid of the defaults.
  const items = useBoardState(boardId)?.items ?? [];
  const layout = useLayout(profileId);
  const style = useStyle(profileId);
  const appDataDir = useAppDataDir();
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const raise = useRaise();
  const copiedItemId = useCopyStore((state) => state.copiedItemId);
  const setCopiedItemId = useCopyStore((state) => state.setCopiedItemId);
  // Drags never cross boards: each grid has its own token.
  const [token] = useState(() => nanoid());
  const [editing, setEditing] = useState<{ row: number; col: number } | null>(null);
  // The item editor's actions need the server's address: asked for now, opening it does not wait.
  useServerPortAhead();
  // The editor opens once its item is read (or after a short wait, when it then waits in place):
  // opened at once, it would show nothing until the renderer's pause for loading states is over.
  const opening = useRef(0);
  const openEditor = (cell: { row: number; col: number }) => {
    const ticket = ++opening.current;
    const read = queryClient.ensureQueryData(itemQuery(client, boardId, cell.row, cell.col)).catch(() => undefined);
    const waited = new Promise((resolve) => setTimeout(resolve, EDITOR_READ_WAIT_MS));
    void Promise.race([read, waited]).then(() => {
      if (opening.current === ticket) setEditing(cell);
    });
  };
  const [menuCell, setMenuCell] = useState<{ row: number; col: number } | null>(null);
  const menuOpener = useRef<HTMLElement | null>(null);
  const [deleting, setDeleting] = useState<{ row: number; col: number } | null>(null);
  const measured = useAreaSize(area);

  const { rows, cols, spacing, border, maxWidth, maxHeight } = gridValues(layout ?? {}, style ?? {});
  const size = measured ? gridSize(measured, rows, cols, maxWidth, maxHeight) : null;
  const ratio = measured && measured.height > 0 ? measured.width / measured.height : 1;
  // Margin and border follow the shape of the area, not every change of its size.
  const metrics = useMemo(
    () => cellMetrics(size?.width ?? 0, cols, spacing, border),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [ratio, rows, cols, spacing, border, size === null],
  );

  useEffect(
    () =>
      monitorForElements({
        canMonitor: ({ source }) => source.data.token === token,
        onDrop: ({ source, location }) => {
          const target = location.current.dropTargets[0];
          if (!target) return;
          const { row: row1, col: col1 } = source.data;
          const { row: row2, col: col2 } = target.data;
          if ([row1, col1, row2, col2].every((value) => typeof value === "number")) {
            // The moved items come back through the live updates.
            void client
              .swapItems(boardId, row1 as number, col1 as number, row2 as number, col2 as number)
              .catch(() => undefined);
          }
        },
      }),
    [token, client, boardId],
  );

  const menuItem = menuCell ? itemAt(items, menuCell.row, menuCell.col) : undefined;
  const entries = menuCell ? cellMenu(menuItem, copiedItemId) : [];
  const enabled = (entry: string) => entries.find((candidate) => candidate.entry === entry)?.enabled ?? false;

  const paste = async (cell: { row: number; col: number }, item: ItemView | undefined) => {
    if (copiedItemId === null) return;
    const plan = pastePlan(item, copiedItemId, boardId, cell.row, cell.col);
    if (plan.ask && !(await ask("Are you sure you want to replace the existing item?"))) return;
    try {
      const { id, boardId: target, row, col } = plan.args;
      await client.copyItem(id, target, row, col);
      await queryClient.invalidateQueries({ queryKey: queryKeys.allItems });
    } catch (error) {
      raise(error);
    }
  };

  const remove = async (cell: { row: number; col: number }) => {
    setDeleting(null);
    try {
      await client.deleteItem(boardId, cell.row, cell.col);
      await queryClient.invalidateQueries({ queryKey: queryKeys.allItems });
    } catch (error) {
      raise(error);
    }
  };

  if (!size) return null;
  const cells: ReactNode[] = [];
  for (let row = 0; row < rows; row += 1) {
    const line: ReactNode[] = [];
    for (let col = 0; col < cols; col += 1) {
      line.push(
        <GridCell
          key={col}
          row={row}
          col={col}
          token={token}
          item={itemAt(items, row, col)}
          style={style}
          appDataDir={appDataDir}
          margin={metrics.margin}
          onOpen={openEditor}
        />,
      );
    }
    cells.push(
      <div className="bv-row" key={row}>
        {line}
      </div>,
    );
  }

  return (
    <GridContext.Provider value={metrics.borderWidth}>
      <DragDropProvider>
        <ContextMenu.Root modal={false} onOpenChange={(open) => !open && setMenuCell(null)}>
          <ContextMenu.Trigger asChild>
            <div
              className="bv-grid"
              style={{ width: size.width, height: size.height }}
              data-testid="board-grid"
              data-rows={rows}
              data-cols={cols}
              onContextMenu={(event) => {
                const cell = (event.target as HTMLElement).closest<HTMLElement>("[data-row]");
                if (!cell) return event.preventDefault();
                menuOpener.current = cell;
                setMenuCell({ row: Number(cell.dataset.row), col: Number(cell.dataset.col) });
              }}
            >
              {cells}
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            <ContextMenu.Content
              className="menu"
              aria-label="Item actions"
              onCloseAutoFocus={(event) => {
                // Back to the cell the menu was opened for.
                event.preventDefault();
                if (menuOpener.current?.isConnected) menuOpener.current.focus({ preventScroll: true });
              }}
            >
              <ContextMenu.Sub>
                <ContextMenu.SubTrigger className="menu-item" disabled={!enabled("Trigger")}>
                  Trigger
                </ContextMenu.SubTrigger>
                <ContextMenu.Portal>
                  <ContextMenu.SubContent className="menu">
                    {triggerEntries.map(({ type, label }) => (
                      <ContextMenu.Item
                        key={type}
                        className="menu-item"
                        onSelect={() => menuItem && void client.trigger(type, menuItem.id).catch(() => undefined)}
                      >
                        {label}
                      </ContextMenu.Item>
                    ))}
                  </ContextMenu.SubContent>
                </ContextMenu.Portal>
              </ContextMenu.Sub>
              <ContextMenu.Item
                className="menu-item"
                disabled={!enabled("Copy")}
                onSelect={() => menuItem && setCopiedItemId(menuItem.id)}
              >
                Copy
              </ContextMenu.Item>
              {entries.some((entry) => entry.entry === "Paste") ? (
                <ContextMenu.Item
                  className="menu-item"
                  disabled={!enabled("Paste")}
                  onSelect={() => menuCell && void paste(menuCell, menuItem)}
                >
                  Paste
                </ContextMenu.Item>
              ) : null}
              <ContextMenu.Item
                className="menu-item"
                disabled={!enabled("Delete")}
                onSelect={() => menuCell && setDeleting(menuCell)}
              >
                Delete
              </ContextMenu.Item>
            </ContextMenu.Content>
          </ContextMenu.Portal>
        </ContextMenu.Root>
        <ConfirmDialog
          open={deleting !== null}
          onOpenChange={(open) => !open && setDeleting(null)}
          title="Delete Item?"
          text="This will permanently delete this item. This action cannot be reverted."
          destructive
          onConfirm={() => deleting && void remove(deleting)}
        />
        <EditItemDialog cell={editing && { boardId, ...editing }} onClose={() => setEditing(null)} />
      </DragDropProvider>
    </GridContext.Provider>
  );
}

// Each cell is a drag source and a drop target; only unchanged props skip drawing again, so a
// live update draws just the tile it touched.
const GridCell = memo(function GridCell({
  row,
  col,
  token,
  item,
  style,
  appDataDir,
  margin,
  onOpen,
}: {
  row: number;
  col: number;
  token: string;
  item: ItemView | undefined;
  style: Style | null;
  appDataDir: string | null;
  margin: number;
  onOpen(cell: { row: number; col: number }): void;
}) {
  const element = useRef<HTMLDivElement>(null);
  const borderWidth = useGridContext();
  const drag = useDragDropContext();
  const key = `${row}:${col}`;
  const dragOver = useStore(drag, (state) => state.over === key);

  useEffect(() => {
    const cell = element.current;
    if (!cell) return;
    return combine(
      draggable({ element: cell, getInitialData: () => ({ type: "cell", row, col, token }) }),
      dropTargetForElements({
        element: cell,
        canDrop: ({ source }) => source.data.token === token && source.data.type === "cell",
        getIsSticky: () => false,
        getData: ({ input, element: target }) =>
          attachClosestEdge({ row, col }, { input, element: target, allowedEdges: ["top", "right", "bottom", "left"] }),
        onDragEnter: () => drag.getState().setOver(key),
        onDragLeave: () => {
          if (drag.getState().over === key) drag.getState().setOver(null);
        },
        onDrop: () => {
          if (drag.getState().over === key) drag.getState().setOver(null);
        },
      }),
    );
  }, [row, col, token, drag, key]);

  const state = item?.state;
  return (
    <div
      ref={element}
      className="bv-cell"
      style={{ margin }}
      data-row={row}
      data-col={col}
      data-item-id={item?.id}
      data-testid={`cell-${row}-${col}`}
      role="button"
      tabIndex={0}
      aria-label={`${state?.title?.value || (item ? "Button" : "Empty cell")}, row ${row + 1}, column ${col + 1}`}
      onClick={() => onOpen({ row, col })}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onOpen({ row, col });
        } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
          // The cell menu opens at the cell, as a right click there would open it.
          event.preventDefault();
          const box = event.currentTarget.getBoundingClientRect();
          event.currentTarget.dispatchEvent(
            new MouseEvent("contextmenu", {
              bubbles: true,
              cancelable: true,
              clientX: box.left + box.width / 2,
              clientY: box.top + box.height / 2,
            }),
          );
        }
      }}
    >
      <GridItem
        text={state?.title?.value}
        textColor={state?.title?.color}
        textAlign={state?.title?.align}
        textSize={state?.title?.size}
        iconSrc={state?.icon?.path ? iconAddress(state.icon.path, state.icon.version, appDataDir) : null}
        iconColor={state?.icon?.color}
        iconSize={state?.icon?.scale}
        background={state?.color?.value ?? style?.itemBackgroundColor ?? null}
        borderWidth={borderWidth}
        borderColor={style?.itemBorderColor ?? null}
        borderRadius={style?.itemBorderRadius ?? null}
        dragOver={dragOver}
      />
    </div>
  );
});
