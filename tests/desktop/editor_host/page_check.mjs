// Opens the editor address in headless Chromium and waits until the page's script has traded the
// token for the cookie, reached the host over the IPC socket and dropped the token from the
// address bar. Usage: node page_check.mjs <node_modules folder> <address> <profile folder>
import { createRequire } from "node:module";

const [, , modules, address, profile] = process.argv;
const require = createRequire(`${modules}/`);
const { chromium } = require("playwright-core");

const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
});
const problems = [];
try {
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(address);
  await page.waitForSelector("body[data-app-version]", { state: "attached", timeout: 20000 });
  const version = await page.evaluate(() => document.body.dataset.appVersion);
  const hash = await page.evaluate(() => window.location.hash);
  if (version !== "9.8.7") throw new Error(`unexpected version ${version}`);
  if (hash !== "") throw new Error("the token stayed in the address bar");
  if (problems.length > 0) throw new Error(problems.join("\n"));
  console.log("page ok");
} finally {
  await context.close();
}
