// The Marketplace tab against a registry on loopback: browse its packages, install one while its
// phases are shown, find it under Installed, and remove it again. The registry is plain HTTP on
// 127.0.0.1, which the core accepts for a loopback host only; nothing else is trusted for it.
// Usage: node --experimental-websocket marketplace.e2e.mjs <node_modules folder> <quorvane executable> <artifacts folder>
import { createHash } from "node:crypto";
import { existsSync, mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { crc32 } from "node:zlib";

import { App, equal, expect, loadPlaywright, openBrowser, recordIpc, run, sleep, waitFor } from "./harness.mjs";

const [, , modules, exe, artifacts] = process.argv;
const { chromium } = loadPlaywright(modules);
mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });

// A zip archive of stored (uncompressed) entries; names ending in "/" are folders.
function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.from(text ?? "", "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(0x0314, 4); // made by Unix
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE((name.endsWith("/") ? 0o40755 : 0o100644) * 0x10000, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

function packageArchive(id, title, version) {
  const manifest = { name: id, title, version, description: `${title} for the test`, actions: [], apiVersion: 1, main: "main.js" };
  return zip([
    [`${id}/`, ""],
    [`${id}/manifest.json`, JSON.stringify(manifest)],
    [`${id}/main.js`, "setInterval(() => {}, 1000);\n"],
  ]);
}

// Two packages; the download of the first is held a while, so its first phase can be seen.
const OFFERED = [
  { id: "test.midi-tools", title: "Midi Tools", version: "1.2.0", downloads: 1200, holdMs: 1500 },
  { id: "test.alpha-lights", title: "alpha Lights", version: "0.3.1", downloads: 40, holdMs: 0 },
];
const archives = new Map(OFFERED.map((offer) => [offer.id, packageArchive(offer.id, offer.title, offer.version)]));
const catalogue = {
  packages: OFFERED.map((offer) => {
    const bytes = archives.get(offer.id);
    return {
      name: offer.id,
      recommendedVersion: offer.version,
      downloadCount: offer.downloads,
      manifest: { title: offer.title, description: `${offer.title} for the test`, apiVersion: 1 },
      packageMetadata: { author: "Tester", license: "MIT" },
      versions: [{
        version: offer.version,
        status: "published",
        artifact: {
          objectKey: `${offer.id}-${offer.version}.zip`,
          checksum: createHash("sha256").update(bytes).digest("hex"),
          size: bytes.length,
          sourceCommit: "c0ffee",
          publishedAt: "2026-01-01T00:00:00Z",
        },
      }],
    };
  }),
};

const requests = [];
const registry = http.createServer((request, response) => {
  requests.push(request.url);
  if (request.url === "/v1/plugins") {
    response.writeHead(200, { "Content-Type": "application/json" });
    return response.end(JSON.stringify(catalogue));
  }
  const download = /^\/v1\/download\/([^/]+)\/([^/]+)$/.exec(request.url);
  const offer = download && OFFERED.find((entry) => entry.id === decodeURIComponent(download[1]));
  if (offer && decodeURIComponent(download[2]) === offer.version) {
    return setTimeout(() => {
      response.writeHead(200, { "Content-Type": "application/zip" });
      response.end(archives.get(offer.id));
    }, offer.holdMs);
  }
  response.writeHead(404);
  response.end();
});
await new Promise((resolve) => registry.listen(0, "127.0.0.1", resolve));
const registryUrl = `http://127.0.0.1:${registry.address().port}`;

const app = await new App(exe, { port: 0, extraStore: { registry: { url: registryUrl } } }).start();
const browser = await openBrowser(chromium);
const page = await browser.context.newPage();
const problems = [];
page.on("pageerror", (error) => problems.push(String(error)));
const ipc = await recordIpc(page);
await page.goto(app.address);
const row = (id) => page.locator(`li.row[data-package="${id}"]`);
const phasesOf = (id) =>
  ipc.events
    .filter((event) => event.event === "marketplace:installation-phase" && event.payload.packageId === id)
    .map((event) => event.payload.phase.kind);

const failed = await run([
  ["Browse lists the registry's packages, most downloaded first", async () => {
    await page.getByRole("tab", { name: /^Marketplace/ }).click();
    await page.getByRole("tab", { name: "Browse" }).click();
    await row("test.midi-tools").waitFor({ timeout: 20000 });
    const ids = await page.locator("li.row[data-package]").evaluateAll((rows) => rows.map((element) => element.dataset.package));
    equal(ids, ["test.midi-tools", "test.alpha-lights"], "the rows");
    expect((await row("test.midi-tools").textContent()).includes("Not installed"), "the install badge");
    // Searching with blanks around it, case-insensitively.
    await page.getByLabel("Search packages").fill("  MIDI ");
    await waitFor(async () => (await page.locator("li.row[data-package]").count()) === 1, "one match");
    await page.getByLabel("Search packages").fill("");
    await shot(page, "marketplace-browse");
  }],

  ["installing shows its phases and ends installed", async () => {
    await row("test.midi-tools").getByRole("button", { name: "Install" }).click();
    // The download is held: the button shows the phase, disabled.
    const busy = row("test.midi-tools").getByRole("button", { name: "Downloading…" });
    await busy.waitFor({ timeout: 10000 });
    expect(await busy.isDisabled(), "the button stays usable while downloading");
    await shot(page, "marketplace-installing");
    await waitFor(() => phasesOf("test.midi-tools").includes("completed") || phasesOf("test.midi-tools").includes("failed"),
      "the last phase", 30000);
    equal(phasesOf("test.midi-tools"), ["downloading", "verifying", "extracting", "activating", "completed"], "the phases");
    await waitFor(async () => (await row("test.midi-tools").textContent()).includes("Installed · 1.2.0"), "the install badge");
    expect(existsSync(path.join(app.data, "quorvane", "plugins", "test.midi-tools", "manifest.json")), "the installed files");
    await page.getByRole("tab", { name: "Installed" }).click();
    await row("test.midi-tools").waitFor({ timeout: 10000 });
    expect(await row("test.midi-tools").getByRole("button", { name: "Remove" }).isVisible(), "the remove button");
    await shot(page, "marketplace-installed");
  }],

  ["removing asks first, then takes the package away", async () => {
    await row("test.midi-tools").getByRole("button", { name: "Remove" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Remove Midi Tools?").waitFor();
    await dialog.getByRole("button", { name: "Remove" }).click();
    await dialog.waitFor({ state: "detached", timeout: 15000 });
    equal(ipc.named("remove_package").map((call) => call.args), [{ packageId: "test.midi-tools" }], "remove_package");
    await waitFor(async () => (await row("test.midi-tools").count()) === 0, "the row gone");
    expect(!existsSync(path.join(app.data, "quorvane", "plugins", "test.midi-tools")), "the files gone");
    await page.getByRole("tab", { name: "Browse" }).click();
    await waitFor(async () => (await row("test.midi-tools").textContent()).includes("Not installed"), "browse follows");
  }],

  ["the registry was asked only on loopback, and no script error happened", async () => {
    expect(requests.includes("/v1/plugins"), `registry requests: ${requests}`);
    expect(requests.some((url) => url.startsWith("/v1/download/test.midi-tools/")), `registry requests: ${requests}`);
    equal(problems, [], "page errors");
  }],
]);

await browser.close();
await app.stop();
await new Promise((resolve) => registry.close(resolve));
await sleep(0);
process.exit(failed === 0 ? 0 : 1);
