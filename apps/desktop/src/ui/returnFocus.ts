// Focus goes back to the control that opened a dialog when the dialog closes. Dialogs here are
// opened from state, not from a trigger of their own, so the opener is noted as they open: the
// focused element, or, when that went away with a menu that opened the dialog, the last control
// focused outside dialogs and menus (the menu's button).
import { useLayoutEffect, useRef } from "react";

const LAYERS = '[role="dialog"], [role="alertdialog"], [role="menu"]';
let lastOutside: HTMLElement | null = null;

if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (target instanceof HTMLElement && !target.closest(LAYERS)) lastOutside = target;
    },
    true,
  );
}

function opener(): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && active.isConnected) return active;
  return lastOutside?.isConnected ? lastOutside : null;
}

// The handler for a dialog's close auto-focus; `open` is whether the dialog is open now.
export function useReturnFocus(open: boolean): (event: Event) => void {
  const noted = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) noted.current = opener();
  }, [open]);
  return (event) => {
    event.preventDefault();
    const target = noted.current;
    noted.current = null;
    if (target?.isConnected) target.focus({ preventScroll: true });
  };
}
