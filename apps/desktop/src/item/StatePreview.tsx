// The state's tile as the grid will draw it, over the board's background.
import type { ItemState } from "./types";

export function StatePreview({ state }: { state: ItemState }) {
  return (
    <div className="state-preview" data-testid="state-preview">
      <div className="state-preview-tile" style={{ background: state.color?.value ?? "#444" }}>
        <span style={{ color: state.title?.color ?? "#fff" }}>{state.title?.value}</span>
      </div>
    </div>
  );
}
