// The cache keys and the reads of this part of the editor.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import type { InstallationPhase, PackageUpdate, PackageView, PluginInfo, Settings } from "../ipc/commandClient";
import { useCommandClient } from "./environment";

export const keys = {
  settings: ["settings"] as const,
  plugins: ["plugins"] as const,
  registryPackages: ["registry-packages"] as const,
  marketplaceUpdates: ["marketplace-updates"] as const,
  installationPhase: (packageId: string) => ["installation-phase", packageId] as const,
  appDataDir: ["app-data-dir"] as const,
};

// Keys whose answers never go stale and are never dropped; the rest keep the cache's defaults.
export function configureKeys(queryClient: QueryClient): void {
  queryClient.setQueryDefaults(["installation-phase"], { staleTime: Infinity, gcTime: Infinity });
  queryClient.setQueryDefaults(keys.appDataDir, { staleTime: Infinity, gcTime: Infinity });
}

export function useSettings(): Settings {
  const client = useCommandClient();
  return useSuspenseQuery({ queryKey: keys.settings, queryFn: () => client.getSettings() }).data;
}

export function usePlugins(): PluginInfo[] {
  const client = useCommandClient();
  return useSuspenseQuery({ queryKey: keys.plugins, queryFn: () => client.getPlugins() }).data;
}

export function useMarketplaceUpdates() {
  const client = useCommandClient();
  return useQuery<PackageUpdate[]>({
    queryKey: keys.marketplaceUpdates,
    queryFn: () => client.checkMarketplaceUpdates(),
  });
}

export function useRegistryPackages() {
  const client = useCommandClient();
  return useQuery<PackageView[]>({ queryKey: keys.registryPackages, queryFn: () => client.browseRegistry() });
}

// Written only by the installation-phase listener; reading it never fetches.
export function useInstallationPhase(packageId: string): InstallationPhase | undefined {
  return useQuery<InstallationPhase | null>({
    queryKey: keys.installationPhase(packageId),
    queryFn: () => null,
    enabled: false,
    staleTime: Infinity,
    gcTime: Infinity,
  }).data ?? undefined;
}

// The port every address of the LAN server is built with.
export function serverPort(settings: Settings): number {
  return settings.port;
}

// Plain HTTP to loopback at the server's port; waits for "settings".
export function useServerAddress(): string {
  return `http://127.0.0.1:${serverPort(useSettings())}`;
}

export function isTerminal(phase: InstallationPhase | undefined | null): boolean {
  return !phase || phase.kind === "completed" || phase.kind === "failed";
}
