// The views the first paint does not show, each in a script of its own: the first paint waits only
// for the frame and the board view. Their scripts are fetched once the shell is up.
import { lazy } from "react";

const loaders = {
  events: () => import("../events/EventsTab").then((module) => ({ default: module.EventsTab })),
  variables: () => import("../variables/VariablesTab").then((module) => ({ default: module.VariablesTab })),
  marketplace: () => import("../marketplace/MarketplaceTab").then((module) => ({ default: module.MarketplaceTab })),
  settings: () => import("../settings/SettingsTab").then((module) => ({ default: module.SettingsTab })),
  plugin: () => import("../plugins/PluginPanel").then((module) => ({ default: module.PluginPanel })),
};

export const EventsTab = lazy(loaders.events);
export const VariablesTab = lazy(loaders.variables);
export const MarketplaceTab = lazy(loaders.marketplace);
export const SettingsTab = lazy(loaders.settings);
export const PluginPanel = lazy(loaders.plugin);

let preloading: Promise<void> | null = null;

// Fetches every view's script once; a failure is left for the view itself to meet.
export function preloadViews(): Promise<void> {
  preloading ??= Promise.all(Object.values(loaders).map((load) => load().catch(() => undefined))).then(() => undefined);
  return preloading;
}
