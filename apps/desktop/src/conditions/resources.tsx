// What an action list host hands its editor for If/Else conditions and plugin run variables.
import { useCallback, useMemo, type ReactNode } from "react";

import type { ActionEditorResources } from "../actions";
import type { PluginInfo } from "../ipc/commandClient";
import { ConditionRow } from "./ConditionRow";
import {
  buildCatalogue,
  ifElseSettings,
  readIfElseCondition,
  runVariables,
  type CatalogueVariable,
  type ConditionAction,
  type EventSubscriptionRef,
  type ItemState,
  type RunVariable,
} from "./model";

export interface IfElseConditionProps {
  // The If/Else action; its settings hold the condition.
  action: ConditionAction;
  // The actions that run before it.
  precedingActions: readonly ConditionAction[];
  // Called with the action's new settings text.
  onChange(settings: string): void;
  // Shown at the end of the row: the card's branch buttons.
  children?: ReactNode;
}

export type RenderIfElseCondition = (props: IfElseConditionProps) => ReactNode;
export type ResolveRunVariables = (precedingActions: readonly ConditionAction[]) => RunVariable[];

export interface ConditionContext {
  plugins: readonly PluginInfo[];
  variables: readonly CatalogueVariable[];
  // The item editor passes the item's states and gets the "Button" sources; the event editor
  // passes the event's sources instead and gets the "Events" group.
  states?: readonly ItemState[];
  eventSubscriptions?: readonly EventSubscriptionRef[];
}

function catalogueFor(context: ConditionContext, precedingActions: readonly ConditionAction[]) {
  return buildCatalogue({
    plugins: context.plugins,
    variables: context.variables,
    precedingActions,
    includeItemSources: !context.eventSubscriptions,
    eventSubscriptions: context.eventSubscriptions,
  });
}

export function IfElseCondition({
  context,
  action,
  precedingActions,
  onChange,
  children,
}: IfElseConditionProps & { context: ConditionContext }) {
  const catalogue = useMemo(() => catalogueFor(context, precedingActions), [context, precedingActions]);
  const predicate = readIfElseCondition(action.settings, catalogue);
  return (
    <ConditionRow
      catalogue={catalogue}
      predicate={predicate}
      states={context.states ?? []}
      onChange={(next) => onChange(ifElseSettings(next))}
    >
      {children}
    </ConditionRow>
  );
}

export function resolveRunVariables(
  context: ConditionContext,
  precedingActions: readonly ConditionAction[],
): RunVariable[] {
  return runVariables(catalogueFor(context, precedingActions));
}

// The two resources of the action list editor, kept stable while their inputs stay the same.
export function useConditionResources(context: ConditionContext): {
  renderIfElseCondition: RenderIfElseCondition;
  resolveRunVariables: ResolveRunVariables;
} {
  const { plugins, variables, states, eventSubscriptions } = context;
  const stable = useMemo<ConditionContext>(
    () => ({ plugins, variables, states, eventSubscriptions }),
    [plugins, variables, states, eventSubscriptions],
  );
  const renderIfElseCondition = useCallback<RenderIfElseCondition>(
    (props) => <IfElseCondition key={props.action.uuid} context={stable} {...props} />,
    [stable],
  );
  const resolve = useCallback<ResolveRunVariables>((preceding) => resolveRunVariables(stable, preceding), [stable]);
  return useMemo(() => ({ renderIfElseCondition, resolveRunVariables: resolve }), [renderIfElseCondition, resolve]);
}

// The same resources in the shape the action list editor hands its If/Else form: the form passes
// the whole action back, and its branch buttons as `branches`.
export function useActionConditions(
  context: ConditionContext,
): Pick<ActionEditorResources, "renderIfElseCondition" | "resolveRunVariables"> {
  const conditions = useConditionResources(context);
  return useMemo(
    () => ({
      renderIfElseCondition: (props) =>
        conditions.renderIfElseCondition({
          action: props.action,
          precedingActions: props.precedingActions,
          onChange: (settings) => props.onChange({ ...props.action, settings }),
          children: props.branches,
        }),
      resolveRunVariables: (preceding) => conditions.resolveRunVariables(preceding),
    }),
    [conditions],
  );
}
