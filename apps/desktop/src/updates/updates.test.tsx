import { afterEach, describe, expect, it, vi } from "vitest";

import type { UpdateOffer, Updater } from "../window_layer/shim";
import {
  MockTransport,
  baseAnswers,
  button,
  click,
  maybeButton,
  openTab,
  renderPage,
  settle,
  text,
  type Rendered,
} from "../test/harness";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

const offer: UpdateOffer = { rid: 1, currentVersion: "0.7.0", version: "0.8.0" };

function fakeUpdater(overrides: Partial<Updater> = {}): Updater {
  return {
    installAvailable: true,
    check: vi.fn(async () => offer),
    downloadAndInstall: vi.fn(async (_offer, onEvent) => onEvent({ event: "Finished" })),
    ...overrides,
  };
}

async function about(updater: Updater | null, answers = baseAnswers()) {
  answers.reveal_main_window = () => null;
  answers.restart_app = () => null;
  const transport = new MockTransport(answers);
  page = await renderPage(transport, { updater });
  await click(maybeButton("Later") ?? document.body);
  await openTab("Settings");
  await click(button("About"));
  return transport;
}

describe("the start-up update check", () => {
  it("reveals the window, then offers the update; Later leaves it for the About section to find again", async () => {
    const updater = fakeUpdater();
    const answers = baseAnswers();
    answers.reveal_main_window = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport, { updater });
    expect(transport.named("reveal_main_window")).toHaveLength(1);
    expect(text()).toContain("A new version of Quorvane is available. 0.7.0 -> 0.8.0");
    await click(button("Later"));
    expect(text()).not.toContain("Update available");
    await openTab("Settings");
    await click(button("About"));
    await click(button("Check for updates"));
    expect(text()).toContain("A new version is available: 0.7.0 -> 0.8.0.");
  });

  it("says so instead of offering to install where the host cannot install", async () => {
    page = await renderPage(new MockTransport({ ...baseAnswers(), reveal_main_window: () => null }), {
      updater: fakeUpdater({ installAvailable: false }),
    });
    expect(text()).toContain("Installing updates is not available on this platform.");
    expect(maybeButton("Update now")).toBeUndefined();
  });

  it("asks the user to restart by hand when the relaunch is refused", async () => {
    const answers = baseAnswers();
    answers.reveal_main_window = () => null;
    answers.restart_app = () => {
      throw new Error("Infrastructure error: Plugin processes did not stop; restart cancelled");
    };
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    page = await renderPage(new MockTransport(answers), { updater: fakeUpdater() });
    await click(button("Update now"));
    expect(text()).toContain("The update was installed. Restart Quorvane manually to use it.");
    expect(quiet.mock.calls.some((call) => call[0] === "Update relaunch failed")).toBe(true);
    quiet.mockRestore();
  });

  it("stays silent when the check fails or no updater is there", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    page = await renderPage(new MockTransport(baseAnswers()), {
      updater: fakeUpdater({ check: async () => Promise.reject(new Error("offline")) }),
    });
    expect(text()).not.toContain("Update available");
    expect(warn.mock.calls[0]?.[0]).toBe("Startup update check failed");
    warn.mockRestore();
  });
});

describe("the Updates block", () => {
  it("reports each outcome of a check", async () => {
    let answer: () => Promise<UpdateOffer | null> = async () => null;
    const updater = fakeUpdater({ check: () => answer() });
    await about(updater);
    expect(text()).toContain("Check whether a new version of Quorvane is available.");
    await click(button("Check for updates"));
    expect(text()).toContain("Quorvane is up to date.");
    answer = async () => Promise.reject(new Error("bad signature"));
    await click(button("Check for updates"));
    expect(text()).toContain("Unable to check for updates. Check your connection and try again.");
  });

  it("says checks need the packaged app when there is no updater", async () => {
    await about(null);
    await click(button("Check for updates"));
    expect(text()).toContain("Update checks are available in the packaged desktop app.");
  });

  it("ignores a second check while one runs", async () => {
    let release: (value: UpdateOffer | null) => void = () => undefined;
    const check = vi.fn(() => new Promise<UpdateOffer | null>((resolve) => (release = resolve)));
    await about(fakeUpdater({ check }));
    check.mockClear();
    await click(button("Check for updates"));
    expect(button("Checking...").disabled).toBe(true);
    await click(button("Checking..."));
    expect(check).toHaveBeenCalledTimes(1);
    release(null);
    await settle();
  });

  it("stays at downloading until an updater that never reports Finished ends", async () => {
    let finish: () => void = () => undefined;
    const updater = fakeUpdater({
      downloadAndInstall: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))),
    });
    await about(updater);
    await click(button("Check for updates"));
    await click(button("Install update"));
    expect(text()).toContain("Downloading update...");
    expect(button("Check for updates").disabled).toBe(true);
    finish();
    await settle();
    expect(text()).toContain("Update installed. Restarting Quorvane...");
  });

  it("installs, shows a failure with its text, and retries", async () => {
    let fail = true;
    const updater = fakeUpdater({
      check: async () => offer,
      downloadAndInstall: vi.fn(async (_offer, onEvent) => {
        onEvent({ event: "Finished" });
        if (fail) throw new Error("disk full");
      }),
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const transport = await about(updater);
    await click(button("Check for updates"));
    await click(button("Install update"));
    expect(text()).toContain("Unable to install the update. Try again later.");
    expect(text()).toContain("disk full");
    fail = false;
    await click(button("Try again"));
    expect(text()).toContain("Update installed. Restarting Quorvane...");
    expect(transport.named("restart_app")).toHaveLength(1);
    quiet.mockRestore();
  });
});
