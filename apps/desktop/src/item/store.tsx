// The item editor's working copy: one store per open dialog, changed only through `update`.
import { produce, type Draft } from "immer";
import { createContext, useContext, useState, type ReactNode } from "react";
import { createStore, useStore, type StoreApi } from "zustand";

import type { Item } from "./types";

export interface EditItemFormState {
  item: Item;
  // The item the dialog opened with, to tell whether anything changed.
  initial: Item;
  // Applies the change to a copy; earlier values are never changed in place.
  update(change: (draft: Draft<Item>) => void): void;
}

export type EditItemFormStore = StoreApi<EditItemFormState>;

export function createEditItemFormStore(item: Item): EditItemFormStore {
  return createStore<EditItemFormState>((set) => ({
    item,
    initial: item,
    update: (change) => set((state) => ({ item: produce(state.item, change) })),
  }));
}

const StoreContext = createContext<EditItemFormStore | null>(null);

// Made anew when the item's id changes.
export function EditItemFormStoreProvider({ item, children }: { item: Item; children: ReactNode }) {
  const [held, setHeld] = useState(() => ({ id: item.id, store: createEditItemFormStore(item) }));
  let store = held.store;
  if (held.id !== item.id) {
    store = createEditItemFormStore(item);
    setHeld({ id: item.id, store });
  }
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export function useEditItemFormStoreApi(): EditItemFormStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useEditItemFormStore must be used within EditItemFormStoreProvider");
  return store;
}

export function useEditItemFormStore<T>(selector: (state: EditItemFormState) => T): T {
  return useStore(useEditItemFormStoreApi(), selector);
}
