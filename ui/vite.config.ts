import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Assets are served by the desktop host under app://localhost/, so every
// URL in the built page is relative to the page itself.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The host embeds the folder as it is: no source maps, one bundle.
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    // Record times are shown in local time; tests pin the zone.
    env: { TZ: "Asia/Shanghai" },
    // A whole-page test with typed input takes seconds on a machine busy with
    // the rest of the suite; a test that hangs still fails.
    testTimeout: 30000,
  },
});
