// The application root, the main frame and the tab view.
import { QueryClientProvider, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Suspense, useEffect } from "react";

import { BoardView } from "../board/BoardView";
import { ConnectionRequestDialog } from "../devices/ConnectionRequestDialog";
import { EventEditorStoreProvider } from "../events/store";
import { UnsavedChangesDialog } from "../events/UnsavedChangesDialog";
import type { InstallationPhase, PluginInfo } from "../ipc/commandClient";
import { ServerStartErrorDialog } from "../settings/ServerStartErrorDialog";
import { Badge, TooltipProvider } from "../ui/controls";
import { StartupUpdateDialog } from "../updates/StartupUpdateDialog";
import { EnvironmentProvider, type PageEnvironment } from "./environment";
import { ErrorBoundary } from "./ErrorBoundary";
import { HostStatusBanner } from "./HostStatus";
import { EventsTab, MarketplaceTab, PluginPanel, SettingsTab, VariablesTab, preloadViews } from "./lazyViews";
import { useNavigation, type TabId } from "./navigation";
import { invalidateMarketplace, keys, useMarketplaceUpdates, usePlugins } from "./queries";
import { useCoreEvent } from "./useCoreEvent";
import { dropVariable, mergeVariable, type NamedVariable } from "./variables";

export function App({ queryClient, environment }: { queryClient: QueryClient; environment: PageEnvironment }) {
  return (
    <QueryClientProvider client={queryClient}>
      <EnvironmentProvider value={environment}>
        <TooltipProvider delayDuration={300}>
          <ApplicationRoot />
        </TooltipProvider>
      </EnvironmentProvider>
    </QueryClientProvider>
  );
}

function ApplicationRoot() {
  const queryClient = useQueryClient();
  useCoreEvent("client-updates", () => {
    void queryClient.invalidateQueries({ queryKey: ["clients"] });
    void queryClient.invalidateQueries({ queryKey: ["client-state"] });
  });
  useCoreEvent("variable:updated", (payload) =>
    queryClient.setQueryData<NamedVariable[]>(["variables"], (list) => mergeVariable(list, payload as NamedVariable)),
  );
  useCoreEvent("variable:deleted", (payload) =>
    queryClient.setQueryData<NamedVariable[]>(["variables"], (list) => dropVariable(list, payload)),
  );
  return (
    <EventEditorStoreProvider>
      <MainFrame />
    </EventEditorStoreProvider>
  );
}

function MainFrame() {
  return (
    <>
      <HostStatusBanner />
      <ServerStartErrorDialog />
      <ErrorBoundary>
        <Suspense fallback={null}>
          <ConnectionRequestDialog />
          <UnsavedChangesDialog />
          <StartupUpdateDialog />
          <TabView />
        </Suspense>
      </ErrorBoundary>
    </>
  );
}

interface TabEntry {
  id: TabId;
  label: string;
  plugin?: PluginInfo;
}

export function navigationPlugins(plugins: PluginInfo[]): PluginInfo[] {
  return plugins.filter((plugin) => plugin.editor && plugin.editorPlacement === "navigation");
}

function TabView() {
  const queryClient = useQueryClient();
  useCoreEvent("plugin:status-updated", () => void queryClient.invalidateQueries({ queryKey: keys.plugins }));
  useCoreEvent("marketplace:installation-phase", (payload) => {
    const { packageId, phase } = (payload ?? {}) as { packageId?: unknown; phase?: InstallationPhase };
    if (typeof packageId !== "string" || !phase || typeof phase.kind !== "string") return;
    queryClient.setQueryData(keys.installationPhase(packageId), phase);
    if (phase.kind === "completed" || phase.kind === "failed") invalidateMarketplace(queryClient);
  });
  const plugins = usePlugins();
  const updates = useMarketplaceUpdates();
  const { tab, navigate } = useNavigation();
  const pluginTabs = navigationPlugins(plugins);
  const tabs: TabEntry[] = [
    { id: "board", label: "Quorvane" },
    { id: "events", label: "Events" },
    { id: "variables", label: "Variables" },
    { id: "marketplace", label: "Marketplace" },
    { id: "settings", label: "Settings" },
    ...pluginTabs.map((plugin) => ({ id: `plugin:${plugin.name}` as TabId, label: plugin.title, plugin })),
  ];
  const current = tabs.find((entry) => entry.id === tab);
  useEffect(() => {
    // A plugin tab whose plugin went away gives way to the settings.
    if (tab.startsWith("plugin:") && !current) navigate("settings");
  }, [tab, current, navigate]);
  const updateCount = updates.data?.filter((entry) => entry.updateAvailable).length ?? 0;
  // Once the shell is shown, the other views' scripts are fetched, so that choosing a tab does
  // not wait for one.
  useEffect(() => {
    const timer = setTimeout(() => void preloadViews(), 0);
    return () => clearTimeout(timer);
  }, []);

  return (
    <div className="frame">
      <div className="tab-bar" role="tablist" aria-label="Views">
        {tabs.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            id={`tab-${entry.id}`}
            aria-selected={entry.id === tab}
            className={`tab${entry.id === tab ? " active" : ""}`}
            onClick={() => navigate(entry.id)}
          >
            {entry.label}
            {entry.id === "marketplace" && updateCount > 0 ? (
              <Badge tone="destructive" className="count-badge">
                {updateCount}
              </Badge>
            ) : null}
          </button>
        ))}
      </div>
      <div className="panel" role="tabpanel" aria-labelledby={`tab-${tab}`}>
        {/* A panel that waits for its script or its first reads leaves the tab bar shown. */}
        <Suspense fallback={null}>
          {tab === "board" ? <BoardView /> : null}
          {tab === "events" ? <EventsTab /> : null}
          {tab === "variables" ? <VariablesTab /> : null}
          {tab === "marketplace" ? <MarketplaceTab /> : null}
          {tab === "settings" ? <SettingsTab /> : null}
          {current?.plugin ? <PluginPanel key={current.plugin.name} plugin={current.plugin} /> : null}
        </Suspense>
      </div>
    </div>
  );
}
