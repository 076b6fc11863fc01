// The application root, the main frame and the tab view.
import { QueryClientProvider, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Suspense, startTransition, useEffect, useState, type KeyboardEvent } from "react";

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
import { fixedTabs } from "./shellFrame";
import { invalidateMarketplace, useMarketplaceUpdates, usePlugins } from "./queries";
import { useCoreEvent } from "./useCoreEvent";
import { dropVariable, mergeVariable, type NamedVariable } from "./variables";
import { queryKeys } from "./queryKeys";

export function App({
  queryClient,
  environment,
  firstPanel,
}: {
  queryClient: QueryClient;
  environment: PageEnvironment;
  // Settles when the first panel's reads are in: until then the tab bar is drawn alone.
  firstPanel?: Promise<unknown>;
}) {
  return (
    <QueryClientProvider client={queryClient}>
      <EnvironmentProvider value={environment}>
        <TooltipProvider delayDuration={300}>
          <ApplicationRoot firstPanel={firstPanel} />
        </TooltipProvider>
      </EnvironmentProvider>
    </QueryClientProvider>
  );
}

function ApplicationRoot({ firstPanel }: { firstPanel?: Promise<unknown> }) {
  const queryClient = useQueryClient();
  useCoreEvent("client-updates", () => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.clients });
    void queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
  });
  useCoreEvent("variable:updated", (payload) =>
    queryClient.setQueryData<NamedVariable[]>(queryKeys.variables, (list) =>
      mergeVariable(list, payload as NamedVariable),
    ),
  );
  useCoreEvent("variable:deleted", (payload) =>
    queryClient.setQueryData<NamedVariable[]>(queryKeys.variables, (list) => dropVariable(list, payload)),
  );
  return (
    <EventEditorStoreProvider>
      <MainFrame firstPanel={firstPanel} />
    </EventEditorStoreProvider>
  );
}

function MainFrame({ firstPanel }: { firstPanel?: Promise<unknown> }) {
  return (
    <>
      <HostStatusBanner />
      <ServerStartErrorDialog />
      <ErrorBoundary>
        <Suspense fallback={null}>
          <ConnectionRequestDialog />
          <UnsavedChangesDialog />
          <StartupUpdateDialog />
          <TabView firstPanel={firstPanel} />
        </Suspense>
      </ErrorBoundary>
    </>
  );
}

// Arrow keys move the focus between the tabs (wrapping), Home and End to the first and last;
// Enter or Space then chooses the focused tab, so passing over one switches nothing.
function moveAmongTabs(event: KeyboardEvent<HTMLDivElement>) {
  const tabs = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = tabs.indexOf(event.target as HTMLElement);
  if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  const target = tabs[(next + tabs.length) % tabs.length];
  target.focus();
  target.scrollIntoView({ block: "nearest", inline: "nearest" });
}

// The empty toolbar of the frame drawn before the first panel, kept until the panel is in.
function ToolbarFrame() {
  return (
    <div className="bv-toolbar shell-toolbar" aria-hidden="true">
      <span className="shell-box wide" />
      <span className="shell-box narrow" />
      <span className="shell-box narrow" />
    </div>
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

function TabView({ firstPanel }: { firstPanel?: Promise<unknown> }) {
  const queryClient = useQueryClient();
  useCoreEvent("plugin:status-updated", () => void queryClient.invalidateQueries({ queryKey: queryKeys.plugins }));
  useCoreEvent("marketplace:installation-phase", (payload) => {
    const { packageId, phase } = (payload ?? {}) as { packageId?: unknown; phase?: InstallationPhase };
    if (typeof packageId !== "string" || !phase || typeof phase.kind !== "string") return;
    queryClient.setQueryData(queryKeys.installationPhase(packageId), phase);
    if (phase.kind === "completed" || phase.kind === "failed") invalidateMarketplace(queryClient);
  });
  const plugins = usePlugins();
  const updates = useMarketplaceUpdates();
  const { tab, navigate } = useNavigation();
  // The panel follows the chosen tab in a transition: the panel shown stays until the chosen one
  // has its script and first reads, and then shows at once, instead of an empty panel that the
  // renderer would reveal only after its pause for loading states.
  const [shownTab, setShownTab] = useState<TabId | null>(firstPanel ? null : tab);
  const [firstPanelIn, setFirstPanelIn] = useState(!firstPanel);
  useEffect(() => {
    let gone = false;
    void firstPanel?.finally(() => !gone && setFirstPanelIn(true));
    return () => {
      gone = true;
    };
  }, [firstPanel]);
  useEffect(() => {
    if (!firstPanelIn) return;
    // The first panel's reads are in: it is drawn in one go rather than in a transition's slices.
    if (shownTab === null) setShownTab(tab);
    else startTransition(() => setShownTab(tab));
  }, [tab, firstPanelIn]);
  const pluginTabs = navigationPlugins(plugins);
  const tabs: TabEntry[] = [
    ...fixedTabs.map((entry) => ({ id: entry.id, label: entry.label })),
    ...pluginTabs.map((plugin) => ({ id: `plugin:${plugin.name}` as TabId, label: plugin.title, plugin })),
  ];
  const current = tabs.find((entry) => entry.id === tab);
  const shown = tabs.find((entry) => entry.id === shownTab);
  useEffect(() => {
    // A plugin tab whose plugin went away gives way to the settings.
    if (tab.startsWith("plugin:") && !current) navigate("settings");
  }, [tab, current, navigate]);
  const updateCount = updates.data?.filter((entry) => entry.updateAvailable).length ?? 0;
  // Once the first panel is shown, the other views' scripts are run, so that choosing a tab does
  // not wait for one; not before, when they would hold up the panel.
  const panelShown = shownTab !== null;
  useEffect(() => {
    if (!panelShown) return;
    const timer = setTimeout(() => void preloadViews(), 0);
    return () => clearTimeout(timer);
  }, [panelShown]);

  return (
    <div className="frame">
      <div className="tab-bar" role="tablist" aria-label="Views" onKeyDown={moveAmongTabs}>
        {tabs.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            id={`tab-${entry.id}`}
            aria-selected={entry.id === tab}
            aria-controls="tab-panel"
            // One Tab stop: the current tab; the arrow keys reach the others.
            tabIndex={entry.id === tab ? 0 : -1}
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
      <div
        className="panel"
        role="tabpanel"
        id="tab-panel"
        aria-labelledby={`tab-${shownTab ?? tab}`}
        aria-busy={shownTab !== tab ? true : undefined}
      >
        {/* A panel that waits for its script or its first reads leaves the tab bar shown. */}
        <Suspense fallback={null}>
          {shownTab === null ? <ToolbarFrame /> : null}
          {shownTab === "board" ? <BoardView /> : null}
          {shownTab === "events" ? <EventsTab /> : null}
          {shownTab === "variables" ? <VariablesTab /> : null}
          {shownTab === "marketplace" ? <MarketplaceTab /> : null}
          {shownTab === "settings" ? <SettingsTab /> : null}
          {shown?.plugin ? <PluginPanel key={shown.plugin.name} plugin={shown.plugin} /> : null}
        </Suspense>
      </div>
    </div>
  );
}
