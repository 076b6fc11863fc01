// Turning the plugin catalogue (`get_plugins`) into what the action editors offer.
import type { ActionInfo, PluginInfo } from "../ipc/commandClient";
import type { ActionOption, PaletteGroup } from "./types";

export const SYSTEM_GROUP = "system";

export type ActionContext = "item" | "standalone";

// The built-in actions, used when the catalogue lacks its "system" entry.
const BUILT_IN: ActionInfo[] = (
  [
    { name: "Next state", type: "next-state", context: "item" },
    { name: "Random state", type: "random-state", context: "item" },
    { name: "Change state", type: "change-state", context: "item" },
    { name: "Open board", type: "open-board", context: "item" },
    { name: "Switch profile", type: "switch-profile", context: "standalone" },
    { name: "Delay", type: "delay", context: "standalone" },
    { name: "Play sound", type: "play-sound", context: "standalone" },
    { name: "Set variable", type: "set-variable", context: "standalone" },
    { name: "If / else", type: "if-else", context: "standalone" },
    { name: "Random action", type: "random-action", context: "standalone" },
  ] satisfies { name: string; type: string; context: ActionContext }[]
).map((action) => ({ ...action, editor: null, icon: null, produces: [] }));

type CataloguePlugin = Pick<PluginInfo, "name" | "title" | "icon" | "actions">;

const BUILT_IN_PLUGIN: CataloguePlugin = { name: SYSTEM_GROUP, title: "System", icon: null, actions: BUILT_IN };

interface DeclaredAction {
  name: string;
  type: string;
  editor: string | null;
  icon: string | null;
  context: string;
}

function declaredActions(plugin: Pick<PluginInfo, "actions">): DeclaredAction[] {
  const out: DeclaredAction[] = [];
  for (const entry of plugin.actions ?? []) {
    if (typeof entry !== "object" || entry === null || typeof entry.type !== "string") continue;
    out.push({
      type: entry.type,
      name: typeof entry.name === "string" ? entry.name : entry.type,
      editor: typeof entry.editor === "string" && entry.editor !== "" ? entry.editor : null,
      icon: typeof entry.icon === "string" && entry.icon !== "" ? entry.icon : null,
      // A manifest without a context declares a standalone action.
      context: typeof entry.context === "string" ? entry.context : "standalone",
    });
  }
  return out;
}

// A manifest icon path as an address below the local server's plugin route.
export function pluginAssetAddress(server: string, path: string | null): string | null {
  if (!path) return null;
  return `${server}/plugin/${path.replace(/^\/+/, "")}`;
}

function withBuiltIns(plugins: readonly CataloguePlugin[]): readonly CataloguePlugin[] {
  if (plugins.some((plugin) => plugin.name === SYSTEM_GROUP)) return plugins;
  return [BUILT_IN_PLUGIN, ...plugins];
}

// One group per plugin in catalogue order, holding its actions of the given contexts; a plugin
// without such actions still has its (empty) group, so every installed plugin shows up.
export function buildPaletteGroups(
  plugins: readonly CataloguePlugin[],
  server: string,
  contexts: readonly ActionContext[] = ["item", "standalone"],
): PaletteGroup[] {
  const groups: PaletteGroup[] = [];
  for (const plugin of withBuiltIns(plugins)) {
    const actions: ActionOption[] = declaredActions(plugin)
      .filter((action) => (contexts as readonly string[]).includes(action.context))
      .map((action) => ({
        group: plugin.name,
        type: action.type,
        label: action.name,
        icon: pluginAssetAddress(server, action.icon),
        editor: action.editor,
        groupLabel: plugin.title,
      }));
    groups.push({ key: plugin.name, label: plugin.title, icon: pluginAssetAddress(server, plugin.icon), actions });
  }
  return groups;
}

export function buildActionOptions(
  plugins: readonly CataloguePlugin[],
  server: string,
  contexts: readonly ActionContext[] = ["item", "standalone"],
): ActionOption[] {
  return buildPaletteGroups(plugins, server, contexts).flatMap((group) => group.actions);
}

export function installedPluginNames(plugins: readonly Pick<PluginInfo, "name">[]): string[] {
  const names = plugins.map((plugin) => plugin.name);
  return names.includes(SYSTEM_GROUP) ? names : [SYSTEM_GROUP, ...names];
}

export function findOption(
  options: readonly ActionOption[],
  group: string,
  type: string,
): ActionOption | undefined {
  return options.find((option) => option.group === group && option.type === type);
}
