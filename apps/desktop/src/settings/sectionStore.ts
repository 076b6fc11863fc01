// The Settings tab's chosen section, kept for the page's lifetime.
import { create } from "zustand";

export type SettingsSection = { kind: "general" } | { kind: "about" } | { kind: "plugin"; name: string };

export const useSettingsSection = create<{ section: SettingsSection; select(section: SettingsSection): void }>(
  (set) => ({ section: { kind: "general" }, select: (section) => set({ section }) }),
);
