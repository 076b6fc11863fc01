// The icon picker: a dialog over the installed icon packs with a searchable virtual grid.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as Tabs from "@radix-ui/react-tabs";
import { useVirtualizer } from "@tanstack/react-virtual";
import { X } from "lucide-react";
import { Suspense, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

import { IconPicture } from "../board/IconPicture";
import { useAppDataDir } from "../board/queries";
import { fileAddress } from "../board/rules";
import { Button, Select, Spinner } from "../ui/controls";
import "../ui/pickers.css";
import { useIconFolders } from "./queries";
import type { IconFolder } from "./types";

const CELL = 76;
const SEARCH_WAIT_MS = 100;
const MEASURE_WAIT_MS = 50;

export function iconPath(pack: string, file: string): string {
  return `/icons/${pack}/icons/${file}`;
}

// The icons of a pack whose file name, cut at its first ".", contains the search text.
export function matchingIcons(folder: IconFolder | undefined, search: string): string[] {
  if (!folder) return [];
  return folder.icons.map((icon) => icon.name).filter((name) => name.split(".")[0].includes(search));
}

// `color` is the state's icon colour: the picker draws the icons as the tile will.
export function IconPicker({ onSelect, color }: { onSelect(path: string): void; color?: string | null }) {
  const [open, setOpen] = useState(false);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={setOpen}>
      <DialogPrimitive.Trigger asChild>
        <Button variant="secondary" size="sm">
          Select Icon
        </Button>
      </DialogPrimitive.Trigger>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="dialog-overlay icon-picker-overlay" />
        <DialogPrimitive.Content className="dialog icon-picker-dialog">
          <DialogPrimitive.Title className="dialog-title">Select Icon</DialogPrimitive.Title>
          <DialogPrimitive.Description className="sr-only">
            Choose an icon from an installed pack
          </DialogPrimitive.Description>
          <Tabs.Root defaultValue="installed" className="icon-picker-tabs">
            <Tabs.List className="item-tabs" aria-label="Icon sources">
              <Tabs.Trigger value="installed" className="item-tab">
                Installed
              </Tabs.Trigger>
              <Tabs.Trigger value="marketplace" className="item-tab">
                Marketplace
              </Tabs.Trigger>
            </Tabs.List>
            <Tabs.Content value="installed" className="icon-picker-panel">
              <Suspense fallback={<Spinner label="Loading icons" />}>
                <InstalledIcons
                  color={color ?? null}
                  onSelect={(path) => {
                    onSelect(path);
                    setOpen(false);
                  }}
                />
              </Suspense>
            </Tabs.Content>
            <Tabs.Content value="marketplace" className="icon-picker-panel">
              Marketplace
            </Tabs.Content>
          </Tabs.Root>
          <DialogPrimitive.Close className="dialog-close" aria-label="Close">
            <X size={16} />
          </DialogPrimitive.Close>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

function InstalledIcons({ onSelect, color }: { onSelect(path: string): void; color: string | null }) {
  const folders = useIconFolders();
  const [pack, setPack] = useState(folders[0]?.name);
  const [typed, setTyped] = useState("");
  const search = useTrailingValue(typed, SEARCH_WAIT_MS);
  if (folders.length === 0) {
    return (
      <div className="icon-picker-empty">
        <p>No icons</p>
        <p className="muted small">
          Add icon packs to the <code>icons</code> folder.
        </p>
      </div>
    );
  }
  const folder = folders.find((entry) => entry.name === pack) ?? folders[0];
  const names = matchingIcons(folder, search);
  return (
    <div className="icon-picker-body">
      <div className="icon-picker-controls">
        <Select
          value={folder.name}
          onChange={setPack}
          choices={folders.map((entry) => ({ value: entry.name, label: entry.name }))}
          width="12rem"
          label="Icon pack"
        />
        <input
          className="input"
          placeholder="Search..."
          aria-label="Search icons"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
        />
      </div>
      {names.length === 0 ? (
        <p className="muted icon-picker-empty">No icons found</p>
      ) : (
        <IconGrid
          key={`${folder.name}\u0000${search}`}
          pack={folder.name}
          names={names}
          color={color}
          onSelect={onSelect}
        />
      )}
    </div>
  );
}

// Rows of 76-pixel cells; only the rows in view and three on each side are drawn. Made anew for
// every pack and search, so the list starts at the top.
function IconGrid({
  pack,
  names,
  color,
  onSelect,
}: {
  pack: string;
  names: string[];
  color: string | null;
  onSelect(path: string): void;
}) {
  const appDataDir = useAppDataDir();
  const scroller = useRef<HTMLDivElement>(null);
  const width = useThrottledWidth(scroller, MEASURE_WAIT_MS);
  const perRow = Math.max(1, Math.floor(width / CELL));
  const rows = Math.ceil(names.length / perRow);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scroller.current,
    estimateSize: () => CELL,
    overscan: 3,
    initialRect: { width, height: 400 },
  });
  return (
    <div ref={scroller} className="icon-grid" data-testid="icon-grid">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            className="icon-grid-row"
            style={{ transform: `translateY(${row.start}px)`, height: CELL }}
          >
            {names.slice(row.index * perRow, row.index * perRow + perRow).map((name) => (
              <button
                key={name}
                type="button"
                className="icon-cell"
                title={name}
                aria-label={name}
                onClick={() => onSelect(iconPath(pack, name))}
              >
                <IconImage address={fileAddress(iconPath(pack, name), appDataDir)} color={color} />
              </button>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

// The value `value` had at the end of the wait that its first change of a burst started.
function useTrailingValue<T>(value: T, wait: number): T {
  const [settled, setSettled] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (timer.current !== null || Object.is(value, settled)) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      setSettled(latest.current);
    }, wait);
  }, [value, settled, wait]);
  useEffect(() => () => void (timer.current !== null && clearTimeout(timer.current)), []);
  return settled;
}

function useThrottledWidth(element: RefObject<HTMLElement | null>, wait: number): number {
  const [width, setWidth] = useState(CELL * 8);
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    if (target.clientWidth > 0) setWidth(target.clientWidth);
    let timer: ReturnType<typeof setTimeout> | null = null;
    let latest = target.clientWidth;
    const observer = new ResizeObserver((entries) => {
      latest = entries[entries.length - 1]?.contentRect.width ?? latest;
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        if (latest > 0) setWidth(latest);
      }, wait);
    });
    observer.observe(target);
    return () => {
      observer.disconnect();
      if (timer !== null) clearTimeout(timer);
    };
  }, [element, wait]);
  return width;
}

// One picture of the list, drawn as the tile draws it (a drawing's strokes in the icon colour).
function IconImage({ address, color }: { address: string | null; color: string | null }) {
  if (!address) return null;
  return <IconPicture address={address} color={color} />;
}
