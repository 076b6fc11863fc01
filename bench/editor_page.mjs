// How soon the editor page shows what a user waits for, against the real application in headless
// Chromium: cold loads (a fresh browser profile each), the first open of each tab, and opening the
// item editor. Every figure is the median of the runs, in milliseconds, taken in the page itself
// at the first animation frame after the element appeared.
// Usage: node --experimental-websocket bench/editor_page.mjs <node_modules folder> <runs> <quorvane executable>...
// With several executables (a build before and after a change), their runs take turns, so a
// machine whose load changes meets each alike.
import path from "node:path";

import { App, freePort, invokeData, loadPlaywright, openBrowser } from "../tests/desktop/editor_page/harness.mjs";

const [, , modules, runsText, ...executables] = process.argv;
if (!modules || executables.length === 0) {
  console.error("usage: editor_page.mjs <node_modules folder> <runs> <quorvane executable>...");
  process.exit(2);
}
const runs = Math.max(1, Number(runsText) || 7);
const { chromium } = loadPlaywright(path.resolve(modules));

// Before any script of the page: notes when each answer of the IPC socket arrived, by command,
// and when chosen elements are first drawn.
function instrument() {
  const marks = {};
  const answers = [];
  window.__bench = { marks, answers };
  // Resolves with the time of the first frame after `selector` is drawn with a size.
  window.__bench.drawnAfter = (selector) =>
    new Promise((resolve) => {
      const check = () => {
        const element = document.querySelector(selector);
        if (element && element.getBoundingClientRect().height > 0) {
          requestAnimationFrame(() => resolve(performance.now()));
          return true;
        }
        return false;
      };
      if (check()) return;
      const observer = new MutationObserver(() => {
        if (check()) observer.disconnect();
      });
      observer.observe(document, { childList: true, subtree: true, attributes: true });
    });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      const names = new Map();
      const send = this.send.bind(this);
      this.send = (text) => {
        try {
          const frame = JSON.parse(text);
          names.set(frame.id, frame.cmd);
        } catch {
          // Not a call.
        }
        send(text);
      };
      this.addEventListener("message", (message) => {
        try {
          const frame = JSON.parse(message.data);
          if (names.has(frame.id)) answers.push({ cmd: names.get(frame.id), at: performance.now() });
        } catch {
          // Not an answer.
        }
      });
    }
  };
  const watched = {
    // The tab bar, the frame's or the application's.
    frame: () => document.querySelector(".tab-bar"),
    shell: () => document.querySelector('[role="tablist"] [role="tab"]'),
    toolbar: () => document.querySelector(".bv-toolbar"),
    board: () =>
      document.querySelector(".bv-toolbar") &&
      document.querySelector('[data-testid="cell-0-0"]') &&
      document.querySelector(".bv-footer"),
  };
  const look = () => {
    for (const [name, found] of Object.entries(watched)) {
      if (marks[name] === undefined && found()) {
        marks[name] = -1;
        requestAnimationFrame(() => (marks[name] = performance.now()));
      }
    }
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (entry.name === "first-contentful-paint") marks.fcp = entry.startTime;
  }).observe({ type: "paint", buffered: true });
}

