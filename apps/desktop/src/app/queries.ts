// The reads of the application's settings, plugins and marketplace.
import { useQueries, useQuery, useSuspenseQueries, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import type { InstallationPhase, PackageUpdate, PackageView, PluginInfo, Settings } from "../ipc/commandClient";
import { useCommandClient, usePageEnvironment } from "./environment";
import { queryKeys } from "./queryKeys";

// Keys whose answers never go stale and are never dropped; the rest keep the cache's defaults.
export function configureKeys(queryClient: QueryClient): void {
  queryClient.setQueryDefaults(queryKeys.allInstallationPhases, { staleTime: Infinity, gcTime: Infinity });
  queryClient.setQueryDefaults(queryKeys.appDataDir, { staleTime: Infinity, gcTime: Infinity });
  // The bound port changes only with a restart, which ends the page; a server not yet (or not)
  // running is asked again by the next view that needs it.
  queryClient.setQueryDefaults(queryKeys.serverPort, {
    staleTime: (query) => (query.state.data == null ? 0 : Infinity),
    gcTime: Infinity,
  });
}

// Answers the entry asked for before this script had loaded. The first fetch of such a key takes
// its answer; a retry, or any later fetch, asks the core again.
const handedOver = new Map<string, Promise<unknown>>();

export function handOver(key: readonly string[], answer: Promise<unknown>): void {
  handedOver.set(JSON.stringify(key), answer);
}

export function firstOr<T>(key: readonly string[], fetch: () => Promise<T>): Promise<T> {
  const name = JSON.stringify(key);
  const answer = handedOver.get(name);
  if (!answer) return fetch();
  handedOver.delete(name);
  return answer as Promise<T>;
}

export function useSettings(): Settings {
  const client = useCommandClient();
  return useSuspenseQuery({ queryKey: queryKeys.settings, queryFn: () => client.getSettings() }).data;
}

export function usePlugins(): PluginInfo[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.plugins,
    queryFn: () => firstOr(queryKeys.plugins, () => client.getPlugins()),
  }).data;
}

export function useMarketplaceUpdates() {
  const client = useCommandClient();
  return useQuery<PackageUpdate[]>({
    queryKey: queryKeys.marketplaceUpdates,
    queryFn: () => firstOr(queryKeys.marketplaceUpdates, () => client.checkMarketplaceUpdates()),
  });
}

export function useRegistryPackages() {
  const client = useCommandClient();
  return useQuery<PackageView[]>({ queryKey: queryKeys.registryPackages, queryFn: () => client.browseRegistry() });
}

// Written only by the installation-phase listener; reading it never fetches.
export function useInstallationPhase(packageId: string): InstallationPhase | undefined {
  return useQuery<InstallationPhase | null>({
    queryKey: queryKeys.installationPhase(packageId),
    queryFn: () => null,
    enabled: false,
    staleTime: Infinity,
    gcTime: Infinity,
  }).data ?? undefined;
}

// The port every address of the LAN server is built with: the one it is really bound to, which
// differs from the settings after a port change not yet applied by a restart, or with port 0. Only
// while the server is not running do the settings tell where it will be.
export function serverPort(settings: Settings, bound: number | null | undefined): number {
  return bound ?? settings.port;
}

// Reads "settings" and "server-port" together, so neither waits for the other.
export function useServerPort(): number {
  const client = useCommandClient();
  const environment = usePageEnvironment();
  const [settings, bound] = useSuspenseQueries({
    queries: [
      { queryKey: queryKeys.settings, queryFn: () => client.getSettings() },
      { queryKey: queryKeys.serverPort, queryFn: () => environment.serverPort() },
    ],
  });
  return serverPort(settings.data, bound.data);
}

// Asks for what `useServerPort` reads without waiting for it, so a view that shows later finds it
// cached instead of hiding its tab while it loads.
export function useServerPortAhead(): void {
  const client = useCommandClient();
  const environment = usePageEnvironment();
  useQueries({
    queries: [
      { queryKey: queryKeys.settings, queryFn: () => client.getSettings() },
      { queryKey: queryKeys.serverPort, queryFn: () => environment.serverPort() },
    ],
  });
}

// Plain HTTP to loopback at the server's port.
export function useServerAddress(): string {
  return `http://127.0.0.1:${useServerPort()}`;
}

// After an installation ends or a package is removed: the lists, the badges and the update count.
export function invalidateMarketplace(queryClient: QueryClient): void {
  for (const key of [queryKeys.plugins, queryKeys.registryPackages, queryKeys.marketplaceUpdates]) {
    void queryClient.invalidateQueries({ queryKey: key });
  }
}

export function isTerminal(phase: InstallationPhase | undefined | null): boolean {
  return !phase || phase.kind === "completed" || phase.kind === "failed";
}
