// The event editor's "Add Action..." combo box over the offered actions.
import { Command } from "cmdk";
import { useMemo, useRef, useState } from "react";

import { ActionIcon } from "./ActionIcon";
import type { ActionOption } from "./types";

function keyOf(option: ActionOption): string {
  return `${option.group}\u0000${option.type}`;
}

export function groupOptions(options: readonly ActionOption[]): Array<{ group: string; label: string; options: ActionOption[] }> {
  const groups: Array<{ group: string; label: string; options: ActionOption[] }> = [];
  for (const option of options) {
    let entry = groups.find((group) => group.group === option.group);
    if (!entry) groups.push((entry = { group: option.group, label: option.groupLabel || option.group, options: [] }));
    entry.options.push(option);
  }
  return groups;
}

export function ActionPicker({
  options,
  onSelect,
  placeholder = "Add Action...",
}: {
  options: ActionOption[];
  onSelect(option: ActionOption): void;
  placeholder?: string;
}) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const byKey = useMemo(() => new Map(options.map((option) => [keyOf(option), option])), [options]);
  const groups = useMemo(() => groupOptions(options), [options]);

  const choose = (option: ActionOption) => {
    onSelect(option);
    setSearch("");
  };

  return (
    <Command
      className="action-picker"
      label={placeholder}
      filter={(value, typed) => {
        const option = byKey.get(value);
        return option && option.label.toLowerCase().includes(typed.trim().toLowerCase()) ? 1 : 0;
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") setOpen(false);
      }}
    >
      <Command.Input
        ref={inputRef}
        className="input"
        placeholder={placeholder}
        value={search}
        onValueChange={(value) => {
          setSearch(value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onClick={() => setOpen(true)}
      />
      {open ? (
        <Command.List className="action-picker-list" onMouseDown={(event) => event.preventDefault()}>
          <Command.Empty className="muted small action-picker-empty">No compatible Actions</Command.Empty>
          {groups.map((group) => (
            <Command.Group key={group.group} heading={group.label}>
              {group.options.map((option) => (
                <Command.Item
                  key={keyOf(option)}
                  value={keyOf(option)}
                  className="action-picker-item"
                  onSelect={() => choose(option)}
                >
                  <ActionIcon src={option.icon} />
                  <span>{option.label}</span>
                </Command.Item>
              ))}
            </Command.Group>
          ))}
        </Command.List>
      ) : null}
    </Command>
  );
}
