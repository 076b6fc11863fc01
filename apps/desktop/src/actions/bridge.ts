// The editor's side of the message bridge to a plugin action's editor page, which runs in a
// frame sandboxed to scripts only. Messages count only when they come from that frame's window
// with the opaque origin a sandboxed frame has, fit the size cap and have the protocol's shape.
import type { RunVariable } from "./types";

export const REQUEST_TIMEOUT_MS = 5000;
// Larger messages are dropped unread.
export const MAX_MESSAGE_BYTES = 64 * 1024;

const ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
const ID_PATTERN = /^[A-Za-z0-9_-]{21}$/;
const TYPE_PATTERN = /^[A-Z_]{1,64}$/;

export function requestId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  let id = "";
  for (const byte of bytes) id += ID_ALPHABET[byte & 63];
  return id;
}

export interface BridgeMessage {
  type: string;
  payload: unknown;
  meta: { timestamp: number; requestId?: string; isRequest?: boolean; isResponse?: boolean };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The message as the protocol defines it, or null for anything else (oversize included).
export function readBridgeMessage(data: unknown): BridgeMessage | null {
  let value: unknown = data;
  let size: number;
  try {
    if (typeof data === "string") {
      size = data.length;
      if (size > MAX_MESSAGE_BYTES) return null;
      value = JSON.parse(data);
    } else {
      const text = JSON.stringify(data);
      if (text === undefined) return null;
      size = text.length;
    }
  } catch {
    return null;
  }
  if (size > MAX_MESSAGE_BYTES || !isRecord(value)) return null;
  if (typeof value.type !== "string" || !TYPE_PATTERN.test(value.type)) return null;
  const meta = value.meta;
  if (!isRecord(meta)) return null;
  const out: BridgeMessage["meta"] = {
    timestamp: typeof meta.timestamp === "number" && Number.isFinite(meta.timestamp) ? meta.timestamp : 0,
  };
  if (meta.isRequest === true || meta.isResponse === true) {
    if (typeof meta.requestId !== "string" || !ID_PATTERN.test(meta.requestId)) return null;
    if (meta.isRequest === true && meta.isResponse === true) return null;
    out.requestId = meta.requestId;
    if (meta.isRequest === true) out.isRequest = true;
    else out.isResponse = true;
  }
  return { type: value.type, payload: value.payload ?? null, meta: out };
}

// Settings coming back from a frame: text kept as it is, any other JSON value as its JSON text.
export function readFrameSettings(payload: unknown): string | null | undefined {
  if (!isRecord(payload) || !("settings" in payload)) return undefined;
  const settings = payload.settings;
  if (settings === null) return null;
  if (typeof settings === "string") return settings;
  if (typeof settings === "object" || typeof settings === "number" || typeof settings === "boolean") {
    return JSON.stringify(settings);
  }
  return undefined;
}

type Reply = (payload: unknown) => void;

interface Pending {
  type: string;
  resolve(payload: unknown): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

export interface ActionSettingsAnswer {
  id: string;
  settings: string | null;
}

export class ActionEditorHost {
  private frame: HTMLIFrameElement | null = null;
  private loads = 0;
  private stopped = false;
  private pending = new Map<string, Pending>();
  private handlers = new Map<string, (payload: unknown, reply: Reply | null) => void>();
  private settingsSource: (() => ActionSettingsAnswer) | null = null;
  private variables: RunVariable[] = [];
  private readonly onMessage = (event: MessageEvent) => this.receive(event);
  private readonly onLoad = () => this.loaded();

  constructor(
    private readonly view: Window = window,
    private readonly timeoutMs = REQUEST_TIMEOUT_MS,
  ) {
    view.addEventListener("message", this.onMessage);
    this.handlers.set("GET_ACTION_SETTINGS", (payload, reply) => {
      if (!reply || !this.settingsSource) return;
      const current = this.settingsSource();
      // A frame asking for another action's settings gets no answer.
      if (!isRecord(payload) || payload.id !== current.id) return;
      reply({ settings: current.settings });
    });
  }

