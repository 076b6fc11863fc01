// A mock transport and a page rendered over it, for the editor's unit tests.
import { QueryClient } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

import { App } from "../app/App";
import { preloadViews } from "../app/lazyViews";
import type { PageEnvironment } from "../app/environment";
import { useNavigation } from "../app/navigation";
import { configureKeys } from "../app/queries";
import {
  CommandClient,
  type ActionInfo,
  type EventFieldInfo,
  type EventInfo,
  type PluginInfo,
  type SourceInfo,
  type Transport,
} from "../ipc/commandClient";
import { useSettingsSection } from "../settings/sectionStore";
import type { EventHandler, Updater } from "../window_layer/shim";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// Answers commands from a table: a function's return value becomes the envelope's data, a thrown
// error an envelope with that error text. Commands missing from the table are rejected.
export class MockTransport implements Transport {
  calls: Call[] = [];
  private handlers = new Map<string, Set<EventHandler>>();

  constructor(public answers: Record<string, Answer> = {}) {}

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const answer = this.answers[cmd];
    if (!answer) throw new Error(`Command ${cmd} not found`);
    try {
      const data = await answer(args);
      return { success: true, data: data ?? null, error: null } as T;
    } catch (error) {
      return { success: false, data: null, error: (error as Error).message } as T;
    }
  }

  async listen(event: string, handler: EventHandler) {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return async () => {
      set.delete(handler);
    };
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  async emit(event: string, payload: unknown) {
    await act(async () => {
      for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
    });
    await settle();
  }

  named(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

export const defaultSettings = { port: 8723, tray: false, connectionPolicy: "AllowAll" };

// One profile with one empty page, shown on the board tab the page opens with.
export function boardAnswers(): Record<string, Answer> {
  return {
    get_client_state: () => ({ clientId: null, profileId: 1, boardId: 1 }),
    get_profiles: () => [{ id: 1, name: "Default" }],
    get_boards: () => [{ id: 1, uuid: "board-1", name: null, page: { boardId: 1, position: 0 } }],
    get_profile_layout: () => ({ rows: null, cols: null }),
    get_profile_style: () => ({}),
    get_board_state: () => ({ items: [] }),
    get_clients: () => [],
    "plugin:path|resolve_directory": () => null,
  };
}

export function baseAnswers(): Record<string, Answer> {
  return {
    get_settings: () => ({ ...defaultSettings }),
    get_plugins: () => [],
    check_marketplace_updates: () => [],
    get_server_start_error: () => null,
    ...boardAnswers(),
    // The events tab, where tests leave a tab for it.
    get_events: () => [],
    get_event_groups: () => [],
    get_queues: () => [],
  };
}

export interface Rendered {
  transport: MockTransport;
  queryClient: QueryClient;
  container: HTMLElement;
  root: Root;
  unmount(): Promise<void>;
}

export async function renderPage(
  transport: MockTransport,
  options: {
    updater?: Updater | null;
    openUrl?: (url: string) => Promise<void>;
    // The LAN server's bound port as the window layer reports it; the default settings' port.
    serverPort?: () => Promise<number | null>;
  } = {},
): Promise<Rendered> {
  // The views' own scripts are in before the page renders, as they soon are in the page.
  await preloadViews();
  useNavigation.setState({ tab: "board", guard: (proceed) => proceed() });
  useSettingsSection.setState({ section: { kind: "general" } });
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  configureKeys(queryClient);
  const environment: PageEnvironment = {
    client: new CommandClient(transport),
    updater: options.updater ?? null,
    openUrl: options.openUrl ?? (async () => undefined),
    serverPort: options.serverPort ?? (async () => defaultSettings.port),
  };
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(<App queryClient={queryClient} environment={environment} />));
  await settle();
  return {
    transport,
    queryClient,
    container,
    root,
    async unmount() {
      await act(async () => root.unmount());
      container.remove();
      queryClient.clear();
    },
  };
}

export async function settle(ms = 0) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export function text(): string {
  return document.body.textContent ?? "";
}

export function button(label: string | RegExp): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((element) =>
    typeof label === "string" ? element.textContent?.trim() === label : label.test(element.textContent ?? ""),
  );
  if (!found) throw new Error(`no button ${label}`);
  return found as HTMLButtonElement;
}

export function maybeButton(label: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll("button")].find((element) => element.textContent?.trim() === label) as
    | HTMLButtonElement
    | undefined;
}

export async function click(element: Element) {
  await act(async () => {
    element.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    element.dispatchEvent(new MouseEvent("pointerup", { bubbles: true, button: 0 }));
    element.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0 }));
  });
  await settle();
}

// Types into a React-controlled or registered input as a user would.
export async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

export function tabLabels(): string[] {
  return [...document.querySelectorAll('[role="tablist"][aria-label="Views"] [role="tab"]')].map(
    (tab) => tab.firstChild?.textContent ?? "",
  );
}

// Waits for the tab bar on a busy machine: the first render may still be loading its reads.
export async function openTab(label: string, waitMs = 10000) {
  const find = () =>
    [...document.querySelectorAll('[role="tablist"][aria-label="Views"] [role="tab"]')].find(
      (element) => element.firstChild?.textContent === label,
    );
  const deadline = Date.now() + waitMs;
  let tab = find();
  while (!tab && Date.now() < deadline) {
    await settle(20);
    tab = find();
  }
  if (!tab) throw new Error(`no tab ${label}`);
  await click(tab);
}

// A plugin's declarations as a test writes them: only what the readers under test look at.
type Declarations = {
  actions?: Partial<ActionInfo>[];
  sources?: Partial<SourceInfo>[];
  events?: (Partial<Omit<EventInfo, "fields">> & { fields?: Partial<EventFieldInfo>[] })[];
};

export function plugin(
  overrides: Omit<Partial<PluginInfo>, keyof Declarations> & Declarations & { name: string },
): PluginInfo {
  return {
    title: overrides.name,
    version: "1.0.0",
    description: "",
    icon: null,
    editor: null,
    editorPlacement: "settings",
    origin: "installed",
    status: "running",
    ...overrides,
  } as PluginInfo;
}

