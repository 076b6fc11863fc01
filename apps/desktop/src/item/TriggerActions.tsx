// The action lists of the item's triggers and the palette they are fed from.
import { useEditItemFormStore } from "./store";

export function TriggersPalette() {
  return <aside className="item-editor-palette" aria-label="Actions" />;
}

export function TriggerActions({ index }: { index: number }) {
  const trigger = useEditItemFormStore((state) => state.item.triggers[index]);
  return <div className="trigger-actions">{trigger?.actions.length ?? 0} actions</div>;
}
