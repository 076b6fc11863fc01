import { afterEach, describe, expect, it } from "vitest";

import { useNavigation } from "../app/navigation";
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
import { AUTOSAVE_DELAY_MS } from "./GeneralSettings";
import { useSettingsSection } from "./sectionStore";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

const portInput = () => document.querySelector<HTMLInputElement>("#settings-port")!;
const afterSave = () => settle(AUTOSAVE_DELAY_MS + 50);

async function settingsPage(available: (port: number) => boolean = () => true) {
  const answers = baseAnswers();
  let stored = { port: 8723, tray: false, connectionPolicy: "AllowAll" };
  answers.get_settings = () => ({ ...stored });
  answers.is_port_available = (args) => available(args.port as number);
  answers.set_settings = (args) => {
    stored = args.settings as typeof stored;
    return null;
  };
  answers.restart_app = () => null;
  const transport = new MockTransport(answers);
  page = await renderPage(transport);
  await openTab("Settings");
  return transport;
}

describe("the General settings form", () => {
  it("saves once, 400 ms after the last keystroke, with the exact arguments", async () => {
    const transport = await settingsPage();
    for (const value of ["9", "90", "900", "9001"]) {
      await type(portInput(), value);
      await settle(100);
    }
    expect(transport.named("set_settings")).toHaveLength(0);
    await afterSave();
    expect(transport.named("is_port_available").map((call) => call.args)).toEqual([{ port: 9001 }]);
    expect(transport.named("set_settings").map((call) => call.args)).toEqual([
      { settings: { port: 9001, tray: false, connectionPolicy: "AllowAll" } },
    ]);
    // The save refetches the settings.
    expect(transport.named("get_settings").length).toBeGreaterThanOrEqual(2);
    expect(maybeButton("Restart App")).toBeDefined();
    await click(button("Restart App"));
    expect(transport.named("restart_app")).toHaveLength(1);
  });

  const invalid = [
    { value: "0", message: "Port must be between 1 and 65535" },
    { value: "65536", message: "Port must be between 1 and 65535" },
    { value: "80.5", message: "Port must be a whole number" },
    { value: "", message: "Enter a valid port number" },
  ];
  it.each(invalid)("refuses the port '$value'", async ({ value, message }) => {
    const transport = await settingsPage();
    await type(portInput(), value);
    await afterSave();
    expect(text()).toContain(message);
    expect(transport.named("is_port_available")).toHaveLength(0);
    expect(transport.named("set_settings")).toHaveLength(0);
  });

  it("saves a tray change without asking about the port", async () => {
    const transport = await settingsPage();
    await click(document.querySelector('[aria-label="Hide to system tray on close"]')!);
    await afterSave();
    expect(transport.named("is_port_available")).toHaveLength(0);
    expect(transport.named("set_settings").map((call) => call.args)).toEqual([
      { settings: { port: 8723, tray: true, connectionPolicy: "AllowAll" } },
    ]);
  });

  it("never saves a port the server cannot bind, and asks again on the next save", async () => {
    const transport = await settingsPage((port) => port !== 80);
    await type(portInput(), "80");
    await afterSave();
    expect(text()).toContain("The server cannot bind to this port. Choose another one.");
    expect(maybeButton("Restart App")).toBeUndefined();
    await click(document.querySelector('[aria-label="Hide to system tray on close"]')!);
    await afterSave();
    expect(transport.named("is_port_available")).toHaveLength(2);
    expect(transport.named("set_settings")).toHaveLength(0);
  });

  it("keeps the restart hint when the port goes back to the saved one, without a check", async () => {
    const transport = await settingsPage();
    await type(portInput(), "9000");
    await afterSave();
    await type(portInput(), "9000");
    await click(document.querySelector('[aria-label="Hide to system tray on close"]')!);
    await afterSave();
    expect(transport.named("is_port_available")).toHaveLength(1);
    expect(maybeButton("Restart App")).toBeDefined();
  });

  it("toggles Start at login on screen only", async () => {
    const transport = await settingsPage();
    const toggle = document.querySelector('[aria-label="Start at login"]')!;
    await click(toggle);
    expect(toggle.getAttribute("data-state")).toBe("checked");
    await afterSave();
    expect(transport.named("set_settings")).toHaveLength(0);
  });

  it("lets a pending save run after the section is left", async () => {
    const transport = await settingsPage();
    await type(portInput(), "9100");
    await click(button("About"));
    await afterSave();
    expect(transport.named("set_settings")).toHaveLength(1);
  });
});

describe("the settings sidebar", () => {
  it("lists plugins with an editor outside the navigation, with their status", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [
      plugin({ name: "nav", title: "Nav", editor: "nav/e.html", editorPlacement: "navigation" }),
      plugin({ name: "midi", title: "MIDI", editor: "midi/e.html", status: "starting" }),
      plugin({ name: "plain", title: "Plain" }),
    ];
    answers.issue_editor_grant = () => ({ sessionId: "s", token: "b".repeat(64) });
    answers.revoke_editor_grant = () => null;
    page = await renderPage(new MockTransport(answers));
    await openTab("Settings");
    const entries = [...document.querySelectorAll(".settings-sidebar .sidebar-entry")].map((entry) => entry.textContent);
    expect(entries).toEqual(["General", "About", "MIDI"]);
    expect(document.querySelector(".status-dot")?.className).toContain("dot-yellow");
    await click(button("MIDI"));
    expect(document.querySelector("iframe")?.getAttribute("title")).toBe("MIDI settings");
    // The chosen section survives switching tabs.
    await openTab("Events");
    await openTab("Settings");
    expect(useSettingsSection.getState().section).toEqual({ kind: "plugin", name: "midi" });
  });

  it("says when no plugin has a settings panel", async () => {
    page = await renderPage(new MockTransport(baseAnswers()));
    await openTab("Settings");
    expect(text()).toContain("No plugins installed");
  });
});

describe("the server-start error dialog", () => {
  it("shows the core's text and leads to the General settings", async () => {
    const answers = baseAnswers();
    answers.get_server_start_error = () => "could not bind server to port 8723: Address in use";
    page = await renderPage(new MockTransport(answers));
    expect(text()).toContain(
      "could not bind server to port 8723: Address in use. Change the port in Settings and restart the app.",
    );
    useSettingsSection.setState({ section: { kind: "about" } });
    await click(button("Open Settings"));
    expect(useNavigation.getState().tab).toBe("settings");
    expect(useSettingsSection.getState().section).toEqual({ kind: "general" });
    expect(text()).not.toContain("Server failed to start");
  });

  it("stays hidden when the server started", async () => {
    page = await renderPage(new MockTransport(baseAnswers()));
    expect(text()).not.toContain("Server failed to start");
  });
});
