// The event editor's sources section: the picker, the source cards and their filters dialog.
import * as Popover from "@radix-ui/react-popover";
import { Command } from "cmdk";
import { ChevronDown, Funnel, Trash2 } from "lucide-react";
import { useRef, useState } from "react";

import { OptionsSelect } from "../conditions";
import { Button, Dialog } from "../ui/controls";
import { Confirm } from "./dialogs";
import {
  OPERATOR_LABELS,
  addFilter,
  allowedOperators,
  changeFilterField,
  changeFilterOperator,
  changeFilterValue,
  describeFilters,
  findSource,
  operandText,
  optionsKey,
  readFilters,
  scalarType,
  subscriptionTitle,
  writeFilters,
  type EventDraft,
  type EventSource,
  type EventSubscription,
  type Filter,
} from "./model";

export function SourcePicker({ sources, onSelect }: { sources: EventSource[]; onSelect(source: EventSource): void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const plugins = [...new Set(sources.map((source) => source.group))];
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="select-trigger events-picker" aria-label="Add Event Source...">
          <span className="muted">Add Event Source...</span>
          <ChevronDown size={14} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="events-popover" align="end" sideOffset={4}>
          <Command
            filter={(value, search) => (value.toLowerCase().includes(search.trim().toLowerCase()) ? 1 : 0)}
            label="Event Sources"
          >
            <Command.Input
              className="input"
              placeholder="Add Event Source..."
              value={text}
              onValueChange={setText}
              autoFocus
            />
            <Command.List className="events-command-list">
              <Command.Empty className="muted small events-command-empty">No Event Sources available</Command.Empty>
              {plugins.map((plugin) => {
                const entries = sources.filter((source) => source.group === plugin);
                return (
                  <Command.Group key={plugin} heading={entries[0].plugin} className="events-command-group">
                    {entries.map((source) => (
                      <Command.Item
                        key={`${source.group}.${source.type}`}
                        value={`${source.plugin} ${source.name} ${source.group}.${source.type}`}
                        className="events-command-item"
                        onSelect={() => {
                          onSelect(source);
                          setText("");
                          setOpen(false);
                        }}
                      >
                        {source.name}
                      </Command.Item>
                    ))}
                  </Command.Group>
                );
              })}
            </Command.List>
          </Command>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function EventSourcesSection({
  draft,
  sources,
  onChange,
}: {
  draft: EventDraft;
  sources: EventSource[];
  onChange(change: (draft: EventDraft) => EventDraft): void;
}) {
  const [removing, setRemoving] = useState<number | null>(null);
  const [filtering, setFiltering] = useState<number | null>(null);
  const remembered = useRef<string | null>(null);

  const setSubscription = (index: number, subscription: EventSubscription) =>
    onChange((current) => ({
      ...current,
      subscriptions: current.subscriptions.map((entry, at) => (at === index ? subscription : entry)),
    }));

  const openFilters = (index: number) => {
    remembered.current = draft.subscriptions[index].settings;
    setFiltering(index);
  };
  const closeFilters = (keep: boolean) => {
    if (!keep && filtering !== null) {
      const settings = remembered.current;
      onChange((current) => ({
        ...current,
        subscriptions: current.subscriptions.map((entry, at) => (at === filtering ? { ...entry, settings } : entry)),
      }));
    }
    setFiltering(null);
  };

  const removingSubscription = removing !== null ? draft.subscriptions[removing] : undefined;
  const removingTitle = removingSubscription
    ? subscriptionTitle(findSource(sources, removingSubscription), removingSubscription)
    : "";
  const filteringSubscription = filtering !== null ? draft.subscriptions[filtering] : undefined;

  return (
    <section className="events-sources" aria-label="Event Sources">
      <div className="events-section-header">
        <h2>Event Sources</h2>
        <SourcePicker
          sources={sources}
          onSelect={(source) =>
            onChange((current) => ({
              ...current,
              subscriptions: [...current.subscriptions, { id: null, group: source.group, type: source.type, settings: null }],
            }))
          }
        />
      </div>
      <div className="events-source-cards">
        {draft.subscriptions.length === 0 ? (
          <p className="events-warning">This Event will not run until it has an Event Source.</p>
        ) : null}
        {draft.subscriptions.map((subscription, index) => {
          const source = findSource(sources, subscription);
          const title = subscriptionTitle(source, subscription);
          const description = source
            ? describeFilters(readFilters(subscription, source), source)
            : "Event Source unavailable";
          return (
            <div className="events-source-card" key={`${subscription.id ?? "new"}-${index}`}>
              <div className="grow">
                <div className="events-source-title ellipsis">{title}</div>
                {description ? <div className="muted small ellipsis">{description}</div> : null}
              </div>
              {source && source.fields.length > 0 ? (
                <Button
                  variant="ghost"
                  size="sm"
                  aria-label={`Configure ${title} filters`}
                  onClick={() => openFilters(index)}
                >
                  <Funnel size={14} />
                </Button>
              ) : null}
              <Button variant="ghost" size="sm" aria-label={`Remove ${title} Event Source`} onClick={() => setRemoving(index)}>
                <Trash2 size={14} />
              </Button>
            </div>
          );
        })}
      </div>
      <Confirm
        open={removing !== null}
        title="Remove Event Source?"
        text={`This will remove ${removingTitle} and any filters configured on it from this Event.`}
        action="Remove"
        onCancel={() => setRemoving(null)}
        onConfirm={() => {
          const index = removing;
          setRemoving(null);
          onChange((current) => ({
            ...current,
            subscriptions: current.subscriptions.filter((_, at) => at !== index),
          }));
        }}
      />
      {filteringSubscription ? (
        <FiltersDialog
          subscription={filteringSubscription}
          source={findSource(sources, filteringSubscription)}
          onChange={(subscription) => setSubscription(filtering!, subscription)}
          onClose={closeFilters}
        />
      ) : null}
    </section>
  );
}

function FiltersDialog({
  subscription,
  source,
  onChange,
  onClose,
}: {
  subscription: EventSubscription;
  source: EventSource | undefined;
  onChange(subscription: EventSubscription): void;
  onClose(keep: boolean): void;
}) {
  const title = subscriptionTitle(source, subscription);
  const filters = readFilters(subscription, source);
  const write = (next: Filter[]) => onChange(writeFilters(subscription, next));
  let body;
  if (!source) body = <p className="muted">This Event Source is no longer available.</p>;
  else if (source.fields.length === 0) body = <p className="muted">This Event Source has no fields that can be filtered.</p>;
  else
    body = (
      <>
        <div className="events-filters" role="list" aria-label="Event Filters">
          {filters.map((filter, index) => (
            <FilterRow
              key={`${filter.key}-${index}`}
              index={index}
              filter={filter}
              filters={filters}
              source={source}
              subscription={subscription}
              onChange={write}
            />
          ))}
        </div>
        {source.fields.some((field) => !filters.some((filter) => filter.key === field.key)) ? (
          <Button variant="outline" size="sm" onClick={() => write(addFilter(filters, source))}>
            Add Filter
          </Button>
        ) : null}
      </>
    );
  return (
    <Dialog
      open
      onOpenChange={(open) => (!open ? onClose(false) : undefined)}
      title={`${title} Filters`}
      description="Filter the payloads that can trigger this Event."
      className="events-filters-dialog"
      footer={
        <>
          <Button variant="outline" onClick={() => onClose(false)}>
            Cancel
          </Button>
          <Button onClick={() => onClose(true)}>Save</Button>
        </>
      }
    >
      {body}
    </Dialog>
  );
}

function NativeSelect({
  label,
  value,
  choices,
  onChange,
}: {
  label: string;
  value: string;
  choices: { value: string; label: string }[];
  onChange(value: string): void;
}) {
  return (
    <select className="input events-native-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

// Keeps the typed text while it is being edited, so "1." or "-" survive until the next digit.
function NumberInput({ label, value, onChange }: { label: string; value: unknown; onChange(value: string): void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      className="input"
      type="number"
      aria-label={label}
      value={text ?? String(value)}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value);
      }}
      onBlur={() => setText(null)}
    />
  );
}

function FilterRow({
  index,
  filter,
  filters,
  source,
  subscription,
  onChange,
}: {
  index: number;
  filter: Filter;
  filters: Filter[];
  source: EventSource;
  subscription: EventSubscription;
  onChange(filters: Filter[]): void;
}) {
  const number = index + 1;
  const field = source.fields.find((candidate) => candidate.key === filter.key)!;
  const fieldChoices = source.fields
    .filter((candidate) => candidate.key === filter.key || !filters.some((other) => other.key === candidate.key))
    .map((candidate) => ({ value: candidate.key, label: candidate.name }));
  const operators = allowedOperators(scalarType(field.type), filter.operand.type);
  const options = optionsKey(field);
  const valueLabel = `Filter ${number} value`;
  let input;
  if (options) {
    const args: Record<string, string> = {};
    filters.forEach((other, at) => {
      if (at !== index) args[other.key] = operandText(other.operand);
    });
    input = (
      <OptionsSelect
        group={subscription.group}
        optionsKey={options}
        args={args}
        value={String(filter.operand.value)}
        label={valueLabel}
        onChange={(value) => onChange(changeFilterValue(filters, index, source, value))}
      />
    );
  } else if (scalarType(field.type) === "boolean") {
    input = (
      <NativeSelect
        label={valueLabel}
        value={filter.operand.value === true || filter.operand.value === "true" ? "true" : "false"}
        choices={[
          { value: "true", label: "True" },
          { value: "false", label: "False" },
        ]}
        onChange={(value) => onChange(changeFilterValue(filters, index, source, value === "true"))}
      />
    );
  } else if (scalarType(field.type) === "number") {
    input = (
      <NumberInput
        label={valueLabel}
        value={filter.operand.value}
        onChange={(value) => onChange(changeFilterValue(filters, index, source, value))}
      />
    );
  } else {
    input = (
      <input
        className="input"
        aria-label={valueLabel}
        value={String(filter.operand.value)}
        onChange={(e) => onChange(changeFilterValue(filters, index, source, e.target.value))}
      />
    );
  }
  return (
    <div className="events-filter-row" role="listitem">
      <NativeSelect
        label={`Filter ${number} field`}
        value={filter.key}
        choices={fieldChoices}
        onChange={(key) => onChange(changeFilterField(filters, index, source, key))}
      />
      <NativeSelect
        label={`Filter ${number} operator`}
        value={filter.op}
        choices={operators.map((op) => ({ value: op, label: OPERATOR_LABELS[op] }))}
        onChange={(op) => onChange(changeFilterOperator(filters, index, source, op))}
      />
      {input}
      <Button
        variant="ghost"
        size="sm"
        aria-label={`Remove filter ${number}`}
        onClick={() => onChange(filters.filter((_, at) => at !== index))}
      >
        <Trash2 size={14} />
      </Button>
    </div>
  );
}
