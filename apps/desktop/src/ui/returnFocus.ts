// Focus goes back to the control that opened a dialog when the dialog closes. Dialogs here are
// opened from state, not from a trigger of their own, so the opener is noted as they open: the
// focused element. A dialog opened from a menu finds nothing focused then (the menu's entry went
// away with it), so the last control focused outside dialogs and menus stands in: for a menu,
// the button it was opened from.
import { useLayoutEffect, useRef } from "react";

const LAYERS = '[role="dialog"], [role="alertdialog"], [role="menu"]';
let lastOutside: HTMLElement | null = null;

if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (!(target instanceof HTMLElement)) return;
      const layer = target.closest<HTMLElement>(LAYERS);
      if (!layer) {
        lastOutside = target;
        return;
      }
      // A menu's button does not take focus when clicked; the open menu names it.
      if (layer.getAttribute("role") === "menu" && layer.id) {
        const button = [...document.querySelectorAll<HTMLElement>("[aria-controls]")].find(
          (element) => element.getAttribute("aria-controls") === layer.id,
        );
        if (button) lastOutside = button;
      }
    },
    true,
  );
}

function focused(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body && active.isConnected ? active : null;
}

// The handler for a dialog's close auto-focus; `open` is whether the dialog is open now.
export function useReturnFocus(open: boolean): (event: Event) => void {
  const noted = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) noted.current = focused();
  }, [open]);
  return (event) => {
    event.preventDefault();
    const target = noted.current?.isConnected ? noted.current : lastOutside;
    noted.current = null;
    if (target?.isConnected) target.focus({ preventScroll: true });
  };
}

function shown(element: HTMLElement | null | undefined): element is HTMLElement {
  return !!element && element.isConnected && element.getClientRects().length > 0;
}

// After a step whose control went away or was hidden while it ran (a file picker, a delete that
// redraws the view), focuses what `find` gives whenever it is shown and the focus is lost, for
// `within` milliseconds, unless the user has put the focus somewhere meanwhile.
export function focusWhenShown(find: () => HTMLElement | null | undefined, within = 3000): void {
  const end = performance.now() + within;
  const attempt = () => {
    const target = find();
    const active = focused();
    if (active !== null && active !== target && shown(active)) return;
    if (shown(target) && active !== target) target.focus({ preventScroll: true });
    if (performance.now() < end) requestAnimationFrame(attempt);
  };
  attempt();
}
