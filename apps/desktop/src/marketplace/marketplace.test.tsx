import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { PackageView } from "../ipc/commandClient";
import {
  MockTransport,
  baseAnswers,
  button,
  click,
  maybeButton,
  openTab,
  plugin,
  renderPage,
  settle,
  text,
  type,
  type Rendered,
} from "../test/harness";
import { browseList, failureText, sortInstalled } from "./phases";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

function pkg(overrides: Partial<PackageView> & { name: string }): PackageView {
  return {
    title: overrides.name,
    description: "",
    author: null,
    license: null,
    homepage: null,
    repository: null,
    recommendedVersion: "1.0.0",
    downloadCount: 0,
    developmentLinkOverlay: false,
    compatibility: { kind: "compatible" },
    install: { kind: "notInstalled" },
    ...overrides,
  };
}

const row = (name: string) => document.querySelector<HTMLElement>(`[data-package="${name}"]`)!;
const rowButton = (name: string) => row(name).querySelector<HTMLButtonElement>(".row-actions button")!;

describe("the marketplace lists", () => {
  it("filters by trimmed, lower-cased text and sorts by downloads or collated name", () => {
    const packages = [
      pkg({ name: "a", title: "Midi Tools", downloadCount: 5 }),
      pkg({ name: "b", title: "Beta", description: "talks midi", downloadCount: 9 }),
      pkg({ name: "c", title: "alpha", downloadCount: 1 }),
    ];
    expect(browseList(packages, "  MIDI ", "downloads").map((item) => item.name)).toEqual(["b", "a"]);
    expect(browseList(packages, "   ", "downloads").map((item) => item.name)).toEqual(["b", "a", "c"]);
    expect(browseList(packages, "", "name").map((item) => item.title)).toEqual(["alpha", "Beta", "Midi Tools"]);
    const installed = sortInstalled([
      plugin({ name: "x", title: "Zed", origin: "built-in" }),
      plugin({ name: "y", title: "beta", origin: "linked" }),
      plugin({ name: "z", title: "Alpha" }),
    ]);
    expect(installed.map((entry) => entry.name)).toEqual(["z", "y", "x"]);
  });

  it.each([
    ["network", "offline", "Couldn't reach the Registry: offline"],
    ["checksumMismatch", "x", "The download didn't match — try again."],
    ["rejectedArchive", "x", "Quorvane rejected this package as unsafe."],
    ["internal", "disk full", "disk full"],
  ] as const)("words a %s failure", (category, message, expected) => {
    expect(failureText({ kind: "failed", failure: { category, message } })).toBe(expected);
  });
});

describe("the Installed tab", () => {
  it("shows origins, updates and yanked records, and a remove button only off built-in", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [
      plugin({ name: "core", title: "Core", origin: "built-in" }),
      plugin({ name: "dev", title: "Dev", origin: "linked" }),
      plugin({ name: "midi", title: "Midi", version: "1.0.0" }),
    ];
    answers.check_marketplace_updates = () => [
      {
        packageId: "midi",
        installedVersion: "1.0.0",
        recommendedVersion: "1.2.0",
        updateAvailable: true,
        compatibility: { kind: "compatible" },
        yanked: { reason: null, recommendedVersion: null },
      },
    ];
    page = await renderPage(new MockTransport(answers));
    await openTab("Marketplace");
    expect(row("core").textContent).toContain("Built-in");
    expect(row("core").querySelector(".row-actions button")).toBeNull();
    expect(row("dev").textContent).toContain("Overlaid by a Development Link");
    expect(row("dev").textContent).toContain("Remove");
    expect(row("midi").textContent).toContain("Update available · 1.2.0");
    expect(row("midi").textContent).toContain("Yanked by its maintainer. No replacement version is published yet.");
    expect(rowButton("midi").textContent).toBe("Update to 1.2.0");
  });

  it("follows installation phases, also for packages not on screen, and refreshes on the last one", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [plugin({ name: "midi", title: "Midi" }), plugin({ name: "osc", title: "Osc" })];
    const update = (packageId: string) => ({
      packageId,
      installedVersion: "1.0.0",
      recommendedVersion: "2.0.0",
      updateAvailable: true,
      compatibility: { kind: "compatible" },
      yanked: null,
    });
    answers.check_marketplace_updates = () => [update("midi"), update("osc")];
    answers.install_package = () => {
      throw new Error("An Installation is already in progress for package: midi");
    };
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    await transport.emit("marketplace:installation-phase", { packageId: "midi", phase: { kind: "verifying" } });
    await openTab("Marketplace");
    await transport.emit("marketplace:installation-phase", { packageId: "osc", phase: { kind: "downloading" } });
    expect(rowButton("midi").textContent).toContain("Verifying…");
    expect(rowButton("midi").disabled).toBe(true);
    expect(rowButton("osc").textContent).toContain("Downloading…");
    const fetches = transport.named("get_plugins").length;
    await transport.emit("marketplace:installation-phase", {
      packageId: "osc",
      phase: { kind: "failed", failure: { category: "checksumMismatch", message: "" } },
    });
    await settle();
    expect(rowButton("osc").textContent).toBe("Retry update");
    expect(row("osc").textContent).toContain("The download didn't match — try again.");
    expect(rowButton("midi").textContent).toContain("Verifying…");
    expect(transport.named("get_plugins").length).toBeGreaterThan(fetches);
    // A refused call before any phase leaves the button usable and says nothing.
    await transport.emit("marketplace:installation-phase", { packageId: "midi", phase: { kind: "completed" } });
    await click(rowButton("midi"));
    expect(rowButton("midi").disabled).toBe(false);
    expect(text()).not.toContain("already in progress");
  });

  it("removes through a confirmation that keeps a failure inside and clears it on close", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [plugin({ name: "midi", title: "Midi" })];
    let refuse = true;
    answers.remove_package = () => {
      if (refuse) throw new Error("Infrastructure error: busy");
      return null;
    };
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    await openTab("Marketplace");
    await click(rowButton("midi"));
    expect(text()).toContain("Remove Midi?");
    const confirm = () => [...document.querySelectorAll(".dialog button")].find((b) => b.textContent === "Remove")!;
    await click(confirm());
    expect(document.querySelector(".dialog")?.textContent).toContain("Infrastructure error: busy");
    await click(button("Cancel"));
    await click(rowButton("midi"));
    expect(document.querySelector(".dialog")?.textContent).not.toContain("busy");
    refuse = false;
    await click(confirm());
    expect(document.querySelector(".dialog")).toBeNull();
    expect(transport.named("remove_package").map((call) => call.args)).toEqual([
      { packageId: "midi" },
      { packageId: "midi" },
    ]);
  });
});

