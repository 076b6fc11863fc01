// The action catalogue of the plugin listing, in the forms the action editor's hosts hand in.
import { useMemo } from "react";

import { usePlugins, useServerAddress } from "../app/queries";
import { buildPaletteGroups, installedPluginNames, type ActionContext } from "./catalog";
import type { ActionOption, PaletteGroup } from "./types";

export interface ActionCatalog {
  paletteGroups: PaletteGroup[];
  actionOptions: ActionOption[];
  installedPluginNames: string[];
}

// The item editor offers "item" and "standalone" actions, the event editor only "standalone".
export function useActionCatalog(contexts: readonly ActionContext[] = ["item", "standalone"]): ActionCatalog {
  const plugins = usePlugins();
  const server = useServerAddress();
  const contextKey = contexts.join(",");
  return useMemo(() => {
    const paletteGroups = buildPaletteGroups(plugins, server, contextKey.split(",") as ActionContext[]);
    return {
      paletteGroups,
      actionOptions: paletteGroups.flatMap((group) => group.actions),
      installedPluginNames: installedPluginNames(plugins),
    };
  }, [plugins, server, contextKey]);
}
