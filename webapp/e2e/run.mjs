// End-to-end run in headless Chromium against the real Kojenwacht-WebApp and
// the simulated booking gateway. Screenshots go to build/webapp-screenshots/.
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { REPO, CHROMIUM_ARGS, chromiumPath, startSandbox, waitFor } from "./harness.mjs";

const SHOTS = process.env.KOJENWACHT_SCREENSHOTS ?? join(REPO, "build", "webapp-screenshots");
const STEP_TIMEOUT = 20_000;
const SIZES = [
  { name: "wide", width: 1280, height: 800 },
  { name: "narrow", width: 375, height: 812 },
];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function shoot(page, name) {
  const viewport = page.viewportSize();
  for (const size of SIZES) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(viewport);
}

// Accessibility rules (contrast AA, names, labels) checked by axe-core in the page.
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
async function accessible(page, where) {
  for (const size of SIZES) {
    await page.setViewportSize({ width: size.width, height: size.height });
    if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.evaluate(AXE);
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21aa"] } });
      return result.violations.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
    });
    check(violations.length === 0, `${where} (${size.width} px) verletzt: ${violations.join("; ")}`);
  }
  // From 360 px on the page itself never scrolls sideways; wide tables scroll in their own region.
  await page.setViewportSize({ width: 360, height: 740 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  check(overflow <= 0, `${where}: bei 360 px ${overflow} px zu breit`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

const statusbar = (page) => page.locator("#statusbar");
async function statusContains(page, text) {
  await statusbar(page).filter({ hasText: text }).waitFor({ timeout: STEP_TIMEOUT });
}
const row = (page, time) => page.locator(`#sailings tbody tr[data-time="${time}"]`);

const STEPS = [
  ["Erststart: vorhandene Kontodaten übernehmen", async ({ page, sandbox }) => {
    await page.goto(`${sandbox.base}/`);
    await page.getByRole("heading", { name: "Erster Start – persönliche Kontodaten" }).waitFor();
    await shoot(page, "01-erster-start");
    await accessible(page, "Erster Start");
    await page.getByRole("button", { name: /aus Windows übernehmen$/ }).click();
    await statusContains(page, "wurden übernommen");
    await page.getByRole("heading", { name: "Erster Start – persönliche Kontodaten" }).waitFor({ state: "detached" });
  }],
  ["Online-Buchungen lesen", async ({ page }) => {
    await page.getByRole("button", { name: "Online-Buchungen lesen" }).click();
    await statusContains(page, "Lesen abgeschlossen:");
    await page.locator("#booking-count").filter({ hasText: "1 von 3 Buchungen" }).waitFor();
  }],
  ["Fahrplan öffnen", async ({ page }) => {
    await page.getByRole("button", { name: "Ausgewählte Fahrt aktualisieren" }).click();
    await statusContains(page, "Abfahrten");
    await row(page, "14:30").waitFor();
    // Another journey stays selected across a visit to another page.
    await page.getByRole("button", { name: "Weiter ›" }).click();
    await page.locator("#booking-count").filter({ hasText: "2 von 3 Buchungen" }).waitFor();
    await page.getByRole("link", { name: "Hilfe" }).click();
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.locator("#booking-count").filter({ hasText: "2 von 3 Buchungen" }).waitFor();
    await page.getByRole("button", { name: "‹ Zurück" }).click();
    await page.locator("#booking-count").filter({ hasText: "1 von 3 Buchungen" }).waitFor();
    await row(page, "14:30").waitFor();
    await shoot(page, "02-gebuchte-fahrten");
    await accessible(page, "Gebuchte Fahrten");
  }],
  ["Ausgebuchte Fahrt wünschen und wieder entwünschen", async ({ page }) => {
    const full = row(page, "14:30");
    const box = full.getByRole("checkbox");
    const wish = page.locator("#wish-button");
    check(await wish.isDisabled(), "Ohne Auswahl muss der Wunschknopf gesperrt sein.");
    await box.check();
    check((await wish.textContent()) === "Markierte als Kojenwacht", "falscher Text des Wunschknopfs");
    await wish.click();
    await statusContains(page, "1 Kojenwacht(en) markiert");
    await page.locator('#sailings tbody tr[data-time="14:30"][data-wished="1"]').waitFor();
    check((await full.textContent()).includes("KOJENWACHT"), "Die Wunschmarke fehlt.");
    await shoot(page, "03-kojenwacht");
    await accessible(page, "Kojenwacht-Markierung");
    await box.check();
    await page.locator("#wish-button", { hasText: "Markierte Kojenwacht entfernen" }).waitFor();
    await wish.click();
    await statusContains(page, "1 entwünscht");
    await page.locator('#sailings tbody tr[data-time="14:30"][data-wished="0"]').waitFor();
    // A free sailing offers no selection at all.
    check(await row(page, "12:30").getByRole("checkbox").count() === 0, "Eine freie Abfahrt darf nicht wählbar sein.");
    // Wished once more, for the deletion on the tasks page.
    await box.check();
    await wish.click();
    await page.locator('#sailings tbody tr[data-time="14:30"][data-wished="1"]').waitFor();
  }],
  ["Fahrpläne prüfen bis 100 %", async ({ page }) => {
    await page.getByRole("button", { name: "Fahrpläne prüfen" }).click();
    await page.locator("#check-detail").filter({ hasText: /^100,0 % – ETA: 0:00:00 – Ende: \d\d\.\d\d\.\d{4} \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
    await statusContains(page, "Verbindungstage online geprüft");
    check(await page.locator("#check-progress").getAttribute("value") === "100", "Der Fortschrittsbalken steht nicht bei 100.");
  }],
  ["Prüfaufgabe anlegen", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Aufgaben" }).click();
    await page.getByRole("radio", { name: "10 Minuten" }).check();
    await page.getByRole("button", { name: "Aufgabe anlegen / überschreiben" }).click();
    await statusContains(page, "Windows-Prüfaufgabe wurde angelegt");
    await page.locator("#task-table tbody tr", { hasText: "Pruefung" }).filter({ hasText: "Aktiv" }).waitFor();
    const calls = sandbox.systemctlCalls();
    check(calls.some((c) => /^--user enable --now .*Pruefung\.timer$/.test(c)), `systemctl enable fehlt: ${calls.join(" | ")}`);
    await shoot(page, "04-aufgaben");
    const watch = page.locator("#watch-table tbody tr", { hasText: "14:30" });
    await watch.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Vormerkung löschen" }).click();
    await statusContains(page, "1 Vormerkung(en) gelöscht/deaktiviert.");
    await watch.waitFor({ state: "detached" });
  }],
  ["Einstellungen speichern und Prüffehler zeigen", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Einstellungen" }).click();
    const days = page.getByLabel("Vergangene Fahrten anzeigen (Tage):");
    await days.fill("5000");
    await page.locator("#settings-error", { hasText: "Die Zahl der sichtbaren vergangenen Tage muss zwischen 0 und 3650 liegen." }).waitFor();
    await statusContains(page, "Fehler: Die Zahl der sichtbaren vergangenen Tage");
    await shoot(page, "05-einstellungen-fehler");
    await accessible(page, "Einstellungen mit Fehler");
    await days.fill("7");
    await statusContains(page, "Einstellungen wurden automatisch gespeichert.");
    check((await page.locator("#settings-error").textContent()) === "", "Der Fehler bleibt nach dem Speichern stehen.");
    const password = page.getByLabel("Kennwort:", { exact: true });
    check(await password.inputValue() === "", "Das Kennwort darf ohne Anzeigen nicht im Feld stehen.");
    await page.getByLabel("Kennwort anzeigen").check();
    await waitFor("das angezeigte Kennwort", async () => (await password.getAttribute("type")) === "text" && (await password.inputValue()) === sandbox.password);
    await page.getByLabel("Kennwort anzeigen").uncheck();
    check(await password.getAttribute("type") === "password" && await password.inputValue() === "", "Das Kennwort bleibt nach dem Verbergen sichtbar.");
    await page.getByRole("button", { name: "Persönliches Konto nur testen" }).click();
    await statusContains(page, "Anmeldung und Leserecht funktionieren.");
  }],
  ["Angehaltene Online-Abfragen anzeigen", async ({ page, sandbox }) => {
    // The stored, verified policy is what the server answers from between its daily queries.
    const until = new Date(Date.now() + 2 * 3600_000).toISOString().replace(/\.\d+Z$/, "+00:00");
    sandbox.sql(`INSERT OR REPLACE INTO schema_meta(key, value) VALUES
      ('remote_service_state', 'paused'), ('remote_service_message', 'Wartung am Buchungsportal'),
      ('remote_service_valid_until', '${until}'), ('remote_service_checked_at', '${new Date().toISOString().replace(/\.\d+Z$/, "+00:00")}');`);
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.reload();
    await page.locator('.policy[data-kind="paused"]', { hasText: "Online-Abfragen sind vorübergehend angehalten. Wartung am Buchungsportal. Ende spätestens: " }).waitFor();
    // Read within the last 10 minutes: the stored timetable with the cache message.
    await page.getByRole("button", { name: "Ausgewählte Fahrt aktualisieren" }).click();
    await statusContains(page, "Abfahrten sofort aus dem Cache angezeigt. Der nächste Online-Abruf ist nach 10 Minuten möglich.");
    // Older than that: the refresh is refused by the pause, the stored timetable stays.
    sandbox.sql("UPDATE timetable_coverage SET fetched_at = '2000-01-01T00:00:00+00:00';");
    await page.getByRole("button", { name: "Ausgewählte Fahrt aktualisieren" }).click();
    await page.locator("#pause-note", { hasText: "vorübergehend angehalten: Wartung am Buchungsportal." }).waitFor();
    await row(page, "14:30").waitFor();
    await shoot(page, "06-pause");
    await accessible(page, "Pause");
  }],
  ["Expertenmodus", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Einstellungen" }).click();
    await page.getByLabel("Experte – zusätzliche technische Meldungen und Hilfe anzeigen").check();
    await statusContains(page, "Einstellungen wurden automatisch gespeichert.");
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.getByRole("columnheader", { name: "Fahrtnummer" }).waitFor();
    await page.getByRole("columnheader", { name: "Quelle / Änderung" }).waitFor();
    await page.getByRole("link", { name: "Aufgaben" }).click();
    await page.getByRole("heading", { name: "Ausführungsprotokoll" }).waitFor();
    await page.getByRole("columnheader", { name: "Exakt ausgeführter Befehl" }).waitFor();
    await shoot(page, "08-experte-aufgaben");
    await accessible(page, "Aufgaben im Expertenmodus");
    await page.getByRole("button", { name: "Markierte Aufgabe löschen" }).click();
    await page.locator("#task-table tbody", { hasText: "Keine Kojenwacht-Prüfaufgabe vorhanden." }).waitFor();
    check(sandbox.systemctlCalls().some((c) => /^--user disable --now .*Pruefung\.timer$/.test(c)), "systemctl disable fehlt");
  }],
  ["Hilfe und Fehlerbereich", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Hilfe" }).click();
    await page.getByRole("heading", { name: "Kojenwacht – Hilfe" }).waitFor();
    await page.locator("#expert-help").waitFor();
    await page.getByRole("button", { name: "Fehlerbericht per E-Mail senden" }).click();
    await statusContains(page, "E-Mail und Bericht wurden vorbereitet: ");
    await waitFor("den vorbereiteten Mail-Link", () => sandbox.shellCalls().some((c) => c.startsWith("xdg-open mailto:")));
    await shoot(page, "07-hilfe");
    await accessible(page, "Hilfe");
  }],
  ["Tastaturbedienung", async ({ page, sandbox }) => {
    await page.goto(`${sandbox.base}/aufgaben`);
    await page.getByRole("heading", { name: "Aufgaben" }).waitFor();
    await page.keyboard.press("Tab");
    check(await page.evaluate(() => document.activeElement?.textContent) === "Zum Inhalt springen", "Der erste Tab-Halt ist nicht der Sprunglink.");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    check(outline === "solid", `Der Fokus ist nicht sichtbar (outline ${outline}).`);
    await page.keyboard.press("Enter");
    await page.locator("#booking-count").waitFor();
    check(new URL(page.url()).pathname === "/buchungen", `Enter auf „Gebuchte Fahrten“ führt nach ${page.url()}`);
  }],
  ["Service-Worker hält die API aus seinem Speicher", async ({ browser, sandbox }) => {
    const context = await browser.newContext({ serviceWorkers: "allow" });
    try {
      const page = await context.newPage();
      await page.goto(`${sandbox.base}/hilfe`);
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.reload();
      await page.getByRole("heading", { name: "Kojenwacht – Hilfe" }).waitFor();
      await page.evaluate(() => fetch("/api/state").then((r) => r.text()));
      const cached = await page.evaluate(async () => {
        const urls = [];
        for (const name of await caches.keys()) {
          for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
        }
        return urls;
      });
      check(cached.includes("/") && cached.some((u) => u.startsWith("/assets/index-")), `App-Hülle nicht gespeichert: ${cached}`);
      check(!cached.some((u) => u.startsWith("/api")), `API-Antworten im Speicher: ${cached}`);
    } finally {
      await context.close();
    }
  }],
];

async function main() {
  mkdirSync(SHOTS, { recursive: true });
  const only = process.env.KOJENWACHT_E2E_STEPS?.split(",").map(Number);
  const sandbox = await startSandbox();
  let browser = null;
  let failed = 0;
  try {
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "de-DE", serviceWorkers: "block" });
    context.setDefaultTimeout(STEP_TIMEOUT);
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    // Refused API requests (400, 403) are expected answers; the browser still logs them.
    page.on("console", (m) => {
      if (m.type() === "error" && !/status of 40[03] /.test(m.text())) pageErrors.push(m.text());
    });
    page.on("dialog", (d) => d.accept());
    // Nothing may leave the loopback interface.
    await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]).*/, (r) => { pageErrors.push(`Anfrage nach außen: ${r.request().url()}`); r.abort(); });
    for (const [i, [name, step]] of STEPS.entries()) {
      if (only && !only.includes(i + 1)) continue;
      const started = Date.now();
      try {
        await step({ page, sandbox, browser });
        console.log(`ok ${i + 1} – ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`nicht ok ${i + 1} – ${name}: ${e.message.split("\n")[0]}`);
        console.log(`  Statuszeile: ${await statusbar(page).textContent().catch(() => "?")}`);
        await page.screenshot({ path: join(SHOTS, `fehler-${i + 1}.png`), fullPage: true }).catch(() => undefined);
        break;
      }
    }
    if (pageErrors.length) {
      failed++;
      console.log(`nicht ok – Fehler in der Seite:\n  ${pageErrors.join("\n  ")}`);
    }
  } finally {
    await browser?.close();
    await sandbox.cleanup();
  }
  process.exit(failed ? 1 : 0);
}

await main();