describe("the Browse tab", () => {
  async function browse(answers: ReturnType<typeof baseAnswers>) {
    const opened: string[] = [];
    page = await renderPage(new MockTransport(answers), { openUrl: async (url) => void opened.push(url) });
    await openTab("Marketplace");
    const trigger = [...document.querySelectorAll('[role="tab"]')].find((tab) => tab.textContent === "Browse")!;
    await act(async () => {
      trigger.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    });
    await settle();
    return opened;
  }

  it("shows the packages with their state, compatibility and links", async () => {
    const answers = baseAnswers();
    answers.browse_registry = () => [
      pkg({ name: "new", title: "Newer", compatibility: { kind: "requiresNewerQuorvane", minAppVersion: "9.0.0" } }),
      pkg({ name: "api", title: "Api", compatibility: { kind: "unsupportedApiVersion", apiVersion: 3 } }),
      pkg({ name: "ok", title: "Ok", downloadCount: 12345, homepage: "https://example.org", author: "Ann", license: "MIT" }),
      pkg({ name: "have", title: "Have", install: { kind: "upToDate", installedVersion: "1.0.0" } }),
    ];
    answers.install_package = () => null;
    const opened = await browse(answers);
    expect(row("new").textContent).toContain("Incompatible");
    expect(row("new").textContent).toContain("Requires Quorvane 9.0.0 or newer.");
    expect(rowButton("new").disabled).toBe(true);
    expect(row("api").textContent).toContain("Built for a plugin API version this build does not support.");
    expect(row("ok").textContent).toContain("12,345");
    expect(row("have").textContent).toContain("Installed · 1.0.0");
    expect(row("have").querySelector(".row-actions button")).toBeNull();
    const homepage = [...row("ok").querySelectorAll("button")].find((b) => b.textContent?.includes("Homepage"))!;
    await click(homepage);
    expect(opened).toEqual(["https://example.org"]);
    await click(rowButton("ok"));
    expect(page!.transport.named("install_package").map((call) => call.args)).toEqual([{ packageId: "ok" }]);
    await type(document.querySelector<HTMLInputElement>('[aria-label="Search packages"]')!, "zzz");
    expect(text()).toContain("No packages match your search.");
  });

  it("offers a retry when the registry cannot be reached", async () => {
    const answers = baseAnswers();
    answers.browse_registry = () => {
      throw new Error("Infrastructure error: connection refused");
    };
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await browse(answers);
    expect(text()).toContain("Couldn't reach the Registry");
    expect(text()).toContain("Infrastructure error: connection refused");
    let answer: () => void = () => undefined;
    answers.browse_registry = () => new Promise((resolve) => (answer = () => resolve([])));
    await click(maybeButton("Retry")!);
    // The failure stays while the retry runs, with the button held.
    expect(text()).toContain("Couldn't reach the Registry");
    expect(maybeButton("Retry")!.disabled).toBe(true);
    expect(maybeButton("Retry")!.querySelector(".spin")).not.toBeNull();
    answer();
    await settle();
    expect(text()).toContain("The Registry has no packages yet.");
    quiet.mockRestore();
  });
});
