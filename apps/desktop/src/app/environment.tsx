// What every view reaches the core and the window layer through.
import { createContext, useContext } from "react";

import type { CommandClient } from "../ipc/commandClient";
import type { HostStatus, Updater } from "../window_layer/shim";

export interface HostStatusSource {
  readonly status: HostStatus;
  onStatus(listener: (status: HostStatus) => void): () => void;
}

export interface PageEnvironment {
  client: CommandClient;
  // None when the page runs outside the desktop window layer.
  updater: Updater | null;
  openUrl(url: string): Promise<void>;
  // The port the LAN server is bound to; null while it is not running.
  serverPort(): Promise<number | null>;
  // Whether the editor host still answers; none outside the desktop window layer.
  hostStatus?: HostStatusSource;
}

const Environment = createContext<PageEnvironment | null>(null);

export const EnvironmentProvider = Environment.Provider;

export function usePageEnvironment(): PageEnvironment {
  const environment = useContext(Environment);
  if (!environment) throw new Error("the page environment is missing");
  return environment;
}

export function useCommandClient(): CommandClient {
  return usePageEnvironment().client;
}
