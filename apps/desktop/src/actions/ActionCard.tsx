// One action of the shown list: icon, the form of its kind, the enable switch and remove button,
// and its part in drag and drop.
import { combine } from "@atlaskit/pragmatic-drag-and-drop/combine";
import { draggable, dropTargetForElements } from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import { attachClosestEdge, extractClosestEdge } from "@atlaskit/pragmatic-drag-and-drop-hitbox/closest-edge";
import { Trash2 } from "lucide-react";
import { memo, useEffect, useRef, useState, type ReactNode } from "react";

import { Button, Dialog, Switch } from "../ui/controls";
import { findOption } from "./catalog";
import { useActionEditorContext } from "./context";
import { ActionContent } from "./forms";
import { ActionIcon } from "./ActionIcon";
import { labelOf } from "./model";
import type { EditorAction, Edge } from "./types";

// Text fields keep their own pointer gestures; a card does not start dragging from them.
function focusInField(): boolean {
  const active = document.activeElement;
  if (!active) return false;
  const tag = active.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}

// Whether a line at `edge` of the card at `index` would mark a real move of the card at `source`.
export function showsEdge(index: number, edge: Edge, source: number | null): boolean {
  if (source === null) return true;
  if (index === source) return false;
  if (index === source - 1 && edge === "bottom") return false;
  if (index === source + 1 && edge === "top") return false;
  return true;
}

export interface ActionCardProps {
  action: EditorAction;
  index: number;
  precedingActions: EditorAction[];
  onChange(action: EditorAction): void;
  onRemove(uuid: string): void;
  onOpenChild(uuid: string, role: string): void;
}

export const ActionCard = memo(function ActionCard({
  action,
  index,
  precedingActions,
  onChange,
  onRemove,
  onOpenChild,
}: ActionCardProps) {
  const { instanceId, resources } = useActionEditorContext();
  const option = findOption(resources.actionOptions, action.group, action.type);
  const label = labelOf(action, option);
  const ref = useRef<HTMLDivElement | null>(null);
  const [edge, setEdge] = useState<Edge | null>(null);
  const [dragging, setDragging] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const sourceIndex = (data: Record<string | symbol, unknown>) =>
      data.type === "action" && typeof data.index === "number" ? data.index : null;
    const update = (data: Record<string | symbol, unknown>, self: Record<string | symbol, unknown>) => {
      const closest = extractClosestEdge(self) as Edge | null;
      setEdge(closest && showsEdge(index, closest, data.id === action.uuid ? index : sourceIndex(data)) ? closest : null);
    };
    return combine(
      draggable({
        element,
        canDrag: () => !focusInField(),
        getInitialData: () => ({ type: "action", id: action.uuid, index, instanceId }),
        onDragStart: () => setDragging(true),
        onDrop: () => setDragging(false),
      }),
      dropTargetForElements({
        element,
        canDrop: ({ source }) =>
          source.data.instanceId === instanceId && (source.data.type === "action" || source.data.type === "actionType"),
        getData: ({ input, element: target }) =>
          attachClosestEdge({ type: "action", id: action.uuid, index, instanceId }, { input, element: target, allowedEdges: ["top", "bottom"] }),
        onDragEnter: ({ source, self }) => update(source.data, self.data),
        onDrag: ({ source, self }) => update(source.data, self.data),
        onDragLeave: () => setEdge(null),
        onDrop: () => setEdge(null),
      }),
    );
  }, [action.uuid, index, instanceId]);

  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  const switchLabel = `${action.enabled ? "Disable" : "Enable"} ${label}`;

  return (
    <div
      ref={ref}
      className={`action-card${action.enabled ? "" : " action-card-disabled"}${dragging ? " action-card-dragging" : ""}`}
      data-testid="action-card"
      data-uuid={action.uuid}
    >
      {edge ? <DropLine edge={edge} /> : null}
      <ActionIcon src={option?.icon ?? null} faded={!option && !resources.installedPluginNames.includes(action.group)} />
      <ActionContent
        action={action}
        option={option}
        precedingActions={precedingActions}
        onChange={onChange}
        onOpenChild={onOpenChild}
        renderControls={(extra: ReactNode) => (
          <div className="action-card-controls" onClick={stop} onPointerDown={stop}>
            <Switch checked={action.enabled} onChange={(enabled) => onChange({ ...action, enabled })} label={switchLabel} />
            {extra}
            <Button variant="ghost" size="sm" aria-label={`Remove ${label}`} onClick={() => setConfirming(true)}>
              <Trash2 size={14} />
            </Button>
          </div>
        )}
      />
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Remove Action?"
        description={`This will remove ${label || "this action"} and everything nested inside it.`}
        footer={
          <>
            <Button variant="secondary" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                setConfirming(false);
                onRemove(action.uuid);
              }}
            >
              Remove
            </Button>
          </>
        }
      />
    </div>
  );
});

function DropLine({ edge }: { edge: Edge }) {
  return (
    <div className={`action-drop-line action-drop-line-${edge}`} data-testid="drop-line" data-edge={edge}>
      <span className="action-drop-dot" />
    </div>
  );
}
