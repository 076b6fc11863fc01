import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { EnvironmentProvider } from "../app/environment";
import { CommandClient } from "../ipc/commandClient";
import { MockTransport, click, settle, type Answer } from "../test/harness";
import { AppearanceSidebar, boardSettingsSchema, formValues } from "./AppearanceSidebar";

let mounted: { root: Root; container: HTMLElement } | null = null;
afterEach(async () => {
  if (mounted) {
    await act(async () => mounted!.root.unmount());
    mounted.container.remove();
    mounted = null;
  }
  document.body.innerHTML = "";
});

async function mountSidebar(answers: Record<string, Answer>) {
  const transport = new MockTransport({ "plugin:path|resolve_directory": () => "/data", ...answers });
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  const environment = { client: new CommandClient(transport), updater: null, openUrl: async () => undefined };
  await act(async () =>
    root.render(
      <QueryClientProvider client={queryClient}>
        <EnvironmentProvider value={environment}>
          <AppearanceSidebar open profileId={4} />
        </EnvironmentProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  mounted = { root, container };
  return { transport, queryClient };
}

const shown = (label: string) => document.querySelector(`[aria-label="${label}"]`)?.textContent;

// Whole dialogs and popovers render here; a busy machine needs more than the default time.
describe("the appearance sidebar", { timeout: 30_000 }, () => {
  it("shows the values the grid draws for unset ones, and the stored ones otherwise", async () => {
    await mountSidebar({ get_profile_layout: () => null, get_profile_style: () => null });
    expect(["Rows", "Columns", "Spacing", "Border", "Border radius"].map(shown)).toEqual(["3", "5", "2", "1", "2"]);
    expect(document.querySelector('[aria-label="Button color"]')?.getAttribute("data-color")).toBe("#444");
    expect(document.querySelector('[aria-label="Border color"]')?.getAttribute("data-color")).toBe("#222");

    await act(async () => mounted!.root.unmount());
    mounted = null;
    await mountSidebar({
      get_profile_layout: () => ({ profileId: 4, rows: 8, cols: 6 }),
      get_profile_style: () => ({ ...formValues(null, null).style, profileId: 4, spacing: 0, itemBorder: 4 }),
    });
    expect(["Rows", "Columns", "Spacing", "Border"].map(shown)).toEqual(["8", "6", "0", "4"]);
  });

  it("sends the layout, then the style, each with every field, and writes both into the cache", async () => {
    const style = {
      profileId: 4,
      spacing: null,
      itemBorder: 3,
      itemBorderColor: "rgba(0,0,0,1)",
      itemBorderRadius: null,
      itemBackgroundColor: null,
      itemBackgroundImage: "/files/kept.png",
      backgroundColor: null,
      backgroundImage: "/files/bg.png",
    };
    const { transport, queryClient } = await mountSidebar({
      get_profile_layout: () => ({ profileId: 4, rows: null, cols: 6 }),
      get_profile_style: () => style,
      set_profile_layout: () => null,
      set_profile_style: () => null,
    });
    await click(document.querySelector('[aria-label="Button color"]')!);
    await click(document.querySelector('[aria-label="rgba(189,92,243,1)"]')!);
    await settle(150);
    const sent = transport.calls.filter((call) => call.cmd.startsWith("set_profile_"));
    expect(sent).toEqual([
      { cmd: "set_profile_layout", args: { layout: { profileId: 4, rows: null, cols: 6 } } },
      { cmd: "set_profile_style", args: { style: { ...style, itemBackgroundColor: "rgba(189,92,243,1)" } } },
    ]);
    expect(queryClient.getQueryData(["profile", "style", 4])).toEqual({ ...style, itemBackgroundColor: "rgba(189,92,243,1)" });
    expect(queryClient.getQueryData(["profile", "layout", 4])).toEqual({ profileId: 4, rows: null, cols: 6 });

    await click(document.querySelector('[aria-label="Clear image"]')!);
    await settle();
    expect(transport.named("set_profile_style").at(-1)?.args.style).toMatchObject({ backgroundImage: null });
    expect(transport.named("get_profile_style")).toHaveLength(1);
  });

  it("keeps the cache as it was when a save fails", async () => {
    const { queryClient } = await mountSidebar({
      get_profile_layout: () => ({ profileId: 4, rows: 2, cols: 2 }),
      get_profile_style: () => ({ ...formValues(null, null).style, profileId: 4 }),
      set_profile_layout: () => {
        throw new Error("Profile not found: 4");
      },
      set_profile_style: () => {
        throw new Error("Profile not found: 4");
      },
    });
    await click(document.querySelector('[aria-label="Background color"]')!);
    await click(document.querySelector('[aria-label="rgba(255,214,10,1)"]')!);
    await settle(150);
    expect(queryClient.getQueryData(["profile", "style", 4])).toMatchObject({ backgroundColor: null });
    expect(document.querySelector('[aria-label="Background color"]')?.getAttribute("data-color")).toBe("rgba(255,214,10,1)");
  });

  it("keeps the newest of two saves when the older one is answered last", async () => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let styles = 0;
    const { queryClient } = await mountSidebar({
      get_profile_layout: () => ({ profileId: 4, rows: 2, cols: 2 }),
      get_profile_style: () => ({ ...formValues(null, null).style, profileId: 4 }),
      set_profile_layout: () => null,
      set_profile_style: async () => {
        if (++styles === 1) await held;
        return null;
      },
    });
    await click(document.querySelector('[aria-label="Background color"]')!);
    await click(document.querySelector('[aria-label="rgba(255,214,10,1)"]')!);
    await settle(150);
    await click(document.querySelector('[aria-label="rgba(51,199,89,1)"]')!);
    await settle(150);
    release();
    await settle();
    expect(styles).toBe(2);
    expect(queryClient.getQueryData(["profile", "style", 4])).toMatchObject({ backgroundColor: "rgba(51,199,89,1)" });
    expect(document.querySelector('[aria-label="Background color"]')?.getAttribute("data-color")).toBe("rgba(51,199,89,1)");
  });

  it("refuses values outside the schema", () => {
    const good = formValues({ profileId: 1, rows: 4, cols: 4 }, null);
    expect(boardSettingsSchema.safeParse(good).success).toBe(true);
    expect(boardSettingsSchema.safeParse({ ...good, layout: { rows: 2.5, cols: 4 } }).success).toBe(false);
    expect(boardSettingsSchema.safeParse({ ...good, style: { ...good.style, spacing: "2" } }).success).toBe(false);
  });
});
