// Starts the real programs for a browser run: the simulated booking gateway
// and Kojenwacht-WebApp on a sandbox root, both on 127.0.0.1, with a file
// credential store and a recording systemctl stand-in first on PATH.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const WEBAPP_DIR = resolve(fileURLToPath(new URL("..", import.meta.url)));
export const REPO = resolve(WEBAPP_DIR, "..");
const BUILD = process.env.KOJENWACHT_BUILD_DIR ? resolve(process.env.KOJENWACHT_BUILD_DIR) : join(REPO, "build");

export function program(name) {
  const path = join(BUILD, "bin", name);
  if (!existsSync(path)) throw new Error(`${path} fehlt – bitte zuerst mit CMake bauen.`);
  return path;
}

export function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  return "";
}

// Headless and quiet: no sandbox (CI runs as root), no background traffic of the browser's own.
export const CHROMIUM_ARGS = [
  "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-pings", "--disable-background-networking",
  "--disable-sync", "--disable-component-update", "--disable-domain-reliability",
  "--disable-client-side-phishing-detection", "--disable-features=Translate,OptimizationHints,MediaRouter",
];

export function chromiumPath() {
  const found = process.env.CHROMIUM_PATH || findOnPath("chromium") || findOnPath("chromium-browser");
  if (!found) throw new Error("chromium wurde auf PATH nicht gefunden (scripts/setup installiert es).");
  return found;
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export async function waitFor(what, predicate, timeoutMs = 20_000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`Zeitüberschreitung beim Warten auf: ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// systemctl stand-in: records every call; enabling leaves the wants link a
// user manager would make, disabling removes it.
const SYSTEMCTL = `#!/bin/sh
printf '%s\\n' "$*" >> "$KOJENWACHT_E2E_SYSTEMCTL_LOG"
wants="\${XDG_CONFIG_HOME}/systemd/user/timers.target.wants"
for last; do :; done
case " $* " in
  *" enable "*) mkdir -p "$wants"; ln -sf "../$last" "$wants/$last" ;;
  *" disable "*) rm -f "$wants/$last" ;;
