// Opens the editor address in headless Chromium and waits until the page's script has traded the
// token for the cookie, reached the host over the IPC socket and dropped the token from the
// address bar, and until its style sheet's font faces are declared and one has loaded under the
// host's content security policy. Usage: node page_check.mjs <node_modules folder> <address> <profile folder>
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
    // The stub host knows none of the application's commands; the page logs each refusal.
    if (message.type() === "error" && !message.text().startsWith("Command ")) problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(address);
  await page.waitForSelector("body[data-app-version]", { state: "attached", timeout: 20000 });
  const version = await page.evaluate(() => document.body.dataset.appVersion);
  const hash = await page.evaluate(() => window.location.hash);
  if (version !== "9.8.7") throw new Error(`unexpected version ${version}`);
  if (hash !== "") throw new Error("the token stayed in the address bar");

  const look = await page.evaluate(async () => {
    const faces = [...document.fonts].filter((face) => face.family.replace(/["']/g, "") === "Inter Variable");
    const loaded = await document.fonts.load('16px "Inter Variable"', "Quorvane");
    return {
      title: document.title,
      dark: document.body.classList.contains("dark"),
      faces: faces.length,
      weights: [...new Set(faces.map((face) => face.weight))],
      loaded: loaded.filter((face) => face.status === "loaded").length,
      family: getComputedStyle(document.body).fontFamily,
    };
  });
  if (look.title !== "Quorvane Desktop") throw new Error(`unexpected title ${look.title}`);
  if (!look.dark) throw new Error("the body lacks the dark theme");
  if (look.faces !== 7) throw new Error(`expected 7 Inter Variable faces, found ${look.faces}`);
  if (look.weights.join() !== "100 900") throw new Error(`unexpected weights ${look.weights.join()}`);
  if (look.loaded < 1) throw new Error("no Inter Variable face loaded");
  if (!/^"?Inter Variable"?, sans-serif$/.test(look.family)) throw new Error(`unexpected font ${look.family}`);
  if (problems.length > 0) throw new Error(problems.join("\n"));
  console.log("page ok");
} finally {
  await context.close();
}
