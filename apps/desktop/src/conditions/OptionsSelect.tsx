// A combo box over the option list a plugin gives for one of its source parameters or values.
import * as Popover from "@radix-ui/react-popover";
import { useQuery } from "@tanstack/react-query";
import { Command } from "cmdk";
import { Check, ChevronDown } from "lucide-react";
import { useState } from "react";

import { useCommandClient } from "../app/environment";
import type { OperandOption } from "../ipc/commandClient";
import { queryKeys } from "../app/queryKeys";
import "./conditions.css";

export interface SourceOption {
  value: unknown;
  label: string;
}

// Option values are compared in their text form.
export function optionText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

function readOptions(data: OperandOption[]): SourceOption[] {
  if (!Array.isArray(data)) return [];
  return data
    .filter((entry) => !!entry && typeof entry === "object")
    .map((entry) => ({
      value: entry.value,
      label: typeof entry.label === "string" ? entry.label : optionText(entry.value),
    }));
}

// The options shown: the plugin's list, plus the current value when the plugin no longer lists it.
export function shownOptions(options: SourceOption[], current: string): SourceOption[] {
  if (current === "" || options.some((option) => optionText(option.value) === current)) return options;
  return [...options, { value: current, label: current }];
}

export function OptionsSelect({
  group,
  optionsKey,
  args,
  value,
  onChange,
  label,
}: {
  group: string;
  optionsKey: string;
  args: Record<string, string>;
  value: string;
  onChange(value: string): void;
  label?: string;
}) {
  const client = useCommandClient();
  const [open, setOpen] = useState(false);
  const query = useQuery({
    queryKey: queryKeys.sourceOptions(group, optionsKey, args),
    queryFn: async () => {
      try {
        return readOptions(await client.getSourceOptions(group, optionsKey, args));
      } catch {
        return [];
      }
    },
    staleTime: 0,
  });
  const options = shownOptions(query.data ?? [], value);
  const selected = options.find((option) => optionText(option.value) === value);
  const choose = (option: SourceOption) => {
    if (option.value === undefined || option.value === null) return;
    onChange(optionText(option.value));
    setOpen(false);
  };
  // Every opening asks the plugin again.
  const openChange = (next: boolean) => {
    setOpen(next);
    if (next) void query.refetch();
  };
  return (
    <Popover.Root open={open} onOpenChange={openChange}>
      <Popover.Trigger asChild>
        <button type="button" className="select-trigger condition-control" aria-label={label}>
          <span className={selected ? "" : "muted"}>{selected ? selected.label : "Select..."}</span>
          <ChevronDown size={14} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="select-content options-content" align="start" sideOffset={4}>
          <Command>
            <Command.Input className="input options-search" placeholder="Search..." />
            <Command.List>
              <Command.Empty className="options-empty">No options available</Command.Empty>
              {options.map((option, index) => {
                const optionValue = optionText(option.value);
                return (
                  <Command.Item
                    key={`${index}:${optionValue}`}
                    value={`${option.label}\u0000${index}`}
                    keywords={[option.label]}
                    disabled={option.value === undefined || option.value === null}
                    onSelect={() => choose(option)}
                    className="select-item"
                  >
                    <span>{option.label}</span>
                    {optionValue === value && value !== "" ? <Check size={14} className="select-check" /> : null}
                  </Command.Item>
                );
              })}
            </Command.List>
          </Command>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
