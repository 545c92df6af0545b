// Development only: serves a built page with the fake host injected first.
//   node dev/serve-preview.mjs <dist folder> [port]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const dist = process.argv[2];
const port = Number(process.argv[3] ?? 4180);
const fakeHost = fileURLToPath(new URL("./fake-host.js", import.meta.url));
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  try {
    if (path === "/fake-host.js") {
      res.writeHead(200, { "content-type": types[".js"] }).end(await readFile(fakeHost));
      return;
    }
    const file = join(dist, path === "/" ? "index.html" : path);
    let body = await readFile(file);
    if (file.endsWith("index.html")) {
      body = body.toString().replace("<head>", '<head><script src="/fake-host.js"></script>');
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
}).listen(port, "127.0.0.1");
