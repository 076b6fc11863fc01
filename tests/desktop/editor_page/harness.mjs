// Runs the real application on loopback with a private data folder and drives its editor page in
// headless Chromium. Every IPC frame between the page and the editor host is recorded.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export function loadPlaywright(modules) {
  const require = createRequire(`${modules}/`);
  return { chromium: require("playwright-core").chromium, QRCode: require("qrcode") };
}

// A port free on every address, for the application to bind later. It comes from below the
// system's ephemeral range: a port the system chose and freed can be handed at once to any
// process's outgoing connection, and is then taken by the time the application binds it.
export async function freePort() {
  let ephemeralLow = 32768;
  try {
    ephemeralLow = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || ephemeralLow;
  } catch {}
  const lowest = 12000;
  const attempts = ephemeralLow - lowest >= 1000 ? 200 : 0;
  for (let attempt = 0; attempt <= attempts; attempt++) {
    const wanted = attempt === attempts ? 0 : lowest + Math.floor(Math.random() * (ephemeralLow - lowest));
    const server = net.createServer();
    const bound = await new Promise((resolve) => {
      server.once("error", () => resolve(false));
      server.listen({ port: wanted, host: "0.0.0.0", exclusive: true }, () => resolve(true));
    });
    if (!bound) continue;
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
  }
  throw new Error("no free port");
}

// Holds a port on every interface, as another program would.
export async function takePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "0.0.0.0", resolve));
  return { port: server.address().port, release: () => new Promise((resolve) => server.close(resolve)) };
}

export class App {
  constructor(exe, { port, policy = "AllowAll", extraStore = {} }) {
    this.home = mkdtempSync(path.join(tmpdir(), "quorvane-page-"));
    this.data = path.join(this.home, "data");
    this.port = port;
    const store = {
      settings: { tray: false, port, connection_policy: policy },
      // The update feed on a closed loopback port: checks fail at once and never leave the machine.
      updater: { endpoint: "https://127.0.0.1:9/desktop/windows/x64/latest.json" },
      registry: { url: "https://127.0.0.1:9" },
      ...extraStore,
    };
    this.storeFile = path.join(this.data, "quorvane", "store.json");
    mkdirSync(path.dirname(this.storeFile), { recursive: true, mode: 0o700 });
    writeFileSync(this.storeFile, JSON.stringify(store));
    this.exe = exe;
    this.output = "";
  }

  async start() {
    const env = { PATH: process.env.PATH, HOME: this.home, XDG_DATA_HOME: this.data, SDL_AUDIODRIVER: "dummy" };
    this.child = spawn(this.exe, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    // A flow that throws ends the script without its stop: the application must not outlive it.
    this.killAtExit = () => {
      if (this.child.exitCode === null) this.child.kill("SIGKILL");
    };
    process.on("exit", this.killAtExit);
    this.child.stderr.on("data", (chunk) => (this.output += chunk));
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    this.address = await new Promise((resolve, reject) => {
      let seen = "";
      const timer = setTimeout(() => reject(new Error(`no editor address; output:\n${this.output}`)), 30000);
      this.child.stdout.on("data", (chunk) => {
        seen += chunk;
        const found = /Quorvane editor: (\S+)/.exec(seen);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      });
      this.child.on("exit", () => reject(new Error(`the application exited early:\n${this.output}`)));
    });
    return this;
  }

  storedSettings() {
    return JSON.parse(readFileSync(this.storeFile, "utf8")).settings;
  }

  async stop() {
    if (this.killAtExit) process.off("exit", this.killAtExit);
    if (this.child && this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 15000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}

// Commands this build may not answer yet; the recorder can stand in for them with empty answers.
export const EMPTY_ANSWERS = {
  get_plugins: [],
  check_marketplace_updates: [],
};

export async function openBrowser(chromium) {
  const profile = mkdtempSync(path.join(tmpdir(), "quorvane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Starts the application on a free port and opens a first page in a fresh browser. Errors that
// page throws are collected in `problems`, each as the text `describe` makes of it.
export async function startWithPage(exe, chromium, describe = String) {
  const port = await freePort();
  const app = await new App(exe, { port }).start();
  const browser = await openBrowser(chromium);
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(describe(error)));
  return { port, app, browser, page, problems };
}

// Records every call and answer on the page's IPC socket. With `standIn`, a command the host does
// not know is answered from `EMPTY_ANSWERS` instead, and noted in `stoodIn`.
// `replace` maps a command to a function that may give a different result for its real one;
// `delay` maps a command to the milliseconds its call is held before it goes on to the host.
export async function recordIpc(page, { standIn = false, replace = {}, delay = {} } = {}) {
  const record = { calls: [], answers: new Map(), stoodIn: new Set(), events: [] };
  await page.routeWebSocket(/\/ipc$/, (ws) => {
    const server = ws.connectToServer();
    const names = new Map();
    ws.onMessage((message) => {
      let held = 0;
      try {
        const frame = JSON.parse(String(message));
        record.calls.push({ cmd: frame.cmd, args: frame.args, at: Date.now() });
        names.set(frame.id, frame.cmd);
        held = delay[frame.cmd] ?? 0;
      } catch {
        // Passed on as it is.
      }
      if (held > 0) setTimeout(() => server.send(message), held);
      else server.send(message);
    });
    server.onMessage((message) => {
      let frame;
      try {
        frame = JSON.parse(String(message));
      } catch {
        return ws.send(message);
      }
      if (typeof frame.event === "string") record.events.push(frame);
      const cmd = names.get(frame.id);
      if (cmd !== undefined) {
        record.answers.set(frame.id, { cmd, frame });
        const replaced = replace[cmd]?.(frame);
        if (replaced !== undefined) {
          record.stoodIn.add(cmd);
          return ws.send(JSON.stringify({ id: frame.id, ok: true, result: replaced }));
        }
        if (standIn && frame.ok === false && /not found/.test(frame.error) && cmd in EMPTY_ANSWERS) {
          record.stoodIn.add(cmd);
          return ws.send(
            JSON.stringify({ id: frame.id, ok: true, result: { success: true, data: EMPTY_ANSWERS[cmd], error: null } }),
          );
        }
      }
      ws.send(message);
    });
  });
  record.named = (cmd) => record.calls.filter((call) => call.cmd === cmd);
  record.answerOf = (cmd) => [...record.answers.values()].filter((entry) => entry.cmd === cmd).map((entry) => entry.frame);
  record.counts = () => {
    const counts = {};
    for (const call of record.calls) counts[call.cmd] = (counts[call.cmd] ?? 0) + 1;
    return counts;
  };
  return record;
}

// A command of the test's own, sent from the page (or another page) outside the page's views; it
// answers the raw envelope.
export function invoke(target, cmd, args = {}) {
  return target.evaluate(([name, values]) => window.__QUORVANE__.invoke(name, values), [cmd, args]);
}

// As invoke, answering the envelope's data; a failure throws with the command's name.
export async function invokeData(target, cmd, args = {}) {
  const answer = await invoke(target, cmd, args);
  if (!answer.success) throw new Error(`${cmd}: ${answer.error}`);
  return answer.data;
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

export function equal(actual, expected, message) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${message}: expected ${b}, got ${a}`);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(check, message, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${message}`);
    await sleep(50);
  }
}

// Runs the named cases in order; a failure of one does not stop the others.
export async function run(cases) {
  let failed = 0;
  for (const [name, body] of cases) {
    const started = Date.now();
    try {
      await body();
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n${error?.stack ?? error}`);
    }
  }
  return failed;
}
