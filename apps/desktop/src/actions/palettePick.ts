// A palette entry chosen from the keyboard: a drag needs a mouse, so Enter on a focused entry
// hands it to the list editor of the same instance, which appends it to the list it shows.
export interface PalettePick {
  group: string;
  type: string;
}

type Listener = (pick: PalettePick) => void;

const listeners = new Map<string, Set<Listener>>();

export function onPalettePick(instanceId: string, listener: Listener): () => void {
  let set = listeners.get(instanceId);
  if (!set) listeners.set(instanceId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(instanceId);
  };
}

export function pickFromPalette(instanceId: string, pick: PalettePick): void {
  for (const listener of [...(listeners.get(instanceId) ?? [])]) listener(pick);
}
