// The board view: the editor's first tab.
import { Suspense, useState } from "react";

import { AddDeviceDialog } from "../devices/AddDeviceDialog";
import { Button } from "../ui/controls";

export function BoardView() {
  const [adding, setAdding] = useState(false);
  return (
    <div className="board-view">
      <div className="board-view-body" />
      <footer className="board-footer">
        <Button variant="secondary" onClick={() => setAdding(true)}>
          Add new device
        </Button>
      </footer>
      <Suspense fallback={null}>
        <AddDeviceDialog open={adding} onOpenChange={setAdding} />
      </Suspense>
    </div>
  );
}
