// The page's window layer: the script interface the editor expects from its window, carried by
// one WebSocket to the editor host. Calls are answered by id; events arrive in emission order.

export type EventHandler = (event: { event: string; payload: unknown }) => void;
export type Unlisten = () => Promise<void>;

// What the shim needs from the browser; tests pass their own.
export interface ShimEnvironment {
  location: Pick<Location, "hash" | "host" | "pathname" | "search" | "protocol">;
  history: Pick<History, "replaceState">;
  fetch: typeof fetch;
  WebSocket: new (url: string) => WebSocket;
}

// Whether the page still has its editor host: "lost" once the host went away, "restarted" when it
// went away for a restart (asked from this page, or told by the host's close), after which the
// editor runs under a new address.
export type HostStatus = "connected" | "lost" | "restarted";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: Error) => void;
}

// The fragment token, if the address carries one ("#token=<hex>").
export function tokenFromHash(hash: string): string | null {
  const match = /^#token=([0-9a-f]{64})$/.exec(hash);
  return match ? match[1] : null;
}

// Trades the fragment token for the session cookie (a secret of its own, scoped to this launch's
// host name) and removes the token from the address bar, even when the trade fails, so it never
// lingers in history. Every later request and the IPC socket go to this same host: the editor
// host answers no other name.
export async function exchangeToken(env: Pick<ShimEnvironment, "location" | "history" | "fetch">): Promise<boolean> {
  const token = tokenFromHash(env.location.hash);
  if (token === null) return false;
  try {
    const response = await env.fetch("/session", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token }),
      credentials: "same-origin",
    });
    return response.status === 204;
  } finally {
    env.history.replaceState(null, "", env.location.pathname + env.location.search);
  }
}

// Whether this browser holds a session of this launch's editor host. Without one (an address
// from the history or typed, without its token) no call can reach the application. A host that
// cannot be asked counts as none.
export async function hasSession(env: Pick<ShimEnvironment, "fetch">): Promise<boolean> {
  try {
    const response = await env.fetch("/session", { method: "GET", credentials: "same-origin", cache: "no-store" });
    if (!response.ok) return false;
    const answer = (await response.json()) as { session?: unknown } | null;
    return answer?.session === true;
  } catch {
    return false;
  }
}

// The reason of the host's close frame when it stops for a restart.
export const restartCloseReason = "restart";

export class IpcClient {
  private socket: WebSocket | null = null;
  private opened: Promise<void> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Map<number, EventHandler>>();
  private nextListener = 1;
  // Calls made per command name, for diagnostics and the page's own tests.
  readonly calls = new Map<string, number>();
  private hostStatus: HostStatus = "connected";
  private readonly statusListeners = new Set<(status: HostStatus) => void>();
  private restartAsked = false;

  constructor(private readonly env: ShimEnvironment) {}

  private connect(): Promise<void> {
    if (this.opened) return this.opened;
    const scheme = this.env.location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new this.env.WebSocket(`${scheme}//${this.env.location.host}/ipc`);
    this.socket = socket;
    let open = false;
    this.opened = new Promise<void>((resolve, reject) => {
      socket.onopen = () => {
        open = true;
        resolve();
      };
      socket.onerror = () => reject(new Error("the editor host cannot be reached"));
    });
    socket.onmessage = (message: MessageEvent) => this.receive(String(message.data));
    socket.onclose = (event?: CloseEvent) => {
      this.socket = null;
      this.opened = null;
      if (open) {
        // The host went away (it is the application itself): nothing will answer this page
        // again. Calls under way and later ones stay unanswered rather than failing, so no view
        // gives way to an error and what the user typed stays on screen.
        this.pending.clear();
        const restarted = this.restartAsked || event?.reason === restartCloseReason;
        this.setStatus(restarted ? "restarted" : "lost");
        return;
      }
      const lost = [...this.pending.values()];
      this.pending.clear();
      for (const call of lost) call.reject(new Error("the editor host closed the connection"));
    };
    return this.opened;
  }

  get status(): HostStatus {
    return this.hostStatus;
  }

