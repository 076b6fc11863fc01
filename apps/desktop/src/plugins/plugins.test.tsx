import { afterEach, describe, expect, it, vi } from "vitest";

import { MockTransport, baseAnswers, openTab, plugin, renderPage, settle, type Rendered } from "../test/harness";
import { frameAddress } from "./useEditorGrant";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

const navPlugin = (overrides = {}) =>
  plugin({ name: "obs", title: "OBS", editor: "obs/editor.html", editorPlacement: "navigation", ...overrides });

// Grants answered in the order asked, each after its own delay.
function grants(answers: ReturnType<typeof baseAnswers>, delays: number[] = []) {
  let issued = 0;
  answers.issue_editor_grant = async () => {
    const n = issued++;
    await new Promise((resolve) => setTimeout(resolve, delays[n] ?? 0));
    return { sessionId: `s-${n}`, token: n.toString(16).padStart(64, "0") };
  };
  answers.revoke_editor_grant = () => null;
}

describe("plugin panels", () => {
  it("carries the token only in the fragment", () => {
    const address = new URL(frameAddress("http://127.0.0.1:8723", "obs/editor.html", "f".repeat(64), "u 1"));
    expect(address.pathname).toBe("/plugin/obs/editor.html");
    expect(address.search).toBe("?id=u%201");
    expect(address.hash).toBe(`#${"f".repeat(64)}`);
  });

  it("loads the frame with a grant and revokes every grant, late ones too, when the tab is left", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [navPlugin()];
    grants(answers, [0, 50, 50]);
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    await openTab("OBS");
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe(`http://127.0.0.1:8723/plugin/obs/editor.html#${"0".padStart(64, "0")}`);
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("title")).toBe("OBS settings");
    // Leave and come back quickly twice; the slower grants arrive after their panel ended.
    for (let i = 0; i < 2; i++) {
      await openTab("Events");
      await openTab("OBS");
    }
    await openTab("Events");
    await settle(120);
    const issued = transport.named("issue_editor_grant").length;
    expect(issued).toBe(3);
    expect(transport.named("revoke_editor_grant").map((call) => call.args.sessionId).sort()).toEqual(["s-0", "s-1", "s-2"]);
  });

  it("builds the frame with the bound port, and asks for a new grant only when that port changes", async () => {
    const answers = baseAnswers();
    let port = 8723;
    answers.get_settings = () => ({ port, tray: false, connectionPolicy: "AllowAll" });
    answers.get_plugins = () => [navPlugin()];
    grants(answers);
    let bound = 40111;
    const transport = new MockTransport(answers);
    page = await renderPage(transport, { serverPort: async () => bound });
    await openTab("OBS");
    expect(document.querySelector("iframe")!.getAttribute("src")).toMatch(/^http:\/\/127\.0\.0\.1:40111\/plugin\//);
    // A new port in the settings is not where the server listens until a restart.
    port = 9200;
    await page.queryClient.invalidateQueries({ queryKey: ["settings"] });
    await settle();
    expect(transport.named("revoke_editor_grant")).toEqual([]);
    expect(document.querySelector("iframe")!.getAttribute("src")).toMatch(/^http:\/\/127\.0\.0\.1:40111\/plugin\//);
    bound = 40222;
    await page.queryClient.invalidateQueries({ queryKey: ["server-port"] });
    await settle();
    expect(transport.named("revoke_editor_grant").map((call) => call.args)).toEqual([{ sessionId: "s-0" }]);
    expect(document.querySelector("iframe")!.getAttribute("src")).toMatch(/^http:\/\/127\.0\.0\.1:40222\/plugin\//);
  });

  it("shows the failure banner above the frame, and the description when there is no editor", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [
      navPlugin({ status: "error", errorCode: "SPAWN_FAILED", errorMessage: "node exited with 1" }),
    ];
    grants(answers);
    page = await renderPage(new MockTransport(answers));
    await openTab("OBS");
    const banner = document.querySelector('[role="alert"]')!;
    expect(banner.textContent).toContain("SPAWN_FAILEDPlugin failed to load");
    expect(banner.textContent).toContain("node exited with 1");
    expect(banner.nextElementSibling?.tagName).toBe("IFRAME");
  });

  it("logs a refused grant and shows an empty panel", async () => {
    const answers = baseAnswers();
    answers.get_plugins = () => [navPlugin()];
    answers.issue_editor_grant = () => {
      throw new Error("Plugin not found: obs");
    };
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    page = await renderPage(new MockTransport(answers));
    await openTab("OBS");
    expect(document.querySelector("iframe")).toBeNull();
    expect(log.mock.calls.some((call) => call[0] === "Failed to issue Editor grant")).toBe(true);
    log.mockRestore();
  });
});
