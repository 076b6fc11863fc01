// Whether the appearance sidebar is open, kept across reloads under "sidebarOpened".
import { useCallback, useState } from "react";

const storageKey = "sidebarOpened";

export function readSidebarFlag(storage: Pick<Storage, "getItem"> = localStorage): boolean {
  try {
    const value = JSON.parse(storage.getItem(storageKey) ?? "true");
    return typeof value === "boolean" ? value : true;
  } catch {
    return true;
  }
}

export function useSidebarFlag(): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(() => readSidebarFlag());
  const change = useCallback((next: boolean) => {
    setOpen(next);
    try {
      localStorage.setItem(storageKey, JSON.stringify(next));
    } catch {
      // Storage may be unavailable; the flag still holds for this page.
    }
  }, []);
  return [open, change];
}
