import { defineConfig } from "vite";

// Development: the window (MURMELIX_DEV=1) loads this server; media and settings go to the
// running backend.
const backend = `http://127.0.0.1:${process.env.MURMELIX_PORT ?? "8001"}`;

export default defineConfig({
  base: "/",
  server: {
    host: "localhost",
    port: 5175,
    strictPort: true,
    proxy: { "/media": backend, "/settings": backend },
  },
  build: { outDir: "dist", emptyOutDir: true, target: "es2021" },
});
