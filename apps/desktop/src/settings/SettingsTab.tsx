// The Settings tab: a sidebar of sections (General, About, plugin panels) and the chosen section.
import { useQueryClient } from "@tanstack/react-query";
import { Info, SlidersHorizontal } from "lucide-react";
import { Suspense } from "react";

import { usePlugins, useServerAddress, useSettings } from "../app/queries";
import { useCoreEvent } from "../app/useCoreEvent";
import type { PluginInfo } from "../ipc/commandClient";
import { PluginPanel } from "../plugins/PluginPanel";
import { Spinner, Tooltip } from "../ui/controls";
import { AboutSection } from "../updates/AboutSection";
import { queryKeys } from "../app/queryKeys";
import { GeneralSettings } from "./GeneralSettings";
import { useSettingsSection } from "./sectionStore";

export function statusTone(status: string): "green" | "yellow" | "red" | "grey" {
  if (status === "available" || status === "running") return "green";
  if (status === "starting") return "yellow";
  if (status === "error") return "red";
  return "grey";
}

export function settingsPlugins(plugins: PluginInfo[]): PluginInfo[] {
  return plugins.filter((plugin) => plugin.editor && plugin.editorPlacement !== "navigation");
}

function CentredLoader() {
  return (
    <div className="centred">
      <Spinner size={24} label="Loading" />
    </div>
  );
}

export function SettingsTab() {
  const queryClient = useQueryClient();
  useCoreEvent("plugin:status-updated", () => void queryClient.invalidateQueries({ queryKey: queryKeys.plugins }));
  // Read before the section's own loader: the tab waits for them where it was chosen, and shows
  // whole once they are in.
  usePlugins();
  useSettings();
  return (
    <Suspense fallback={<CentredLoader />}>
      <SettingsLayout />
    </Suspense>
  );
}

function SettingsLayout() {
  const plugins = usePlugins();
  useSettings();
  const { section, select } = useSettingsSection();
  const listed = settingsPlugins(plugins);
  const chosenPlugin = section.kind === "plugin" ? plugins.find((plugin) => plugin.name === section.name) : undefined;
  return (
    <div className="settings-tab">
      <nav className="settings-sidebar" aria-label="Settings sections">
        <h2>Settings</h2>
        <SidebarEntry active={section.kind === "general"} onClick={() => select({ kind: "general" })}>
          <SlidersHorizontal size={16} />
          <span>General</span>
        </SidebarEntry>
        <SidebarEntry active={section.kind === "about"} onClick={() => select({ kind: "about" })}>
          <Info size={16} />
          <span>About</span>
        </SidebarEntry>
        <div className="sidebar-group-label">Plugins</div>
        {listed.length === 0 ? (
          <p className="muted small sidebar-empty">No plugins installed</p>
        ) : (
          listed.map((plugin) => (
            <SidebarEntry
              key={plugin.name}
              active={section.kind === "plugin" && section.name === plugin.name}
              onClick={() => select({ kind: "plugin", name: plugin.name })}
            >
              <PluginSidebarLabel plugin={plugin} />
            </SidebarEntry>
          ))
        )}
      </nav>
      <div className="settings-content">
        {section.kind === "general" ? <GeneralSettings /> : null}
        {section.kind === "about" ? <AboutSection /> : null}
        {chosenPlugin ? <PluginPanel key={chosenPlugin.name} plugin={chosenPlugin} /> : null}
      </div>
    </div>
  );
}

function SidebarEntry({
  active,
  onClick,
  children,
}: {
  active: boolean;
  onClick(): void;
  children: React.ReactNode;
}) {
  return (
    <button type="button" className={`sidebar-entry${active ? " active" : ""}`} aria-current={active || undefined} onClick={onClick}>
      {children}
    </button>
  );
}

function PluginSidebarLabel({ plugin }: { plugin: PluginInfo }) {
  const server = useServerAddress();
  return (
    <>
      {plugin.icon ? <img src={`${server}/plugin/${plugin.icon}`} width={16} height={16} alt="" /> : null}
      <span className="ellipsis">{plugin.title}</span>
      <Tooltip text={plugin.status}>
        <span className={`status-dot dot-${statusTone(plugin.status)}`} aria-label={plugin.status} />
      </Tooltip>
    </>
  );
}
