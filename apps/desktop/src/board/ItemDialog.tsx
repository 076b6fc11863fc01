// The item editor over the whole window, for one cell; dismissing it discards what was not saved.
import { Suspense } from "react";

import { Dialog } from "../ui/controls";

export function ItemDialog({
  boardId,
  cell,
  onClose,
}: {
  boardId: number;
  cell: { row: number; col: number } | null;
  onClose(): void;
}) {
  return (
    <Dialog open={cell !== null} onOpenChange={(open) => !open && onClose()} title="" closable className="item-dialog">
      {cell ? (
        <Suspense fallback={null}>
          <div data-board={boardId} data-row={cell.row} data-col={cell.col} />
        </Suspense>
      ) : null}
    </Dialog>
  );
}
