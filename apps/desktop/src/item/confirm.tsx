// The item editor's confirmation dialogs.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import type { ReactNode } from "react";

import { useReturnFocus } from "../ui/returnFocus";

export function Confirm({
  open,
  title,
  text,
  cancel = "Cancel",
  confirm,
  destructive,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  title: string;
  text: ReactNode;
  cancel?: string;
  confirm: string;
  destructive?: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  const returnFocus = useReturnFocus(open);
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="dialog-overlay confirm-overlay" />
        <AlertDialog.Content className="dialog confirm-dialog" onCloseAutoFocus={returnFocus}>
          <AlertDialog.Title className="dialog-title">{title}</AlertDialog.Title>
          <AlertDialog.Description className="dialog-description">{text}</AlertDialog.Description>
          <div className="dialog-footer">
            <AlertDialog.Cancel className="btn btn-secondary" onClick={onCancel}>
              {cancel}
            </AlertDialog.Cancel>
            <AlertDialog.Action
              className={`btn ${destructive ? "btn-destructive" : "btn-primary"}`}
              onClick={onConfirm}
            >
              {confirm}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