function median(values) {
  const sorted = values.filter((value) => Number.isFinite(value)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Each tab's content as the user sees it, and the reads it waits for.
const tabs = [
  { name: "Events", panel: ".events-tab .events-row-name", reads: ["get_events"] },
  { name: "Variables", panel: ".variables-table tbody tr", reads: ["get_variables"] },
  { name: "Marketplace", panel: ".marketplace", reads: [] },
  { name: "Settings", panel: ".settings-tab", reads: ["get_settings"] },
];

function newFigures() {
  const figures = { fcp: [], frame: [], shell: [], board: [], load: [], item: [], plugins: [], answers: [] };
  for (const tab of tabs) figures[tab.name] = { afterAnswer: [], afterClick: [] };
  return figures;
}

// Something to show in each view.
async function fill(app) {
  const browser = await openBrowser(chromium);
  const page = await browser.context.newPage();
  await page.goto(app.address);
  await page.getByRole("tab", { name: "Quorvane" }).waitFor({ timeout: 20000 });
  for (let index = 0; index < 20; index++) {
    await invokeData(page, "create_variable", {
      variable: { name: `variable ${index}`, type: "number", persistent: false },
    }).catch(() => undefined);
    await invokeData(page, "create_event", { name: `event ${index}`, eventGroupId: null, queueId: null }).catch(
      () => undefined,
    );
  }
  await browser.close();
}

// One cold load in a fresh browser profile, the item editor, and the first open of each tab.
async function measure(app, figures) {
  const browser = await openBrowser(chromium);
  const page = await browser.context.newPage();
  await page.addInitScript(instrument);
  await page.goto(app.address);
  await page.getByTestId("cell-0-0").waitFor({ timeout: 20000 });
  await page.waitForFunction(() => ["board", "shell", "frame"].every((name) => window.__bench.marks[name] > 0));
  const marks = await page.evaluate(() => ({
    ...window.__bench.marks,
    load: performance.getEntriesByType("navigation")[0]?.loadEventStart,
    plugins: window.__bench.answers.find((answer) => answer.cmd === "get_plugins")?.at,
    // The last answer the board view drew with.
    answers: Math.max(...window.__bench.answers.filter((answer) => answer.at <= window.__bench.marks.board).map((answer) => answer.at)),
  }));
  for (const name of ["fcp", "frame", "shell", "board", "load", "plugins", "answers"]) figures[name].push(marks[name]);

  {
    const opened = page.evaluate(() => window.__bench.drawnAfter(".item-editor h2, .item-editor [role=heading]"));
    const clicked = await page.evaluate(() => {
      const cell = document.querySelector('[data-testid="cell-0-0"]');
      const at = performance.now();
      cell.click();
      return at;
    });
    figures.item.push((await opened) - clicked);
    await page.keyboard.press("Escape");
    await page.locator(".item-editor").waitFor({ state: "detached" });
  }

  for (const tab of tabs) {
    const before = await page.evaluate(() => window.__bench.answers.length);
    const shown = page.evaluate((selector) => window.__bench.drawnAfter(selector), tab.panel);
    const clicked = await page.evaluate((name) => {
      const button = [...document.querySelectorAll('[role="tab"]')].find((element) => element.textContent.trim() === name);
      const at = performance.now();
      button.click();
      return at;
    }, tab.name);
    const at = await shown;
    const answered = await page.evaluate(
      ([from, reads]) =>
        window.__bench.answers.slice(from).filter((answer) => reads.length === 0 || reads.includes(answer.cmd)),
      [before, tab.reads],
    );
    const lastAnswer = Math.max(clicked, ...answered.filter((answer) => answer.at <= at).map((answer) => answer.at));
    figures[tab.name].afterClick.push(at - clicked);
    figures[tab.name].afterAnswer.push(at - lastAnswer);
  }
  await browser.close();
}

const subjects = [];
try {
  for (const exe of executables) {
    const app = await new App(exe, { port: await freePort() }).start();
    subjects.push({ exe, app, figures: newFigures() });
    await fill(app);
  }
  for (let run = 0; run < runs; run++) {
    for (const subject of subjects) await measure(subject.app, subject.figures);
  }
} finally {
  for (const subject of subjects) await subject.app.stop();
}

const ms = (values) => `${median(values).toFixed(0)} ms (${values.map((value) => value.toFixed(0)).join(", ")})`;
for (const { exe, figures } of subjects) {
  console.log(`editor page of ${exe}, medians of ${runs} cold loads`);
  console.log(`  load event                   ${ms(figures.load)}`);
  console.log(`  plugin list answered         ${ms(figures.plugins)}`);
  console.log(`  board's last answer          ${ms(figures.answers)}`);
  console.log(`  first contentful paint       ${ms(figures.fcp)}`);
  console.log(`  tab bar frame drawn          ${ms(figures.frame)}`);
  console.log(`  shell (tabs usable) drawn    ${ms(figures.shell)}`);
  console.log(`  board view whole             ${ms(figures.board)}`);
  console.log(`  item editor after click      ${ms(figures.item)}`);
  for (const tab of tabs) {
    console.log(`  ${`${tab.name} tab after click`.padEnd(29)}${ms(figures[tab.name].afterClick)}`);
    console.log(`  ${`${tab.name} tab after answer`.padEnd(29)}${ms(figures[tab.name].afterAnswer)}`);
  }
}
