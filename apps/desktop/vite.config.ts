import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: {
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
