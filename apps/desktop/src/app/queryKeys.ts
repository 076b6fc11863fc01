// Every cache key of the page. A key names one command's answer (or the window layer's); its
// first part alone names all the answers of that kind.
export const queryKeys = {
  // the application and its plugins
  settings: ["settings"] as const,
  plugins: ["plugins"] as const,
  registryPackages: ["registry-packages"] as const,
  marketplaceUpdates: ["marketplace-updates"] as const,
  allInstallationPhases: ["installation-phase"] as const,
  installationPhase: (packageId: string) => ["installation-phase", packageId] as const,
  appDataDir: ["app-data-dir"] as const,
  // The port the LAN server is bound to, as the window layer tells it (none while it is not running).
  serverPort: ["server-port"] as const,
  // profiles, boards and items
  profiles: ["profiles"] as const,
  layout: (profileId: number) => ["profile", "layout", profileId] as const,
  style: (profileId: number) => ["profile", "style", profileId] as const,
  allBoards: ["boards"] as const,
  boards: (profileId: number) => ["boards", profileId] as const,
  clientState: ["client-state"] as const,
  clients: ["clients"] as const,
  board: (boardId: number) => ["board", boardId] as const,
  allItems: ["item"] as const,
  item: (boardId: number, row: number, col: number) => ["item", boardId, row, col] as const,
  icons: ["icons"] as const,
  variables: ["variables"] as const,
  // events
  events: ["events"] as const,
  event: (id: number | null) => (id === null ? (["event", "none"] as const) : (["event", id] as const)),
  eventGroups: ["event-groups"] as const,
  queues: ["queues"] as const,
  sourceOptions: (group: string, optionsKey: string, args: Record<string, string>) =>
    ["source-options", group, optionsKey, args] as const,
};
