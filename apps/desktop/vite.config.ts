import type { HtmlTagDescriptor } from "vite";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page's policy admits a script only by its hash, which a dynamic import cannot carry: every
// split-off script is named in the page as a module preload (given its hash when packed), so each
// import finds its module already fetched. Their code still runs only when first imported.
function preloadEveryChunk(): Plugin {
  return {
    name: "preload-every-chunk",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        const named = new Set([...html.matchAll(/(?:src|href)="([^"]+\.js)"/g)].map((match) => match[1]));
        const tags: HtmlTagDescriptor[] = Object.values(context.bundle ?? {})
          .filter((chunk) => chunk.type === "chunk" && !named.has(`/${chunk.fileName}`))
          // The largest, the application itself, first.
          .sort((a, b) => (b.type === "chunk" ? b.code.length : 0) - (a.type === "chunk" ? a.code.length : 0))
          .map((chunk) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${chunk.fileName}` },
            injectTo: "head" as const,
          }));
        // The Latin face is wanted by the first paint; the others only for text that needs them.
        const latin = Object.values(context.bundle ?? {}).find((asset) =>
          /inter-latin-wght-normal-[^/]*\.woff2$/.test(asset.fileName),
        );
        if (latin) {
          tags.unshift({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${latin.fileName}` },
            injectTo: "head" as const,
          });
        }
        return { html, tags };
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadEveryChunk()],
  build: {
    // One style sheet, fetched with the page: split views bring no sheets of their own to wait for.
    cssCodeSplit: false,
    outDir: "dist",
    target: "es2022",
    emptyOutDir: true,
    // The host serves every file from its own table; inline chunks would need their own hashes.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // Generous: the suite also runs beside native builds on two-core machines.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
