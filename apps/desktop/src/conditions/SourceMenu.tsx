// The menu a condition's value source is chosen from: one submenu per group, nested submenus for
// the values of earlier actions and event fields.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown, ChevronRight } from "lucide-react";
import { Fragment } from "react";

import { entryAddress, findEntry, type SourceEntry, type SourceGroup, type SourceRef } from "./model";
import "./conditions.css";

function EntryItem({ entry, selected, onSelect }: { entry: SourceEntry; selected: boolean; onSelect(): void }) {
  return (
    <Menu.Item
      className="menu-item"
      disabled={entry.disabled}
      onSelect={onSelect}
      data-selected={selected ? "" : undefined}
    >
      <span className="grow">{entry.disabled ? `${entry.label} (disabled)` : entry.label}</span>
      {selected ? <Check size={14} aria-label="selected" /> : null}
    </Menu.Item>
  );
}

export function SourceMenu({
  catalogue,
  value,
  onSelect,
  placeholder = "Select source",
  label,
}: {
  catalogue: readonly SourceGroup[];
  value: SourceRef;
  onSelect(entry: SourceEntry): void;
  placeholder?: string;
  label?: string;
}) {
  const selected = findEntry(catalogue, value);
  const empty = value.group === "" && value.key === "";
  const caption = selected
    ? selected.disabled
      ? `${selected.label} (disabled)`
      : selected.label
    : empty
      ? placeholder
      : entryAddress(value);
  const isSelected = (entry: SourceEntry) => selected === entry;
  const groups = catalogue.filter((group) => group.items.length > 0 || group.subgroups.length > 0);
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <button type="button" className="select-trigger condition-control" aria-label={label}>
          <span className={selected ? "" : "muted"}>{caption}</span>
          <ChevronDown size={14} />
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu-content" align="start" sideOffset={4}>
          {groups.map((group, index) => (
            <Fragment key={`${index}:${group.label}`}>
              {index > 0 ? <Menu.Separator className="menu-separator" /> : null}
              <Menu.Sub>
                <Menu.SubTrigger className="menu-item">
                  <span className="grow">{group.label}</span>
                  <ChevronRight size={14} />
                </Menu.SubTrigger>
                <Menu.Portal>
                  <Menu.SubContent className="menu-content" sideOffset={2}>
                    {group.items.map((entry) => (
                      <EntryItem
                        key={entryAddress(entry)}
                        entry={entry}
                        selected={isSelected(entry)}
                        onSelect={() => onSelect(entry)}
                      />
                    ))}
                    {group.subgroups.length > 0 && group.items.length > 0 ? (
                      <Menu.Separator className="menu-separator" />
                    ) : null}
                    {group.subgroups.map((subgroup, subindex) => (
                      <Menu.Sub key={`${subindex}:${subgroup.label}`}>
                        <Menu.SubTrigger className="menu-item">
                          <span className="grow">{subgroup.label}</span>
                          <ChevronRight size={14} />
                        </Menu.SubTrigger>
                        <Menu.Portal>
                          <Menu.SubContent className="menu-content" sideOffset={2}>
                            {subgroup.items.map((entry) => (
                              <EntryItem
                                key={entryAddress(entry)}
                                entry={entry}
                                selected={isSelected(entry)}
                                onSelect={() => onSelect(entry)}
                              />
                            ))}
                          </Menu.SubContent>
                        </Menu.Portal>
                      </Menu.Sub>
                    ))}
                  </Menu.SubContent>
                </Menu.Portal>
              </Menu.Sub>
            </Fragment>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
