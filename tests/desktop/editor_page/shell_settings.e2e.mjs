// The editor page against the real application: the frame, the settings, the server-start error,
// the About section and the add-device dialog. Screenshots of each view go to the artifacts folder.
// Usage: node --experimental-websocket shell_settings.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { brotliCompressSync } from "node:zlib";

import { App, equal, expect, freePort, loadPlaywright, openBrowser, recordIpc, run, sleep, startWithPage, takePort, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium, QRCode } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });

const TABS = ["Quorvane", "Events", "Variables", "Marketplace", "Settings"];
// Keys that never go stale: switching tabs must not fetch them again.
const NEVER_STALE = ["get_clients", "get_client_state", "get_profiles", "get_profile_layout", "get_profile_style",
  "get_board_state", "plugin:path|resolve_directory"];

const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });
const tab = (page, label) => page.getByRole("tab", { name: new RegExp(`^${label}`) });
const portField = (page) => page.locator("#settings-port");

// The editor host answers only its own host name, which resolves to loopback.
function get(url, headers) {
  const address = new URL(url);
  return new Promise((resolve, reject) => {
    // A connection of its own each time: a kept one may sit idle past the host's bound for a
    // connection without a session while the test compresses a large script.
    const options = { host: "127.0.0.1", port: address.port, path: address.pathname, headers: { Host: address.host, ...headers }, agent: false };
    http.get(options, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
}

// Reads the canvas back and compares each module with the encoder's own matrix for `text`.
async function qrMatches(page, text) {
  const matrix = QRCode.create(text).modules;
  const pixels = await page.locator("canvas.qr").evaluate((canvas) => {
    const context = canvas.getContext("2d");
    return { width: canvas.width, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
  });
  const margin = 4;
  const scale = pixels.width / (matrix.size + margin * 2);
  let mismatches = 0;
  for (let row = 0; row < matrix.size; row++) {
    for (let col = 0; col < matrix.size; col++) {
      const x = Math.floor((margin + col + 0.5) * scale);
      const y = Math.floor((margin + row + 0.5) * scale);
      const dark = pixels.data[(y * pixels.width + x) * 4] < 128;
      if (dark !== Boolean(matrix.get(row, col))) mismatches += 1;
    }
  }
  return mismatches === 0;
}

const { port, app, browser, page, problems } = await startWithPage(exe, chromium);
// A machine without a usable LAN address gets two made-up ones, so the QR code can still be read back.
const LAN = ["10.0.0.5", "192.168.1.20"];
let madeUpAddresses = false;
// Read at each call, so a case can hold a command's calls for a while.
const delay = {};
const ipc = await recordIpc(page, {
  standIn: true,
  delay,
  replace: {
    get_addresses: (frame) => {
      if (frame.ok && frame.result.success) return undefined;
      madeUpAddresses = true;
      return { success: true, data: LAN, error: null };
    },
  },
});

const failed = await run([
  ["the shell paints its tabs in order from a cold tab", async () => {
    const started = Date.now();
    await page.goto(app.address);
    await tab(page, "Settings").waitFor();
    const shown = Date.now() - started;
    const paint = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null);
    const timing = await page.evaluate(() => {
      const [navigation] = performance.getEntriesByType("navigation");
      const scripts = performance.getEntriesByType("resource").filter((entry) => /\.(js|css)$/.test(entry.name));
      return { document: navigation?.responseEnd, assets: Math.max(...scripts.map((entry) => entry.responseEnd)) };
    });
    console.log(`perf: first tab while the application starts: shell shown ${shown} ms; first contentful paint ${paint?.toFixed(0)} ms ` +
      `(page ${timing.document?.toFixed(0)} ms, scripts and styles ${timing.assets?.toFixed(0)} ms)`);
    const labels = await page.getByRole("tablist", { name: "Views" }).getByRole("tab").allTextContents();
    equal(labels, TABS, "the tabs");
    equal(await page.evaluate(() => window.location.hash), "", "the token left the address bar");
    if (ipc.stoodIn.size) console.log(`note: stood in for commands this build lacks: ${[...ipc.stoodIn].join(", ")}`);
  }],

  ["a cold tab paints the shell, then its board with the reads the entry sent (measured)", async () => {
    // Several new tabs with an empty cache, once the application has started; the median is the figure.
    const runs = [];
    for (let run = 0; run < 5; run++) {
      const cold = await browser.context.newPage();
      await recordIpc(cold, { standIn: true });
      // Notes, in the page's own clock, when the tab bar and the board grid first exist, when the
      // socket opens, and when each command is first sent and first answered.
      await cold.addInitScript(() => {
        const marks = (window.__marks = { sent: {}, answered: {}, count: {} });
        new MutationObserver((_, observer) => {
          if (!marks.tabs && document.querySelector('[role="tablist"]')) marks.tabs = performance.now();
          if (!marks.grid && document.querySelector('[data-testid="board-grid"]')) marks.grid = performance.now();
          if (marks.tabs && marks.grid) observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
        const Socket = window.WebSocket;
        window.WebSocket = class extends Socket {
          constructor(...args) {
            super(...args);
            const names = new Map();
            this.addEventListener("open", () => (marks.open ??= performance.now()));
            this.addEventListener("message", (message) => {
              try {
                const cmd = names.get(JSON.parse(message.data).id);
                if (cmd) marks.answered[cmd] ??= performance.now();
              } catch {
                // Not a frame of ours.
              }
            });
            const send = this.send.bind(this);
            this.send = (data) => {
              try {
                const frame = JSON.parse(data);
                names.set(frame.id, frame.cmd);
                marks.sent[frame.cmd] ??= performance.now();
                marks.count[frame.cmd] = (marks.count[frame.cmd] ?? 0) + 1;
              } catch {
                // Passed on as it is.
              }
              send(data);
            };
          }
        };
      });
      await cold.bringToFront();
      const cdp = await browser.context.newCDPSession(cold);
      await cdp.send("Network.clearBrowserCache");
      await cold.goto(new URL("/", app.address).href);
      await tab(cold, "Settings").waitFor();
      await cold.getByTestId("board-grid").waitFor();
      runs.push(await cold.evaluate(() => {
        const scripts = performance.getEntriesByType("resource").filter((entry) => /\.(js|css)$/.test(entry.name));
        return {
          ...window.__marks,
          scripts: Math.max(...scripts.map((entry) => entry.responseEnd)),
          paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
        };
      }));
      await cold.close();
    }
    const median = (pick) => {
      const values = runs.map(pick).filter((value) => typeof value === "number").sort((a, b) => a - b);
      return values.length ? values[Math.floor(values.length / 2)].toFixed(0) : "-";
    };
    const reads = ["get_plugins", "get_client_state", "get_profiles", "get_board_state"];
    console.log(`perf: cold tab, median of ${runs.length}: tab bar ${median((run) => run.tabs)} ms after navigation began, ` +
      `board grid ${median((run) => run.grid)} ms, first contentful paint ${median((run) => run.paint)} ms (target 600 ms); ` +
      `scripts and styles in ${median((run) => run.scripts)} ms, socket open ${median((run) => run.open)} ms, ` +
      reads.map((cmd) => `${cmd} answered ${median((run) => run.answered[cmd])} ms`).join(", ") +
      `, first call of the render (get_server_start_error) ${median((run) => run.sent.get_server_start_error)} ms`);
    for (const [index, run] of runs.entries()) {
      // The board view's reads leave from the page's entry, each once, before the board is drawn:
      // the views do not ask for them again one by one as they render.
      for (const cmd of ["get_client_state", "get_profiles", "get_board_state", "get_profile_layout"]) {
        expect(run.sent[cmd] !== undefined && run.sent[cmd] <= run.grid,
          `run ${index}: ${cmd} sent at ${run.sent[cmd]?.toFixed(0)} ms, the board grid at ${run.grid?.toFixed(0)} ms`);
        equal(run.count[cmd], 1, `run ${index}: ${cmd} sent`);
      }
      // The tab bar is drawn first, or with the board, never after it.
      expect(run.tabs <= run.grid + 1, `run ${index}: tab bar at ${run.tabs} ms, board grid at ${run.grid} ms`);
    }
    await page.bringToFront();
  }],

  ["the page never shows the browser's context menu", async () => {
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector("#root").dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented, "the context menu was not cancelled");
  }],

  ["the scripts and styles travel small", async () => {
    const html = (await get(app.address.replace(/#.*$/, ""), {})).body.toString();
    const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((match) => match[1]);
    expect(assets.length >= 2, `found only ${assets.join()}`);
    let packed = 0;
    let own = 0;
    for (const asset of assets) {
      const served = await get(new URL(asset, app.address).href, { "Accept-Encoding": "br" });
      equal(served.status, 200, asset);
      packed += served.body.length;
      const plain = await get(new URL(asset, app.address).href, {});
      own += brotliCompressSync(plain.body).length;
    }
    console.log(`perf: scripts and styles ${assets.length} files, ${(packed / 1024).toFixed(1)} kB as served (brotli), ${(own / 1024).toFixed(1)} kB recompressed; target 350 kB`);
  }],

  ["each tab is shown and kept as a screenshot", async () => {
    for (const label of TABS) {
      await tab(page, label).click();
      await waitFor(async () => (await tab(page, label).getAttribute("aria-selected")) === "true", label);
      await sleep(200);
      await shot(page, `tab-${label.toLowerCase()}`);
    }
  }],

  ["switching tabs does not refetch never-stale entries", async () => {
    // The frame's own reads stay mounted, and a view coming back reads no never-stale entry again.
    await tab(page, "Quorvane").click();
    await sleep(300);
    const quiet = ipc.calls.length;
    for (const label of ["Events", "Variables", "Quorvane", "Events", "Quorvane"]) {
      await tab(page, label).click();
      await sleep(100);
    }
    const again = ipc.calls.slice(quiet).map((call) => call.cmd).filter((cmd) => NEVER_STALE.includes(cmd));
    equal(again, [], "never-stale reads while switching between views");
    const before = ipc.counts();
    for (const label of ["Quorvane", "Settings", "Marketplace", "Events", "Settings", "Quorvane"]) {
      await tab(page, label).click();
      await sleep(150);
    }
    const after = ipc.counts();
    const grown = Object.fromEntries(Object.keys(after).map((cmd) => [cmd, after[cmd] - (before[cmd] ?? 0)]).filter(([, n]) => n > 0));
    console.log(`perf: IPC calls during six tab switches: ${JSON.stringify(grown)}`);
    for (const cmd of NEVER_STALE) equal(grown[cmd] ?? 0, 0, `refetches of ${cmd}`);
    equal(grown.get_server_start_error ?? 0, 0, "server-start error asked again");
  }],

  ["Browse shows the registry's failure with a retry", async () => {
    // The registry is a closed loopback port (or the command is not there yet): either way it fails.
    await tab(page, "Marketplace").click();
    await page.getByRole("tab", { name: "Browse" }).click();
    await page.getByText("Couldn't reach the Registry").waitFor({ timeout: 30000 });
    await shot(page, "marketplace-browse-unreachable");
    const retry = page.getByRole("button", { name: "Retry" });
    const before = ipc.named("browse_registry").length;
    // A closed port fails at once: hold the refetch so the checks below see it running.
    delay.browse_registry = 2000;
    try {
      await retry.click();
      await waitFor(() => ipc.named("browse_registry").length > before, "the refetch");
      // The page draws the fetch a moment after the call has gone out.
      await waitFor(() => retry.isDisabled(), "Retry stays usable while the refetch runs", 1500);
      expect(await page.getByText("Couldn't reach the Registry").isVisible(), "the failure went away during the retry");
    } finally {
      delete delay.browse_registry;
    }
    await waitFor(async () => !(await retry.isDisabled()), "Retry usable again after the refetch failed");
  }],

  ["the port field refuses bad ports and saves nothing", async () => {
    await tab(page, "Settings").click();
    await page.getByRole("button", { name: "General" }).click();
    const saves = ipc.named("set_settings").length;
    for (const [value, message] of [
      ["0", "Port must be between 1 and 65535"],
      ["65536", "Port must be between 1 and 65535"],
      ["80.5", "Port must be a whole number"],
      ["", "Enter a valid port number"],
    ]) {
      await portField(page).fill(value);
      await page.getByText(message).waitFor({ timeout: 3000 });
    }
    await shot(page, "settings-port-error");
    await sleep(500);
    equal(ipc.named("set_settings").length, saves, "saves of invalid ports");
    equal(ipc.named("is_port_available").length, 0, "checks of invalid ports");
  }],

  ["a port change autosaves once with the exact arguments and offers a restart", async () => {
    const next = await freePort();
    const saves = ipc.named("set_settings").length;
    await portField(page).fill(String(next));
    await page.getByRole("button", { name: "Restart App" }).waitFor({ timeout: 5000 });
    await waitFor(() => ipc.named("set_settings").length > saves, "the save");
    await sleep(600);
    const sent = ipc.named("set_settings").slice(saves).map((call) => call.args);
    equal(sent, [{ settings: { port: next, tray: false, connectionPolicy: "AllowAll" } }], "set_settings");
    equal(ipc.named("is_port_available").map((call) => call.args), [{ port: next }], "is_port_available");
    equal(app.storedSettings(), { tray: false, port: next, connection_policy: "AllowAll" }, "the stored settings");
    await shot(page, "settings-restart-hint");
    // Back to the port the server listens on: its own port counts as available.
    await portField(page).fill(String(port));
    await waitFor(() => app.storedSettings().port === port, "the port saved back");
    const answers = ipc.answerOf("is_port_available");
    equal(answers.at(-1)?.result, { success: true, data: true, error: null }, "the server's own port");
    expect(await page.getByRole("button", { name: "Restart App" }).isVisible(), "the hint stays");
  }],

  ["a tray change saves without asking about the port", async () => {
    const checks = ipc.named("is_port_available").length;
    await page.getByRole("switch", { name: "Hide to system tray on close" }).click();
    await waitFor(() => app.storedSettings().tray === true, "the tray saved");
    equal(ipc.named("is_port_available").length, checks, "port checks");
    equal(ipc.named("set_settings").at(-1).args, { settings: { port, tray: true, connectionPolicy: "AllowAll" } }, "set_settings");
  }],

  ["under AskFirst a new device's request is put to the user", async () => {
    await page.getByRole("combobox", { name: "Client connection policy" }).click();
    await page.getByRole("option", { name: "Ask before connecting" }).click();
    await waitFor(() => app.storedSettings().connection_policy === "AskFirst", "the policy saved");
    const uuid = "33333333-3333-4333-8333-333333333333";
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/client`);
    socket.onopen = () =>
      socket.send(JSON.stringify({ type: "event", event: { event: "clientRegister", payload: { name: "Hall tablet", clientUuid: uuid } } }));
    await page.getByText("Hall tablet is trying to connect for the first time. Allow this device?").waitFor({ timeout: 10000 });
    await page.keyboard.press("Escape");
    expect(await page.getByText("New device wants to connect").isVisible(), "Escape dismissed the request");
    await shot(page, "connection-request");
    await page.getByRole("button", { name: "Allow" }).click();
    await waitFor(() => ipc.named("respond_to_client_connection").length === 1, "the answer");
    // The answer names the request by the uuid the core announced it with.
    const request = ipc.events.find((event) => event.event === "client-connection-request" && event.payload.name === "Hall tablet");
    equal(ipc.named("respond_to_client_connection")[0].args, { uuid: request.payload.uuid, approved: true }, "the answer's arguments");
    expect(!(await page.getByText("New device wants to connect").isVisible()), "the dialog stayed");
    socket.close();
  }],

  ["the About section reports a failed update check", async () => {
    await page.getByRole("button", { name: "About" }).click();
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByText("Unable to check for updates. Check your connection and try again.").waitFor({ timeout: 15000 });
    await shot(page, "settings-about");
  }],

  ["the add-device dialog shows the client address, at the bound port, and a QR code of it", async () => {
    // A port saved but not yet applied: the server still listens where it is bound.
    await tab(page, "Settings").click();
    await page.getByRole("button", { name: "General" }).click();
    const pending = await freePort();
    await portField(page).fill(String(pending));
    await waitFor(() => app.storedSettings().port === pending, "the pending port saved");
    await tab(page, "Quorvane").click();
    await page.getByRole("button", { name: "Add new device" }).click();
    await page.getByText("Scan with your device").waitFor();
    await waitFor(() => ipc.answerOf("get_addresses").length > 0, "the addresses");
    const answer = ipc.answerOf("get_addresses").at(-1).result;
    const addresses = madeUpAddresses ? LAN : answer.data;
    if (madeUpAddresses) console.log(`note: no usable LAN address here (${answer.error}); the page was given ${LAN.join(", ")}`);
    for (const [index, address] of addresses.slice(0, 2).entries()) {
      if (index > 0) {
        await page.getByRole("combobox", { name: "Select network" }).click();
        await page.getByRole("option", { name: address }).click();
      }
      const expected = `http://${address}:${port}/client`;
      await waitFor(async () => (await page.getByLabel("Client address").inputValue()) === expected, `the address ${expected}`);
      equal(await page.getByRole("link", { name: "Open in browser" }).getAttribute("href"), expected, "the link");
      await waitFor(() => qrMatches(page, expected), `the QR code decodes to ${expected}`, 5000);
    }
    await shot(page, "add-device");
    await page.keyboard.press("Escape");
    await tab(page, "Settings").click();
    await portField(page).fill(String(port));
    await waitFor(() => app.storedSettings().port === port, "the port saved back");
  }],

  ["no script error happened on the page", async () => {
    equal(problems, [], "page errors");
  }],
]);

await browser.close();
await app.stop();

// A second launch whose port another program holds.
const held = await takePort();
const blocked = await new App(exe, { port: held.port }).start();
const second = await openBrowser(chromium);
const failedBlocked = await run([
  ["the server-start error dialog leads to the settings", async () => {
    const tabPage = await second.context.newPage();
    await recordIpc(tabPage, { standIn: true });
    await tabPage.goto(blocked.address);
    await tabPage.getByText("Server failed to start").waitFor({ timeout: 20000 });
    const text = await tabPage.getByRole("dialog").textContent();
    expect(text.includes(`could not bind server to port ${held.port}`), `dialog text: ${text}`);
    expect(text.includes(". Change the port in Settings and restart the app."), `dialog text: ${text}`);
    await shot(tabPage, "server-start-error");
    await tabPage.getByRole("button", { name: "Open Settings" }).click();
    await waitFor(async () => (await tab(tabPage, "Settings").getAttribute("aria-selected")) === "true", "the Settings tab");
    await portField(tabPage).waitFor();
    expect(!(await tabPage.getByText("Server failed to start").isVisible()), "the dialog stayed");
  }],
]);
await second.close();
await blocked.stop();
await held.release();

process.exit(failed + failedBlocked === 0 ? 0 : 1);
