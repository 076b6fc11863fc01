// The item copied with "Copy": one page-wide value that outlives board and profile switches.
import { create } from "zustand";

interface CopyStore {
  copiedItemId: number | null;
  setCopiedItemId(id: number | null): void;
}

export const useCopyStore = create<CopyStore>((set) => ({
  copiedItemId: null,
  setCopiedItemId: (copiedItemId) => set({ copiedItemId }),
}));
