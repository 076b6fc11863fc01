import { afterEach, describe, expect, it, vi } from "vitest";

import { CommandClient } from "../ipc/commandClient";
import { useNavigation } from "./navigation";
import {
  MockTransport,
  baseAnswers,
  click,
  maybeButton,
  openTab,
  plugin,
  renderPage,
  settle,
  tabLabels,
  text,
  type Rendered,
} from "../test/harness";
import { mergeVariable } from "./variables";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

describe("the command client", () => {
  const envelopes = [
    { answer: { success: true, data: 5, error: null }, resolves: 5 },
    { answer: { success: false, data: 7, error: null }, resolves: 7 },
    { answer: { success: false, data: 8, error: "" }, resolves: 8 },
    { answer: { success: false, data: null, error: "Board not found: 3" }, rejects: "Board not found: 3" },
  ];
  it.each(envelopes)("reads the envelope %#", async ({ answer, resolves, rejects }) => {
    const client = new CommandClient({ invoke: async () => answer as never, listen: vi.fn() });
    if (rejects) await expect(client.getBoardState(3)).rejects.toThrow(new Error(rejects));
    else await expect(client.getBoardState(3)).resolves.toBe(resolves);
  });

  it("logs a window-layer rejection with the call and passes it on", async () => {
    const error = new Error("Command nope not found");
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const client = new CommandClient({ invoke: async () => Promise.reject(error), listen: vi.fn() });
    await expect(client.installPackage("midi")).rejects.toBe(error);
    expect(log).toHaveBeenCalledWith("Command", error, "install_package", { packageId: "midi" });
    log.mockRestore();
  });

  it("sends each command's arguments under its own keys", async () => {
    const transport = new MockTransport(new Proxy({}, { get: () => () => null }));
    const client = new CommandClient(transport);
    await client.setSettings({ port: 1, tray: true, connectionPolicy: "AskFirst" });
    await client.respondToClientConnection("u-1", false);
    await client.issueEditorGrant("midi");
    await client.revokeEditorGrant("s-1");
    await client.removePackage("midi");
    await client.getServerStartError();
    const raw = await client.revealMainWindow();
    expect(raw).toEqual({ success: true, data: null, error: null });
    expect(transport.calls).toEqual([
      { cmd: "set_settings", args: { settings: { port: 1, tray: true, connectionPolicy: "AskFirst" } } },
      { cmd: "respond_to_client_connection", args: { uuid: "u-1", approved: false } },
      { cmd: "issue_editor_grant", args: { pluginId: "midi" } },
      { cmd: "revoke_editor_grant", args: { sessionId: "s-1" } },
      { cmd: "remove_package", args: { packageId: "midi" } },
      { cmd: "get_server_start_error", args: {} },
      { cmd: "reveal_main_window", args: {} },
    ]);
  });
});

describe("the variable list merge", () => {
  it("replaces or appends and sorts by name, base strength first", () => {
    const list = [
      { uuid: "1", name: "beta" },
      { uuid: "2", name: "alpha" },
    ];
    const merged = mergeVariable(list, { uuid: "3", name: "Alpha" })!;
    expect(merged.map((entry) => entry.name)).toEqual(["alpha", "Alpha", "beta"]);
    expect(mergeVariable(merged, { uuid: "1", name: "Zed" })!.map((entry) => entry.uuid)).toEqual(["2", "3", "1"]);
    expect(mergeVariable(undefined, { uuid: "1", name: "x" })).toBeUndefined();
  });
});

describe("the tab view", () => {
  it("shows the tabs in order, with navigation plugins last", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [
      plugin({ name: "obs", title: "OBS", editor: "obs/editor.html", editorPlacement: "navigation" }),
      plugin({ name: "midi", title: "MIDI", editor: "midi/editor.html" }),
      plugin({ name: "bare", title: "Bare", editorPlacement: "navigation" }),
    ];
    page = await renderPage(new MockTransport(answers));
    expect(tabLabels()).toEqual(["Quorvane", "Events", "Variables", "Marketplace", "Settings", "OBS"]);
  });

  it("counts the available updates on the Marketplace tab", async () => {
    const answers = baseAnswers();
    const entry = (packageId: string, updateAvailable: boolean) => ({
      packageId,
      installedVersion: "1.0.0",
      recommendedVersion: "2.0.0",
      updateAvailable,
      compatibility: { kind: "compatible" },
      yanked: null,
    });
    answers.check_marketplace_updates = () => [
      entry("a", true),
      entry("b", false),
      entry("c", true),
      entry("d", true),
      entry("e", false),
    ];
    page = await renderPage(new MockTransport(answers));
    expect(document.querySelector(".count-badge")?.textContent).toBe("3");
    answers.check_marketplace_updates = () => [entry("a", false)];
    await page.queryClient.invalidateQueries({ queryKey: ["marketplace-updates"] });
    await settle();
    expect(document.querySelector(".count-badge")).toBeNull();
  });

  it("gives way to Settings when the current plugin tab leaves the navigation", async () => {
    const answers = baseAnswers();
    let placement = "navigation";
    answers.get_plugins = () => [plugin({ name: "obs", title: "OBS", editor: "obs/e.html", editorPlacement: placement })];
    answers.issue_editor_grant = () => ({ sessionId: "s", token: "a".repeat(64) });
    answers.revoke_editor_grant = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    await openTab("OBS");
    expect(useNavigation.getState().tab).toBe("plugin:obs");
    placement = "settings";
    await transport.emit("plugin:status-updated", null);
    await settle();
    expect(useNavigation.getState().tab).toBe("settings");
    expect(tabLabels()).not.toContain("OBS");
  });

  it("holds a switch while the navigation guard holds it", async () => {
    page = await renderPage(new MockTransport(baseAnswers()));
    let held: (() => void) | null = null;
    useNavigation.setState({ guard: (proceed) => (held = proceed) });
    await openTab("Settings");
    expect(useNavigation.getState().tab).toBe("board");
    await (async () => held!())();
    await settle();
    expect(useNavigation.getState().tab).toBe("settings");
  });

  it("shows nothing before the plugin list arrives and sends a failed first fetch to the error boundary", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => {
      throw new Error("Plugin catalog unavailable");
    };
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    page = await renderPage(new MockTransport(answers));
    await settle(10);
    expect(document.querySelector('[role="tablist"]')).toBeNull();
    expect(text()).toContain("Error: Plugin catalog unavailable");
    await click(maybeButton("Close")!);
    expect(text()).not.toContain("Plugin catalog unavailable");
    quiet.mockRestore();
  });

  it("refreshes clients on client-updates and keeps the listeners for the page's lifetime", async () => {
    const transport = new MockTransport(baseAnswers());
    page = await renderPage(transport);
    for (const event of ["client-updates", "variable:updated", "variable:deleted", "plugin:status-updated", "marketplace:installation-phase", "client-connection-request"]) {
      expect(transport.listeners(event), event).toBe(1);
    }
    page.queryClient.setQueryData(["variables"], [{ uuid: "1", name: "b" }]);
    await transport.emit("variable:updated", { uuid: "2", name: "a" });
    expect(page.queryClient.getQueryData(["variables"])).toEqual([
      { uuid: "2", name: "a" },
      { uuid: "1", name: "b" },
    ]);
    await transport.emit("variable:deleted", "1");
    expect(page.queryClient.getQueryData(["variables"])).toEqual([{ uuid: "2", name: "a" }]);
    await page.unmount();
    page = null;
    await settle();
    expect(transport.listeners("client-updates")).toBe(0);
  });
});