  // The frame whose window alone may talk to this bridge; known from the moment the element exists.
  setTarget(frame: HTMLIFrameElement | null): void {
    if (this.frame === frame) return;
    this.frame?.removeEventListener("load", this.onLoad);
    this.frame = frame;
    this.loads = 0;
    this.stopped = false;
    frame?.addEventListener("load", this.onLoad);
  }

  get loadedOnce(): boolean {
    return this.loads > 0 && !this.stopped;
  }

  onGetActionSettings(source: () => ActionSettingsAnswer): void {
    this.settingsSource = source;
  }

  on(type: string, handler: (payload: unknown, reply: Reply | null) => void): void {
    this.handlers.set(type, handler);
  }

  pushRunVariables(variables: RunVariable[]): void {
    this.variables = variables;
    if (this.loads > 0) this.post({ type: "RUN_VARIABLES", payload: { variables }, meta: { timestamp: Date.now() } });
  }

  // Asks the frame for the settings to store; resolves to the settings it gave.
  async requestSave(id: string): Promise<string | null> {
    const payload = await this.request("SAVE_ACTION_SETTINGS", { id });
    const settings = readFrameSettings(payload);
    if (settings === undefined) throw new Error("Malformed settings");
    return settings;
  }

  request(type: string, payload: unknown): Promise<unknown> {
    if (this.stopped && this.frame) return Promise.reject(new Error("Target window not found"));
    const target = this.target();
    if (!target) return Promise.reject(new Error("Target window not found"));
    const id = requestId();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error("Request timed out"));
      }, this.timeoutMs);
      this.pending.set(id, { type, resolve, reject, timer });
      this.post({ type, payload, meta: { timestamp: Date.now(), requestId: id, isRequest: true } });
    });
  }

  destroy(): void {
    this.view.removeEventListener("message", this.onMessage);
    this.frame?.removeEventListener("load", this.onLoad);
    this.frame = null;
    this.stopped = true;
    for (const [id, entry] of this.pending) {
      clearTimeout(entry.timer);
      entry.reject(new Error("Bridge destroyed"));
      this.pending.delete(id);
    }
    this.handlers.clear();
    this.settingsSource = null;
  }

  private target(): Window | null {
    if (this.stopped) return null;
    return this.frame?.contentWindow ?? null;
  }

  private loaded(): void {
    this.loads += 1;
    if (this.loads === 1) {
      this.post({ type: "RUN_VARIABLES", payload: { variables: this.variables }, meta: { timestamp: Date.now() } });
      return;
    }
    // The frame left the editor page it was given: nothing it sends now counts, nothing is sent.
    this.stopped = true;
    for (const [id, entry] of this.pending) {
      clearTimeout(entry.timer);
      entry.reject(new Error("Target window not found"));
      this.pending.delete(id);
    }
  }

  private post(message: BridgeMessage): void {
    const target = this.target();
    // The sandboxed frame has an opaque origin, so no narrower target origin can match it.
    target?.postMessage(message, "*");
  }

  private receive(event: MessageEvent): void {
    const target = this.target();
    if (!target || event.source !== target) return;
    if (event.origin !== "null") return;
    const message = readBridgeMessage(event.data);
    if (!message) return;
    const { requestId: id, isRequest, isResponse } = message.meta;
    if (isResponse && id) {
      const entry = this.pending.get(id);
      if (!entry || entry.type !== message.type) return;
      this.pending.delete(id);
      clearTimeout(entry.timer);
      entry.resolve(message.payload);
      return;
    }
    const handler = this.handlers.get(message.type);
    if (!handler) return;
    const reply: Reply | null =
      isRequest && id
        ? (payload) =>
            this.post({ type: message.type, payload, meta: { timestamp: Date.now(), requestId: id, isResponse: true } })
        : null;
    handler(message.payload, reply);
  }
}
