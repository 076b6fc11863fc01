// The event editor's store: the selection, the working copy with its last saved form, and the
// navigation held back while the working copy has unsaved changes.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { createStore, useStore, type StoreApi } from "zustand";

import { useNavigation } from "../app/navigation";
import { reduceEventActions, type EventActionsAnswer, type EventDraft } from "./model";

export type Navigation = () => void;

export interface EventEditorState {
  searchQuery: string;
  selectedEventId: number | null;
  isSelectionInitialized: boolean;
  draft: EventDraft | null;
  savedDraft: EventDraft | null;
  pendingNavigation: Navigation | null;
  setSearchQuery(query: string): void;
  selectInitialEvent(id: number | null): void;
  selectEvent(id: number | null): void;
  loadEvent(answer: EventActionsAnswer): void;
  updateDraft(change: (draft: EventDraft) => EventDraft): void;
  cancelDraft(): void;
  saveDraft(answer: EventActionsAnswer): void;
  requestNavigation(navigation: Navigation): void;
  continuePendingNavigation(): void;
}

export function isDraftChanged(state: Pick<EventEditorState, "draft" | "savedDraft">): boolean {
  return !!state.draft && !!state.savedDraft && JSON.stringify(state.draft) !== JSON.stringify(state.savedDraft);
}

export function createEventEditorStore(): StoreApi<EventEditorState> {
  return createStore<EventEditorState>((set, get) => ({
    searchQuery: "",
    selectedEventId: null,
    isSelectionInitialized: false,
    draft: null,
    savedDraft: null,
    pendingNavigation: null,
    setSearchQuery: (searchQuery) => set({ searchQuery }),
    selectInitialEvent(id) {
      if (get().isSelectionInitialized) return;
      set({ selectedEventId: id, isSelectionInitialized: true, draft: null, savedDraft: null });
    },
    selectEvent(id) {
      if (id === null) set({ selectedEventId: null, isSelectionInitialized: true, draft: null, savedDraft: null });
      // The old copies stay on screen (dimmed) until the new event's actions arrive.
      else set({ selectedEventId: id, isSelectionInitialized: true });
    },
    loadEvent(answer) {
      const { selectedEventId, draft } = get();
      if (answer.id !== selectedEventId || draft?.id === answer.id) return;
      const reduced = reduceEventActions(answer);
      set({ draft: reduced, savedDraft: reduced });
    },
    updateDraft(change) {
      const { draft, selectedEventId } = get();
      if (!draft || draft.id !== selectedEventId) return;
      set({ draft: change(draft) });
    },
    cancelDraft() {
      const { draft, savedDraft, selectedEventId } = get();
      if (!draft || draft.id !== selectedEventId) return;
      set({ draft: savedDraft });
    },
    saveDraft(answer) {
      if (answer.id !== get().selectedEventId) return;
      const reduced = reduceEventActions(answer);
      set({ draft: reduced, savedDraft: reduced });
    },
    requestNavigation(navigation) {
      if (!isDraftChanged(get())) navigation();
      else set({ pendingNavigation: navigation });
    },
    continuePendingNavigation() {
      const pending = get().pendingNavigation;
      set({ pendingNavigation: null });
      pending?.();
    },
  }));
}

const StoreContext = createContext<StoreApi<EventEditorState> | null>(null);

// One store for the page's lifetime; it is also the guard every tab switch passes through, and
// it asks the browser to hold a page close while there are unsaved changes.
export function EventEditorStoreProvider({
  children,
  store: given,
}: {
  children: ReactNode;
  store?: StoreApi<EventEditorState>;
}) {
  const [store] = useState(() => given ?? createEventEditorStore());
  useEffect(() => {
    const previous = useNavigation.getState().guard;
    useNavigation.getState().setGuard((proceed) => store.getState().requestNavigation(proceed));
    const beforeUnload = (event: BeforeUnloadEvent) => {
      if (!isDraftChanged(store.getState())) return;
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", beforeUnload);
    return () => {
      window.removeEventListener("beforeunload", beforeUnload);
      useNavigation.getState().setGuard(previous);
    };
  }, [store]);
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export function useEventEditorStoreApi(): StoreApi<EventEditorState> {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useEventEditorStore must be used within EventEditorStoreProvider");
  return store;
}

export function useEventEditorStore<T>(selector: (state: EventEditorState) => T): T {
  return useStore(useEventEditorStoreApi(), selector);
}