  // Calls `listener` with every later change of the host status; the returned function stops it.
  onStatus(listener: (status: HostStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  private setStatus(status: HostStatus): void {
    if (this.hostStatus === status) return;
    this.hostStatus = status;
    for (const listener of [...this.statusListeners]) listener(status);
  }

  private receive(text: string): void {
    let frame: { id?: number; ok?: boolean; result?: unknown; error?: string; event?: string; payload?: unknown };
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof frame.event === "string") {
      const handlers = this.listeners.get(frame.event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) handler({ event: frame.event, payload: frame.payload });
      return;
    }
    if (typeof frame.id !== "number") return;
    const call = this.pending.get(frame.id);
    if (!call) return;
    this.pending.delete(frame.id);
    if (frame.ok === true) call.resolve(frame.result);
    else call.reject(new Error(typeof frame.error === "string" ? frame.error : "malformed answer"));
  }

  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.hostStatus !== "connected") return new Promise<T>(() => undefined);
    await this.connect();
    const socket = this.socket;
    if (!socket) throw new Error("the editor host closed the connection");
    const id = this.nextId++;
    this.calls.set(cmd, (this.calls.get(cmd) ?? 0) + 1);
    const answer = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    if (cmd === "restart_app") this.restartAsked = true;
    socket.send(JSON.stringify({ id, cmd, args }));
    const result = await answer;
    // A refused restart leaves the application running.
    if (cmd === "restart_app" && (result as { success?: unknown } | null)?.success === false) this.restartAsked = false;
    return result as T;
  }

  // Registers the handler locally and tells the host; the returned function undoes both.
  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const key = this.nextListener++;
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      this.listeners.set(event, handlers);
    }
    handlers.set(key, handler);
    const id = await this.invoke<number>("plugin:event|listen", { event, handler: key });
    return async () => {
      this.listeners.get(event)?.delete(key);
      await this.invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }
}

export interface WindowLayer {
  ipc: IpcClient;
  invoke: IpcClient["invoke"];
  listen: IpcClient["listen"];
  // The LAN server's bound port; null while it is not running.
  app: { getVersion(): Promise<string>; getServerPort(): Promise<number | null> };
  window: { show(): Promise<void> };
  path: { appDataDir(): Promise<string> };
  opener: { openUrl(url: string): Promise<void> };
  updater: Updater;
  // The address under which the page shows a stored picture ("/files/..." or "/icons/...").
  convertFileSrc(path: string): string;
}

// An offer the updater found: the running and the offered version, and the host's handle for it.
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
}

export interface Updater {
  // The host has no installer on this platform: it checks and verifies, but cannot install.
  readonly installAvailable: boolean;
  check(): Promise<UpdateOffer | null>;
  // Resolves once installed; `onEvent` hears "Finished" when the package is downloaded and verified.
  downloadAndInstall(offer: UpdateOffer, onEvent: (event: { event: "Finished" }) => void): Promise<void>;
}

function createUpdater(ipc: IpcClient): Updater {
  return {
    installAvailable: false,
    check: () => ipc.invoke<UpdateOffer | null>("plugin:updater|check"),
    async downloadAndInstall(offer, onEvent) {
      await ipc.invoke("plugin:updater|download", { rid: offer.rid });
      onEvent({ event: "Finished" });
      await ipc.invoke("plugin:updater|install", { rid: offer.rid });
    },
  };
}

export function createWindowLayer(env: ShimEnvironment): WindowLayer {
  const ipc = new IpcClient(env);
  return {
    ipc,
    invoke: ipc.invoke.bind(ipc),
    listen: ipc.listen.bind(ipc),
    app: {
      getVersion: () => ipc.invoke<string>("plugin:app|version"),
      getServerPort: () => ipc.invoke<number | null>("plugin:app|server_port"),
    },
    window: { show: () => ipc.invoke<void>("plugin:window|show", { label: "main" }) },
    path: { appDataDir: () => ipc.invoke<string>("plugin:path|resolve_directory", { directory: "AppData" }) },
    opener: { openUrl: (url: string) => ipc.invoke<void>("plugin:opener|open_url", { url }) },
    updater: createUpdater(ipc),
    convertFileSrc: (path: string) => `/asset/${path.split("/").filter(Boolean).map(encodeURIComponent).join("/")}`,
  };
}

declare global {
  interface Window {
    __QUORVANE__?: WindowLayer;
  }
}

// Exchanges the launch token, then puts the window layer where the editor finds it. Null when
// the page holds no session: nothing it would call could be answered.
export async function installWindowLayer(): Promise<WindowLayer | null> {
  const env: ShimEnvironment = {
    location: window.location,
    history: window.history,
    fetch: window.fetch.bind(window),
    WebSocket: window.WebSocket,
  };
  if (!(await exchangeToken(env)) && !(await hasSession(env))) return null;
  const layer = createWindowLayer(env);
  window.__QUORVANE__ = layer;
  return layer;
}
