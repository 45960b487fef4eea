import { defineConfig } from "vite";

// Output goes where Kojenwacht-WebApp's development layout and the CMake copy
// step look for it; asset names stay "index-<hash>".
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist-static",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: { include: ["tests/**/*.test.ts"], environment: "node" },
});
