// One comparison in a line: the left source with its parameters, the operator, and a value or a
// second source on the right.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, Ellipsis } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";

import { Select } from "../ui/controls";
import {
  OPERATOR_LABELS,
  catalogueOfType,
  chooseLeft,
  chooseOperandSource,
  entriesOfType,
  findEntry,
  leftEntry,
  rowOperators,
  setLeftParam,
  setOperandParam,
  setOperator,
  setValue,
  switchToSource,
  switchToValue,
  type ItemState,
  type Predicate,
  type SourceGroup,
  type SourceParam,
  type SourceRef,
} from "./model";
import { OptionsSelect } from "./OptionsSelect";
import { SourceMenu } from "./SourceMenu";
import "./conditions.css";

function ParamInputs({
  params,
  source,
  onChange,
}: {
  params: readonly SourceParam[];
  source: SourceRef;
  onChange(key: string, value: string): void;
}) {
  return (
    <>
      {params.map((param) =>
        param.editor === "select" && param.options ? (
          <OptionsSelect
            key={param.key}
            group={source.group}
            optionsKey={param.options}
            args={source.args}
            value={source.args[param.key] ?? ""}
            onChange={(value) => onChange(param.key, value)}
            label={param.name}
          />
        ) : (
          <input
            key={param.key}
            className="input condition-input"
            placeholder={param.name}
            aria-label={param.name}
            value={source.args[param.key] ?? ""}
            onChange={(event) => onChange(param.key, event.target.value)}
          />
        ),
      )}
    </>
  );
}

// Keeps what is typed while it is not a finite number; only finite numbers are written.
function NumberValue({ value, onChange }: { value: number; onChange(value: number): void }) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => {
    setDraft((current) => (Number(current) === value && current.trim() !== "" ? current : String(value)));
  }, [value]);
  return (
    <input
      className="input condition-input"
      type="number"
      inputMode="decimal"
      placeholder="Value"
      aria-label="Value"
      value={draft}
      onChange={(event) => {
        setDraft(event.target.value);
        const parsed = Number(event.target.value);
        if (event.target.value.trim() !== "" && Number.isFinite(parsed)) onChange(parsed);
      }}
    />
  );
}

export interface ConditionRowProps {
  catalogue: readonly SourceGroup[];
  predicate: Predicate;
  states: readonly ItemState[];
  onChange(predicate: Predicate): void;
  children?: ReactNode;
}

export function ConditionRow({ catalogue, predicate, states, onChange, children }: ConditionRowProps) {
  const left = leftEntry(catalogue, predicate);
  const operators = rowOperators(catalogue, predicate);
  const sameType = entriesOfType(catalogue, left.scalarValueType);
  const operand = predicate.operand;
  const operandEntry = operand.type === "source" ? findEntry(catalogue, operand.value) : undefined;

  let value: ReactNode;
  if (operand.type === "source") {
    value = (
      <>
        <SourceMenu
          catalogue={catalogueOfType(catalogue, left.scalarValueType)}
          value={operand.value}
          onSelect={(entry) => onChange(chooseOperandSource(predicate, entry))}
          label="Compared source"
        />
        <ParamInputs
          params={operandEntry?.params ?? []}
          source={operand.value}
          onChange={(key, text) => onChange(setOperandParam(predicate, key, text))}
        />
      </>
    );
  } else {
    const current = operand.value;
    switch (left.operandEditor) {
      case "pluginSelect":
        value = (
          <OptionsSelect
            group={predicate.source.group}
            optionsKey={left.optionsKey ?? ""}
            args={predicate.source.args}
            value={typeof current === "string" ? current : String(current)}
            onChange={(text) => onChange(setValue(predicate, { type: "string", value: text }))}
            label="Value"
          />
        );
        break;
      case "boolean":
        value = (
          <Select
            value={current === true ? "true" : current === false ? "false" : undefined}
            onChange={(choice) => onChange(setValue(predicate, { type: "bool", value: choice === "true" }))}
            choices={[
              { value: "true", label: "True" },
              { value: "false", label: "False" },
            ]}
            width="6rem"
            label="Value"
          />
        );
        break;
      case "number":
        value = (
          <NumberValue
            value={typeof current === "number" ? current : Number(current) || 0}
            onChange={(number) => onChange(setValue(predicate, { type: "number", value: number }))}
          />
        );
        break;
      case "stateSelect":
        value = (
          <Select
            value={typeof current === "string" && current !== "" ? current : "-1"}
            onChange={(choice) => onChange(setValue(predicate, { type: "string", value: choice }))}
            choices={[
              { value: "-1", label: "\u00a0" },
              ...states.map((state) => ({ value: state.uuid, label: state.name })),
            ]}
            width="8rem"
            label="State"
          />
        );
        break;
      default:
        value = (
          <input
            className="input condition-input"
            placeholder="Value"
            aria-label="Value"
            value={typeof current === "string" ? current : String(current)}
            onChange={(event) => onChange(setValue(predicate, { type: "string", value: event.target.value }))}
          />
        );
    }
  }

  const mode = operand.type === "source" ? "source" : "value";
  return (
    <div className="condition-row">
      <span className="condition-if">If</span>
      <SourceMenu
        catalogue={catalogue}
        value={predicate.source}
        onSelect={(entry) => onChange(chooseLeft(catalogue, predicate, entry))}
        label="Condition source"
      />
      <ParamInputs
        params={left.params}
        source={predicate.source}
        onChange={(key, text) => onChange(setLeftParam(predicate, key, text))}
      />
      <Select
        value={operators.includes(predicate.op) ? predicate.op : "eq"}
        onChange={(op) => onChange(setOperator(predicate, op))}
        choices={operators.map((op) => ({ value: op, label: OPERATOR_LABELS[op] }))}
        width="7rem"
        label="Operator"
      />
      {value}
      {sameType.length > 0 ? (
        <Menu.Root modal={false}>
          <Menu.Trigger asChild>
            <button type="button" className="btn btn-ghost btn-sm" aria-label="Compare with">
              <Ellipsis size={14} />
            </button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu-content" align="start" sideOffset={4}>
              <Menu.Item className="menu-item" onSelect={() => onChange(switchToValue(catalogue, predicate))}>
                <span className="grow">Value</span>
                {mode === "value" ? <Check size={14} /> : null}
              </Menu.Item>
              <Menu.Item className="menu-item" onSelect={() => onChange(switchToSource(catalogue, predicate))}>
                <span className="grow">Source</span>
                {mode === "source" ? <Check size={14} /> : null}
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      ) : null}
      {children}
    </div>
  );
}
