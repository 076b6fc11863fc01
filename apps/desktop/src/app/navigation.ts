// The main frame's current tab and the guard every switch passes through.
import { create } from "zustand";

export type TabId = "board" | "events" | "variables" | "marketplace" | "settings" | `plugin:${string}`;

// Holds a switch back while something has unsaved changes; by default it lets it through.
export type NavigationGuard = (proceed: () => void) => void;

interface NavigationState {
  tab: TabId;
  guard: NavigationGuard;
  setGuard(guard: NavigationGuard): void;
  navigate(tab: TabId): void;
}

export const useNavigation = create<NavigationState>((set, get) => ({
  tab: "board",
  guard: (proceed) => proceed(),
  setGuard: (guard) => set({ guard }),
  navigate(tab) {
    if (get().tab === tab) return;
    get().guard(() => set({ tab }));
  },
}));
