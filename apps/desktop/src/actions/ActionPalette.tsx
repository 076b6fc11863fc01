// The item editor's column of actions to drag into a list, grouped by plugin, searchable and
// foldable per group.
import { draggable } from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import { ChevronDown, ChevronRight, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { ActionIcon } from "./ActionIcon";
import { useActionEditorInstance } from "./context";
import { pickFromPalette } from "./palettePick";
import type { ActionOption, PaletteGroup } from "./types";

export const COLLAPSED_KEY = "plugin-selector-collapsed";

function readCollapsed(): Record<string, boolean> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(COLLAPSED_KEY) ?? "{}");
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    const out: Record<string, boolean> = {};
    for (const [key, flag] of Object.entries(value)) if (typeof flag === "boolean") out[key] = flag;
    return out;
  } catch {
    return {};
  }
}

// Groups whose label holds the search whole; otherwise only their matching actions.
export function filterPalette(groups: readonly PaletteGroup[], search: string): PaletteGroup[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...groups];
  const out: PaletteGroup[] = [];
  for (const group of groups) {
    if (group.label.toLowerCase().includes(needle)) {
      out.push(group);
      continue;
    }
    const actions = group.actions.filter((action) => action.label.toLowerCase().includes(needle));
    if (actions.length > 0) out.push({ ...group, actions });
  }
  return out;
}

export function ActionPalette({ groups }: { groups: PaletteGroup[] }) {
  const [search, setSearch] = useState("");
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>(readCollapsed);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const shown = useMemo(() => filterPalette(groups, search), [groups, search]);

  const toggle = (key: string) => {
    setCollapsed((current) => {
      const next = { ...current, [key]: !current[key] };
      try {
        localStorage.setItem(COLLAPSED_KEY, JSON.stringify(next));
      } catch {
        // A full or missing store only loses the folding.
      }
      return next;
    });
  };

  return (
    <aside className="action-palette" aria-label="Actions">
      <h3 className="action-palette-title">Actions</h3>
      <div className="action-palette-search">
        <input
          ref={searchRef}
          className="input"
          placeholder="Search..."
          aria-label="Search actions"
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        {search !== "" ? (
          <button
            type="button"
            className="action-palette-clear"
            aria-label="Clear search"
            onClick={() => {
              setSearch("");
              searchRef.current?.focus();
            }}
          >
            <X size={14} />
          </button>
        ) : null}
      </div>
      <div className="action-palette-groups">
        {shown.length === 0 ? <p className="muted small">No matching actions</p> : null}
        {shown.map((group) => {
          const folded = collapsed[group.key] === true;
          return (
            <section key={group.key} className="action-palette-group">
              <button
                type="button"
                className="action-palette-header"
                aria-expanded={!folded}
                onClick={() => toggle(group.key)}
              >
                {folded ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
                <ActionIcon src={group.icon} />
                <span className="ellipsis">{group.label}</span>
              </button>
              {folded ? null : group.actions.length === 0 ? (
                <p className="muted small action-palette-none">No actions</p>
              ) : (
                group.actions.map((option) => <PaletteEntry key={`${option.group}/${option.type}`} option={option} />)
              )}
            </section>
          );
        })}
      </div>
    </aside>
  );
}

function PaletteEntry({ option }: { option: ActionOption }) {
  const instanceId = useActionEditorInstance();
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return draggable({
      element,
      getInitialData: () => ({ type: "actionType", actionType: option.type, group: option.group, index: -100, instanceId }),
    });
  }, [option.type, option.group, instanceId]);
  return (
    <div
      ref={ref}
      className="action-palette-entry"
      data-testid="palette-entry"
      data-type={option.type}
      data-group={option.group}
      role="button"
      tabIndex={0}
      onKeyDown={(event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        pickFromPalette(instanceId, { group: option.group, type: option.type });
      }}
    >
      <ActionIcon src={option.icon} />
      <span className="ellipsis">{option.label}</span>
    </div>
  );
}
