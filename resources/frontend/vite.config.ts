import { defineConfig, type Plugin } from "vite";

// Development: the window (MURMELIX_DEV=1) loads this server; media and settings go to the
// running backend, whose page key is copied from its index page into ours.
const backend = `http://127.0.0.1:${process.env.MURMELIX_PORT ?? "8001"}`;

function backendKey(): Plugin {
  return {
    name: "murmelix-backend-key",
    apply: "serve",
    async transformIndexHtml(html) {
      try {
        const page = await (await fetch(backend + "/")).text();
        const meta = page.match(/<meta name="murmelix-key"[^>]*>/);
        return meta ? html.replace("<head>", "<head>\n    " + meta[0]) : html;
      } catch {
        return html;
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [backendKey()],
  server: {
    host: "localhost",
    port: 5175,
    strictPort: true,
    proxy: { "/media": backend, "/settings": backend },
  },
  build: { outDir: "dist", emptyOutDir: true, target: "es2021" },
});
