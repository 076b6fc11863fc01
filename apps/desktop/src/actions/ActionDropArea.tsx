// The drop target below the cards: appends a dropped palette entry or moves a card to the end.
import { dropTargetForElements } from "@atlaskit/pragmatic-drag-and-drop/element/adapter";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { useActionEditorInstance } from "./context";

export function ActionDropArea({ empty, isEmpty }: { empty?: ReactNode; isEmpty: boolean }) {
  const instanceId = useActionEditorInstance();
  const ref = useRef<HTMLDivElement | null>(null);
  const [over, setOver] = useState(false);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return dropTargetForElements({
      element,
      canDrop: ({ source }) =>
        source.data.instanceId === instanceId && (source.data.type === "action" || source.data.type === "actionType"),
      getData: () => ({ type: "actionArea", instanceId }),
      onDragEnter: () => setOver(true),
      onDragLeave: () => setOver(false),
      onDrop: () => setOver(false),
    });
  }, [instanceId]);

  return (
    <div ref={ref} className={`action-drop-area${isEmpty ? " action-drop-area-empty" : ""}`} data-testid="action-drop-area">
      {!isEmpty && over ? (
        <div className="action-drop-line action-drop-line-top" data-testid="drop-line" data-edge="top">
          <span className="action-drop-dot" />
        </div>
      ) : null}
      {isEmpty ? (
        empty !== undefined ? (
          empty
        ) : (
          <div className={`action-drop-box${over ? " action-drop-box-over" : ""}`}>Drag the action here</div>
        )
      ) : null}
    </div>
  );
}
