import { afterEach, describe, expect, it } from "vitest";

import { MockTransport, baseAnswers, button, click, renderPage, text, type Rendered } from "../test/harness";

let page: Rendered | null = null;
afterEach(async () => {
  await page?.unmount();
  page = null;
});

describe("connection requests", () => {
  it("asks about each device in turn and answers a device that asked twice once", async () => {
    const answers = baseAnswers();
    answers.respond_to_client_connection = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    await transport.emit("client-connection-request", { uuid: "u-1", name: "Kitchen tablet" });
    await transport.emit("client-connection-request", { uuid: "u-2", name: "Phone" });
    await transport.emit("client-connection-request", { uuid: "u-1", name: "Kitchen tablet" });
    expect(text()).toContain("Kitchen tablet is trying to connect for the first time. Allow this device?");
    await click(button("Allow"));
    expect(text()).toContain("Phone is trying to connect");
    await click(button("Block"));
    expect(text()).not.toContain("New device wants to connect");
    expect(transport.named("respond_to_client_connection").map((call) => call.args)).toEqual([
      { uuid: "u-1", approved: true },
      { uuid: "u-2", approved: false },
    ]);
  });

  it.each([
    ["the same request id twice", [["u-1", "Tablet"], ["u-1", "Tablet"]], ["u-1"]],
    ["two request ids of one name", [["u-1", "Tablet"], ["u-9", "Tablet"]], ["u-1", "u-9"]],
    ["another device in between", [["u-1", "Tablet"], ["u-2", "Phone"], ["u-1", "Tablet"]], ["u-1", "u-2"]],
  ])("asks once for each request id with %s", async (_case, requests, asked) => {
    const answers = baseAnswers();
    answers.respond_to_client_connection = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    for (const [uuid, name] of requests) await transport.emit("client-connection-request", { uuid, name });
    for (const _ of asked) {
      expect(text()).toContain("New device wants to connect");
      await click(button("Block"));
    }
    expect(text()).not.toContain("New device wants to connect");
    expect(transport.named("respond_to_client_connection").map((call) => call.args)).toEqual(
      asked.map((uuid) => ({ uuid, approved: false })),
    );
  });

  it("admits only the device it showed when two devices share a name", async () => {
    const answers = baseAnswers();
    answers.respond_to_client_connection = () => null;
    const transport = new MockTransport(answers);
    page = await renderPage(transport);
    const name = "Browser on Linux x86_64";
    await transport.emit("client-connection-request", { uuid: "u-1", name });
    await transport.emit("client-connection-request", { uuid: "u-2", name });
    await click(button("Allow"));
    expect(transport.named("respond_to_client_connection").map((call) => call.args)).toEqual([
      { uuid: "u-1", approved: true },
    ]);
    // The second device gets a dialog of its own.
    expect(text()).toContain(`${name} is trying to connect for the first time. Allow this device?`);
    await click(button("Block"));
    expect(text()).not.toContain("New device wants to connect");
    expect(transport.named("respond_to_client_connection").map((call) => call.args)).toEqual([
      { uuid: "u-1", approved: true },
      { uuid: "u-2", approved: false },
    ]);
  });

  it("cannot be dismissed with Escape", async () => {
    const transport = new MockTransport(baseAnswers());
    page = await renderPage(transport);
    await transport.emit("client-connection-request", { uuid: "u-1", name: "Tablet" });
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await click(document.body);
    expect(text()).toContain("New device wants to connect");
  });
});

describe("the Add new device dialog", () => {
  it("lists the addresses, preselects the first and builds the client address with the port the server is bound to", async () => {
    const answers = baseAnswers();
    // A port changed in the settings but not yet applied by a restart.
    answers.get_settings = () => ({ port: 9100, tray: false, connectionPolicy: "AllowAll" });
    answers.get_addresses = () => ["10.0.0.5", "192.168.1.20"];
    const transport = new MockTransport(answers);
    page = await renderPage(transport, { serverPort: async () => 9300 });
    await click(button("Add new device"));
    expect(text()).toContain("Scan with your device");
    const field = document.querySelector<HTMLInputElement>('[aria-label="Client address"]')!;
    expect(field.value).toBe("http://10.0.0.5:9300/client");
    const link = [...document.querySelectorAll("a")].find((anchor) => anchor.textContent === "Open in browser")!;
    expect(link.getAttribute("href")).toBe("http://10.0.0.5:9300/client");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(document.querySelector("canvas")?.getAttribute("width")).toBe("300");
    // Each opening asks again.
    await click(document.querySelector('[aria-label="Close"]')!);
    await click(button("Add new device"));
    expect(transport.named("get_addresses")).toHaveLength(2);
  });

  it("falls back to the settings' port only while the server is not running", async () => {
    const answers = baseAnswers();
    answers.get_settings = () => ({ port: 9100, tray: false, connectionPolicy: "AllowAll" });
    answers.get_addresses = () => ["10.0.0.5"];
    page = await renderPage(new MockTransport(answers), { serverPort: async () => null });
    await click(button("Add new device"));
    expect(document.querySelector<HTMLInputElement>('[aria-label="Client address"]')!.value).toBe(
      "http://10.0.0.5:9100/client",
    );
  });

  it("shows only the core's error when there is no address", async () => {
    const answers = baseAnswers();
    answers.get_addresses = () => {
      throw new Error("Infrastructure error: No local network IP addresses available for the client");
    };
    page = await renderPage(new MockTransport(answers));
    await click(button("Add new device"));
    expect(text()).toContain("Infrastructure error: No local network IP addresses available for the client");
    expect(document.querySelector("canvas")).toBeNull();
  });
});
