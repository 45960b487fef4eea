// Measures what the front-end costs: the gzip size of the production script
// and the time from navigation to the rendered bookings page with 200 stored
// bookings, in headless Chromium against the real server. Prints figures only.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { chromium } from "playwright-core";
import { REPO, WEBAPP_DIR, CHROMIUM_ARGS, chromiumPath, startSandbox } from "./harness.mjs";

const BOOKINGS = 200;
const RUNS = 7;
const ROUTES = [["DEDAG", "DEWYK"], ["DEWYK", "DEDAG"], ["DEDAG", "DEIAM"], ["DEIAM", "DEDAG"]];

function bundleSizes() {
  const assets = join(WEBAPP_DIR, "dist-static", "assets");
  const out = {};
  for (const name of readdirSync(assets)) {
    const bytes = readFileSync(join(assets, name));
    const kind = name.endsWith(".js") ? "js" : name.endsWith(".css") ? "css" : "other";
    out[kind] = (out[kind] ?? 0) + gzipSync(bytes, { level: 9 }).length;
  }
  return out;
}

// The demo scenario with one account that holds 200 single journeys.
function scenarioWith200(path) {
  const scenario = JSON.parse(readFileSync(join(REPO, "sim/scenarios/demo.json"), "utf8"));
  const account = scenario.accounts[0];
  account.bookings = Array.from({ length: BOOKINGS / 2 }, (_, i) => ({
    booking_number: `MF-2025-${String(100000 + i)}`,
    booking_date: "@today-1",
    status: "confirmed",
    trips: Object.fromEntries([0, 1].map((t) => {
      const [from, to] = ROUTES[(2 * i + t) % ROUTES.length];
      return [String(t), { date: `@today+${1 + ((2 * i + t) % 120)}`, departure_time: t ? "14:30" : "10:30",
        departure_harbor: from, arrival_harbor: to, voyage_number: String(1100 + t) }];
    })),
  }));
  writeFileSync(path, JSON.stringify(scenario));
}

async function main() {
  const sizes = bundleSizes();
  const scenario = join(REPO, "build", "webapp-measure-scenario.json");
  scenarioWith200(scenario);
  const sandbox = await startSandbox({ scenario, credentialTarget: "Kojenwacht-Persoenliches-Konto" });
  let browser = null;
  try {
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
    const state = await (await fetch(`${sandbox.base}/api/state`)).json();
    const read = await fetch(`${sandbox.base}/api/bookings/read-online`, {
      method: "POST", headers: { "Content-Type": "application/json", "X-Faehre-Token": state.csrf_token }, body: "{}",
    });
    const stored = (await read.json()).bookings?.length ?? 0;
    if (stored !== BOOKINGS) throw new Error(`${stored} statt ${BOOKINGS} Buchungen gespeichert`);

    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: "block" });
    const page = await context.newPage();
    const times = [], stateTimes = [], afterState = [];
    for (let i = 0; i < RUNS; i++) {
      await page.goto(`${sandbox.base}/buchungen`, { waitUntil: "commit" });
      // performance.now() counts from the start of this navigation.
      const handle = await page.waitForFunction(
        (text) => document.querySelector("#booking-count")?.textContent === text && performance.now(),
        `1 von ${BOOKINGS} Buchungen`, { polling: "raf" });
      const rendered = await handle.jsonValue();
      const state = await page.evaluate(() => {
        const entry = performance.getEntriesByType("resource").find((e) => e.name.endsWith("/api/state"));
        return entry ? { start: entry.startTime, end: entry.responseEnd } : null;
      });
      times.push(rendered);
      if (state) { stateTimes.push(state.end - state.start); afterState.push(rendered - state.end); }
    }
    // Floor of the same run: navigating to one static file of the same server.
    const floor = [];
    for (let i = 0; i < RUNS; i++) {
      await page.goto(`${sandbox.base}/kojenwacht-512.png`, { waitUntil: "commit" });
      const handle = await page.waitForFunction(() => document.readyState === "complete" && performance.now(), null, { polling: "raf" });
      floor.push(await handle.jsonValue());
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)] ?? NaN;
    times.sort((a, b) => a - b);
    console.log(`Skript (gzip): ${(sizes.js / 1024).toFixed(1)} KB, Stil (gzip): ${((sizes.css ?? 0) / 1024).toFixed(1)} KB`);
    console.log(`Navigation bis Buchungsseite mit ${BOOKINGS} Buchungen: Median ${median(times).toFixed(0)} ms ` +
      `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)}, ${RUNS} Läufe; erster Lauf ohne Cache)`);
    console.log(`  davon GET /api/state (Server): Median ${median(stateTimes).toFixed(0)} ms; ` +
      `Darstellung nach Eingang des Zustands: Median ${median(afterState).toFixed(0)} ms`);
    console.log(`  Boden (eine statische Datei): Median ${median(floor).toFixed(0)} ms; ` +
      `Verhältnis Buchungsseite/Boden ${(median(times) / median(floor)).toFixed(1)}`);
  } finally {
    await browser?.close();
    await sandbox.cleanup();
  }
}

await main();