esac
exit 0
`;

// Stand-ins for the desktop's mail and file-manager hand-off: they record and
// open nothing (dbus-send fails, as without a file manager on the bus).
const recorder = (code) => `#!/bin/sh
printf '%s %s\\n' "$(basename "$0")" "$*" >> "$KOJENWACHT_E2E_SHELL_LOG"
exit ${code}
`;

// A throwaway CA and a leaf for localhost and 127.0.0.1, for the mail peer's implicit TLS.
function makeCertificates(folder) {
  mkdirSync(folder, { mode: 0o700 });
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  const at = (name) => join(folder, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Kojenwacht E2E-CA");
  openssl("req", ...ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost");
  writeFileSync(at("san.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  openssl("x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-out", at("server.pem"), "-days", "2", "-extfile", at("san.cnf"));
  return { ca: at("ca.pem"), cert: at("server.pem"), key: at("server.key") };
}

// Whatever ends this process (a failure, the time limit's SIGTERM, Ctrl-C) ends the programs it started.
const started = new Set();
process.on("exit", () => { for (const child of started) if (child.exitCode === null) child.kill("SIGTERM"); });
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));

// `delays` holds gateway paths and how long the simulator holds each answer (ms),
// so that a check runs long enough to be watched, reloaded and cut off.
export async function startSandbox({ scenario = join(REPO, "sim/scenarios/demo.json"), credentialTarget = "MeineFaehre-Privat", delays = null } = {}) {
  const root = mkdtempSync(join(tmpdir(), "kojenwacht-e2e-"));
  if (delays) {
    const doc = JSON.parse(readFileSync(scenario, "utf8"));
    doc.controls = { ...(doc.controls ?? {}), delays_ms: { ...(doc.controls?.delays_ms ?? {}), ...delays } };
    scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify(doc));
  }
  const dirs = { home: join(root, "home"), app: join(root, "app"), bin: join(root, "bin"), local: join(root, "local") };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const config = join(dirs.home, ".config");
  const runtime = join(root, "run");
  mkdirSync(config, { recursive: true });
  mkdirSync(runtime, { mode: 0o700 });

  // The scenario's own account, offered as an existing credential the user can take over.
  const account = JSON.parse(readFileSync(scenario, "utf8")).accounts[0];
  const store = join(root, "credentials.json");
  writeFileSync(store, JSON.stringify({ credentials: [{ target: credentialTarget, username: account.name, password: account.password }] }, null, 2) + "\n", { mode: 0o600 });
  chmodSync(store, 0o600);

  const systemctlLog = join(root, "systemctl.log");
  writeFileSync(join(dirs.bin, "systemctl"), SYSTEMCTL, { mode: 0o755 });
  writeFileSync(systemctlLog, "");
  const shellLog = join(root, "shell.log");
  writeFileSync(join(dirs.bin, "xdg-open"), recorder(0), { mode: 0o755 });
  writeFileSync(join(dirs.bin, "dbus-send"), recorder(1), { mode: 0o755 });
  writeFileSync(shellLog, "");

  const tls = makeCertificates(join(root, "tls"));

  const children = [];
  const running = (c) => c.exitCode === null && c.signalCode === null;
  const stop = () => {
    for (const child of [...children].reverse()) if (running(child)) child.kill("SIGTERM");
  };
  const cleanup = async () => {
    const ended = children.filter(running).map((c) => new Promise((r) => c.once("exit", r)));
    stop();
    await Promise.all(ended);
    if (!process.env.KOJENWACHT_E2E_KEEP) rmSync(root, { recursive: true, force: true });
  };

  const stopChild = async (child) => {
    if (child && running(child)) {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
  };

  let sim = null;
  const startGateway = async (port = 0) => {
    sim = spawn(program("gateway_simulator"), ["--port", String(port), "--scenario", scenario], { stdio: ["ignore", "pipe", "inherit"] });
    children.push(sim);
    started.add(sim);
    const child = sim;
    let simOut = "";
    child.stdout.on("data", (chunk) => { simOut += chunk; });
    return waitFor("den Gateway-Simulator",
      () => /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(simOut)?.[1] ?? (child.exitCode !== null ? Promise.reject(new Error("Der Gateway-Simulator ist beendet.")) : ""));
  };

  try {
    const gateway = await startGateway();

    const port = await freePort();
    const env = {
      PATH: `${dirs.bin}${delimiter}${process.env.PATH}`,
      HOME: dirs.home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: join(dirs.home, ".local", "share"),
      XDG_RUNTIME_DIR: runtime,
      LOCALAPPDATA: dirs.local,
      TZ: process.env.TZ ?? "Europe/Berlin",
      LANG: "C.UTF-8",
      KOJENWACHT_ROOT: dirs.app,
      KOJENWACHT_CREDENTIAL_STORE: `file:${store}`,
      KOJENWACHT_GATEWAY_URL: gateway,
      KOJENWACHT_PORTAL_ORIGIN: gateway.replace("127.0.0.1", "localhost"),
      KOJENWACHT_WEBAPP_STATIC: process.env.KOJENWACHT_WEBAPP_STATIC ?? join(WEBAPP_DIR, "dist-static"),
      KOJENWACHT_INSTANCE_NAME: `kojenwacht-e2e-${process.pid}-${port}`,
      KOJENWACHT_CA_FILE: tls.ca,
      KOJENWACHT_E2E_SYSTEMCTL_LOG: systemctlLog,
      KOJENWACHT_E2E_SHELL_LOG: shellLog,
    };
    const base = `http://127.0.0.1:${port}`;
    let web = null;
    const startWeb = async () => {
      web = spawn(program("Kojenwacht-WebApp"), ["--port", String(port), "--no-browser"], { env, stdio: ["ignore", "ignore", "inherit"] });
      children.push(web);
      started.add(web);
      const child = web;
      await waitFor("Kojenwacht-WebApp", async () => {
        if (child.exitCode !== null) throw new Error(`Kojenwacht-WebApp ist mit Status ${child.exitCode} beendet.`);
        try {
          return (await fetch(`${base}/api/health`)).ok;
        } catch {
          return false;
        }
      });
    };
    await startWeb();
    const gatewayPort = Number(new URL(gateway).port);

    // The SMTP test peer (implicit TLS, mandatory login); it ends when its standard input closes.
    const startMailPeer = async (user, password) => {
      const folder = mkdtempSync(join(root, "mails-"));
      const peer = spawn("/usr/bin/python3", [join(REPO, "sim", "smtp_server.py"), "--cert", tls.cert, "--key", tls.key, "--mail-folder", folder],
        // Its stderr carries only the library's warnings about AUTH without STARTTLS, which is the point here.
        { env: { ...process.env, SMTP_PEER_USER: user, SMTP_PEER_PASSWORD: password }, stdio: ["pipe", "pipe", "ignore"] });
      children.push(peer);
      started.add(peer);
      let out = "";
      peer.stdout.on("data", (chunk) => { out += chunk; });
      const port = Number(await waitFor("den SMTP-Testpartner",
        () => /READY (\d+)/.exec(out)?.[1] ?? (peer.exitCode !== null ? Promise.reject(new Error("Der SMTP-Testpartner ist beendet.")) : "")));
      const mails = () => readdirSync(folder).filter((n) => /^\d+\.json$/.test(n)).sort((a, b) => parseInt(a) - parseInt(b))
        .map((n) => JSON.parse(readFileSync(join(folder, n), "utf8")));
      const stop = async () => {
        if (running(peer)) {
          const ended = new Promise((r) => peer.once("exit", r));
          peer.stdin.end();
          await ended;
        }
      };
      return { port, mails, stop };
    };
    // A receiver for the push and the webhook, on loopback only: it records each POST
    // (path, Authorization header, JSON body) and answers with `peer.status`.
    const startChannelPeer = async () => {
      const posts = [];
      const peer = { status: 200, posts, port: 0, stop: null };
      const server = createHttpServer((req, res) => {
        let body = "";
        req.setEncoding("utf8");
        req.on("data", (chunk) => { body += chunk; });
        req.on("end", () => {
          let json = null;
          try { json = JSON.parse(body); } catch { json = null; }
          posts.push({ method: req.method, path: req.url, auth: req.headers.authorization ?? "", type: req.headers["content-type"] ?? "", json });
          res.writeHead(peer.status, { "Content-Type": "application/json" });
          res.end(peer.status === 200 ? '{"id":"e2e"}' : '{"error":"refused"}');
        });
      });
      await new Promise((r, reject) => { server.once("error", reject); server.listen(0, "127.0.0.1", r); });
      peer.port = server.address().port;
      peer.stop = () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); });
      return peer;
    };
    return {
      base, root, appRoot: dirs.app, gateway, cleanup, password: account.password, account: account.name, credentialStore: store,
      startMailPeer, startChannelPeer,
      // The booking server goes away (mid-job, say) and comes back on its old port.
      stopGateway: () => stopChild(sim),
      startGateway: () => startGateway(gatewayPort),
      // A new start of the web app on the same port and data: a new token, no jobs.
      restartWeb: async () => { await stopChild(web); await startWeb(); },
      shellCalls: () => readFileSync(shellLog, "utf8").split("\n").filter(Boolean),
      systemctlCalls: () => readFileSync(systemctlLog, "utf8").split("\n").filter(Boolean),
      sql: (statement) => execFileSync("sqlite3", [join(dirs.app, "data", "reservierer.sqlite3"), statement], { encoding: "utf8" }),
    };
  } catch (e) {
    await cleanup();
    throw e;
  }
}
