// Mounting the action editor over a mock transport for the unit tests.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, Suspense, useState } from "react";
import { createRoot } from "react-dom/client";

import { EnvironmentProvider } from "../app/environment";
import { CommandClient } from "../ipc/commandClient";
import { MockTransport, baseAnswers, settle } from "../test/harness";
import { ActionListEditor } from "./ActionListEditor";
import { ActionEditorProvider } from "./context";
import type { ActionEditorResources, EditorAction } from "./types";

export function resources(overrides: Partial<ActionEditorResources> = {}): ActionEditorResources {
  return {
    actionOptions: [
      ...["if-else", "random-action", "change-state", "next-state", "random-state", "open-board", "switch-profile", "delay", "play-sound", "set-variable"].map(
        (type) => ({ group: "system", type, label: type, icon: null, editor: null, groupLabel: "System" }),
      ),
      { group: "fixture", type: "say", label: "Say", icon: null, editor: "say.html", groupLabel: "Fixture" },
      { group: "fixture", type: "plain", label: "Plain", icon: null, editor: null, groupLabel: "Fixture" },
    ],
    installedPluginNames: ["system", "fixture"],
    boards: [{ uuid: "b1", label: "Page: 1" }],
    profiles: [
      { id: 1, name: "Main" },
      { id: 7, name: "Stream" },
    ],
    states: [
      { uuid: "s1", name: "Off" },
      { uuid: "s2", name: "On" },
    ],
    variables: [
      { uuid: "v-num", name: "Count", type: "number", value: 3 },
      { uuid: "v-bool", name: "Live", type: "boolean", value: true },
      { uuid: "v-str", name: "Scene", type: "string", value: "intro" },
    ],
    ...overrides,
  };
}

export interface Mounted {
  changes: EditorAction[][];
  current(): EditorAction[];
  transport: MockTransport;
  setResources(resources: ActionEditorResources): Promise<void>;
  unmount(): Promise<void>;
}

// The editor under a host that keeps the list it reports, as the real hosts do.
export async function mountEditor(
  initial: EditorAction[],
  options: { resources?: ActionEditorResources; precedingActions?: EditorAction[]; transport?: MockTransport } = {},
): Promise<Mounted> {
  const transport = options.transport ?? new MockTransport(baseAnswers());
  const changes: EditorAction[][] = [];
  let latest = initial;
  let swap: (next: ActionEditorResources) => void = () => undefined;
  function Host() {
    const [list, setList] = useState(initial);
    const [shared, setShared] = useState(() => options.resources ?? resources());
    swap = setShared;
    return (
      <ActionEditorProvider resources={shared}>
        <ActionListEditor
          actions={list}
          precedingActions={options.precedingActions}
          onChange={(next) => {
            changes.push(next);
            latest = next;
            setList(next);
          }}
        />
      </ActionEditorProvider>
    );
  }
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () =>
    root.render(
      <QueryClientProvider client={queryClient}>
        <EnvironmentProvider value={{ client: new CommandClient(transport), updater: null, openUrl: async () => undefined, serverPort: async () => 8723 }}>
          <Suspense fallback={null}>
            <Host />
          </Suspense>
        </EnvironmentProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  return {
    changes,
    current: () => latest,
    transport,
    async setResources(next) {
      await act(async () => swap(next));
      await settle();
    },
    async unmount() {
      await act(async () => root.unmount());
      container.remove();
      queryClient.clear();
    },
  };
}

// Waits, flushing React's work, until `check` yields something.
export async function until<T>(check: () => T | null | undefined | false, what: string, timeout = 3000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await settle(10);
  }
}
