// End-to-end run in headless Chromium against the real Kojenwacht-WebApp and
// the simulated booking gateway. Screenshots go to build/webapp-screenshots/.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { REPO, CHROMIUM_ARGS, chromiumPath, startSandbox, waitFor } from "./harness.mjs";

const SHOTS = process.env.KOJENWACHT_SCREENSHOTS ?? join(REPO, "build", "webapp-screenshots");
const STEP_TIMEOUT = 20_000;
// Long enough for a check of three route days to be reloaded, joined and cut off while it runs.
const TIMETABLE_DELAY_MS = 1_200;
const SIZES = [
  { name: "wide", width: 1280, height: 800 },
  { name: "narrow", width: 375, height: 812 },
];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// `target`, when given, is brought into sight at each size first.
async function shoot(page, name, target = null) {
  const viewport = page.viewportSize();
  for (const size of SIZES) {
    await page.setViewportSize({ width: size.width, height: size.height });
    if (target) await target.evaluate((el) => el.scrollIntoView({ block: "center" }));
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

const activeWishes = (sandbox, time) =>
  Number(sandbox.sql(`SELECT COUNT(*) FROM availability_watches WHERE active = 1 AND departure_time IN ('${time}', '${time.padStart(5, "0")}');`).trim());
const wished = (page, time, flag) => page.locator(`#sailings tbody tr[data-time="${time}"][data-wished="${flag}"]`).waitFor();
const progress = (page, status) => page.locator(`.progress[data-status="${status}"]`);
// Every route day is read again by the next check, slowed down by the simulator's delay.
const staleTimetables = (sandbox) => sandbox.sql("UPDATE timetable_coverage SET fetched_at = '2000-01-01T00:00:00+00:00';");
const checkAnswer = (page) => page.waitForResponse((r) => new URL(r.url()).pathname === "/api/bookings/check");

async function secondTab(context, sandbox, path, pageErrors) {
  const other = await context.newPage();
  other.on("pageerror", (e) => pageErrors.push(`zweiter Tab: ${e.message}`));
  other.on("dialog", (d) => d.accept());
  await other.goto(`${sandbox.base}${path}`);
  return other;
}

const STEPS = [
  ["Erststart ohne Buchungen: vorhandene Kontodaten übernehmen", async ({ page, sandbox }) => {
    await page.goto(`${sandbox.base}/`);
    await page.getByRole("heading", { name: "Erster Start – persönliche Kontodaten" }).waitFor();
    // Nothing to show yet: no empty journey block, no checks to start, a pointer to reading online.
    await page.getByRole("heading", { name: "Noch keine gebuchten Fahrten" }).waitFor();
    check(await page.locator("#sailings, .journey").count() === 0, "Ohne Buchungen darf kein leerer Fahrtblock erscheinen.");
    check(await page.locator("#check-all").isDisabled(), "„Fahrpläne prüfen“ muss ohne Buchungen gesperrt sein.");
    check(await page.locator("#refresh-selected").isDisabled(), "„Ausgewählte Fahrt aktualisieren“ muss ohne Buchungen gesperrt sein.");
    await page.getByRole("button", { name: "Jetzt Online-Buchungen lesen" }).waitFor();
    await shoot(page, "01-erster-start");
    await accessible(page, "Erster Start");
    await page.getByRole("button", { name: /^Kontodaten von .+ übernehmen$/ }).click();
    await statusContains(page, "wurden aus dem Kennwortspeicher (Schlüsselbund) übernommen");
    await page.getByRole("heading", { name: "Erster Start – persönliche Kontodaten" }).waitFor({ state: "detached" });
  }],
  ["Online-Buchungen lesen zeigt den Fahrplan der gewählten Fahrt", async ({ page }) => {
    await page.getByRole("button", { name: "Online-Buchungen lesen", exact: true }).click();
    await statusContains(page, "Lesen abgeschlossen:");
    await page.locator("#booking-count").filter({ hasText: "1 von 3 Buchungen" }).waitFor();
    // The timetable is there without another click on the card.
    await row(page, "14:30").waitFor();
    check(await page.locator("#sailings .empty").count() === 0, "Nach dem Lesen steht noch „kein Fahrplan gespeichert“.");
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
  ["Ausgebuchte Fahrt wünschen, entwünschen und mit Doppelklick wieder wünschen", async ({ page, sandbox }) => {
    const full = row(page, "14:30");
    const box = full.getByRole("checkbox");
    const wish = page.locator("#wish-button");
    check(await wish.isDisabled(), "Ohne Auswahl muss der Wunschknopf gesperrt sein.");
    await box.check();
    check((await wish.textContent()) === "Markierte als Kojenwacht", "falscher Text des Wunschknopfs");
    await wish.click();
    await statusContains(page, "1 Kojenwacht markiert, 0 entwünscht, 0 nicht markierbar.");
    await wished(page, "14:30", 1);
    check((await full.textContent()).includes("KOJENWACHT"), "Die Wunschmarke fehlt.");
    check((await full.textContent()).includes("ausgebucht"), "Eine volle Abfahrt heißt „ausgebucht“.");
    await shoot(page, "03-kojenwacht");
    await accessible(page, "Kojenwacht-Markierung");
    await page.locator("#wish-button", { hasText: "Markierte Kojenwacht entfernen" }).waitFor();
    await wish.click();
    await statusContains(page, "0 Kojenwachten markiert, 1 entwünscht");
    await wished(page, "14:30", 0);
    // A free sailing offers no selection at all.
    check(await row(page, "12:30").getByRole("checkbox").count() === 0, "Eine freie Abfahrt darf nicht wählbar sein.");
    // Two clicks in a row send one wish: the button is locked while it runs, and the request says what is meant.
    const sent = [];
    const onRequest = (r) => { if (r.method() === "POST" && new URL(r.url()).pathname === "/api/watches") sent.push(r.postDataJSON()); };
    page.on("request", onRequest);
    await page.locator("#wish-button", { hasText: "Markierte als Kojenwacht" }).waitFor();
    await wish.dblclick();
    await wished(page, "14:30", 1);
    // The earlier wish comes back as re-activated and is counted as marked.
    await statusContains(page, "1 Kojenwacht markiert");
    page.off("request", onRequest);
    check(sent.length === 1 && sent[0].intent === "wish", `Doppelklick schickte ${JSON.stringify(sent)}`);
    check(activeWishes(sandbox, "14:30") === 1, "Die Kojenwacht ist nach dem Doppelklick nicht genau einmal aktiv.");
  }],
  ["Zwei Tabs: ein veralteter Tab kehrt den Wunsch nicht um", async ({ page, sandbox, context, pageErrors }) => {
    const other = await secondTab(context, sandbox, "/buchungen", pageErrors);
    try {
      await wished(other, "14:30", 1);
      // The first tab removes the wish; the second still shows it and offers to remove it.
      await page.locator("#wish-button", { hasText: "Markierte Kojenwacht entfernen" }).click();
      await wished(page, "14:30", 0);
      await row(other, "14:30").getByRole("checkbox").check();
      await other.locator("#wish-button", { hasText: "Markierte Kojenwacht entfernen" }).click();
      await wished(other, "14:30", 0);
      check(activeWishes(sandbox, "14:30") === 0, "Der veraltete Tab hat die Kojenwacht wieder eingeschaltet.");
      check(!(await statusbar(other).textContent()).includes("1 Kojenwacht markiert"), "Der zweite Tab meldet eine Markierung.");
      // Wished once more, for the deletion on the tasks page.
      await page.locator("#wish-button", { hasText: "Markierte als Kojenwacht" }).click();
      await wished(page, "14:30", 1);
    } catch (e) {
      await other.screenshot({ path: join(SHOTS, "fehler-zweiter-tab.png"), fullPage: true }).catch(() => undefined);
      throw e;
    } finally {
      await other.close();
    }
  }],
  ["Kojenwacht-Leiste an der Zeile, per Tastatur, bei 375 px", async ({ page }) => {
    await page.setViewportSize({ width: 375, height: 812 });
    try {
      const box = row(page, "14:30").getByRole("checkbox");
      await box.uncheck();
      await box.focus();
      await page.keyboard.press("Space");
      check(await box.isChecked(), "Die Leertaste kreuzt die Abfahrt nicht an.");
      // The row at the top of the screen: its action is still in sight, above the status line.
      await box.evaluate((el) => el.closest("tr").scrollIntoView({ block: "start" }));
      const place = await page.evaluate(() => {
        const bar = document.getElementById("wish-bar").getBoundingClientRect();
        const status = document.getElementById("statusbar").getBoundingClientRect();
        return { top: bar.top, bottom: bar.bottom, statusTop: status.top, height: innerHeight };
      });
      check(place.top >= 0 && place.bottom <= place.statusTop + 1, `Die Kojenwacht-Leiste ist nicht sichtbar: ${JSON.stringify(place)}`);
      await page.screenshot({ path: join(SHOTS, "04-kojenwacht-leiste-375x812.png") });
      let focused = "";
      for (let i = 0; i < 12 && focused !== "wish-button"; i++) {
        await page.keyboard.press("Tab");
        focused = await page.evaluate(() => document.activeElement?.id ?? "");
      }
      check(focused === "wish-button", "Der Wunschknopf ist von der Zeile aus nicht mit Tab erreichbar.");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      check(!(await box.isChecked()), "„Auswahl aufheben“ hebt die Auswahl nicht auf.");
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  }],
  ["Fahrpläne prüfen bis 100 %, danach blendet sich der Fortschritt aus", async ({ page }) => {
    await page.getByRole("button", { name: "Fahrpläne prüfen" }).click();
    await page.locator("#check-detail").filter({ hasText: /^100,0 % – ETA: 0:00:00 – Ende: \d\d\.\d\d\.\d{4} \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
    await statusContains(page, "online geprüft");
    check(await page.locator("#check-progress").getAttribute("value") === "100", "Der Fortschrittsbalken steht nicht bei 100.");
    await page.locator(".progress").waitFor({ state: "detached", timeout: 10_000 });
  }],
  ["Laufende Prüfung: Neu laden, zweiter Tab und zweiter Start", async ({ page, sandbox, context, pageErrors }) => {
    staleTimetables(sandbox);
    const other = await secondTab(context, sandbox, "/buchungen", pageErrors);
    try {
      await other.locator("#check-all").waitFor();
      const first = checkAnswer(page);
      await page.locator("#check-all").click();
      const started = await (await first).json();
      await progress(page, "running").waitFor();
      await shoot(page, "05-pruefung-laeuft");
      // The second tab starts the same check again: it gets and follows the running one.
      const second = checkAnswer(other);
      await other.locator("#check-all").click();
      const again = await (await second).json();
      check(started.job_id && again.job_id === started.job_id, `Zweiter Start lieferte ${again.job_id} statt ${started.job_id}`);
      await progress(other, "running").waitFor();
      await page.reload();
      await progress(page, "running").waitFor();
      await progress(page, "completed").waitFor({ timeout: 30_000 });
      await progress(other, "completed").waitFor({ timeout: 30_000 });
    } finally {
      await other.close();
    }
  }],
  ["Simulator fällt während der Prüfung aus: die Fehler bleiben stehen", async ({ page, sandbox }) => {
    staleTimetables(sandbox);
    await page.locator("#check-all").click();
    await statusContains(page, "1/3: ");
    await sandbox.stopGateway();
    await progress(page, "completed_with_errors").waitFor({ timeout: 40_000 });
    const ended = Date.now();
    await page.locator("#check-title", { hasText: "Prüfung mit Fehlern beendet" }).waitFor();
    await statusContains(page, "Prüfung mit Fehlern beendet:");
    const failures = await page.locator("#check-failures li").allTextContents();
    check(failures.length >= 1 && failures.every((t) => /^\d\d\.\d\d\.\d{4} .+ → .+: \S/.test(t)),
      `Fehlerliste: ${JSON.stringify(failures)}`);
    await shoot(page, "06-pruefung-mit-fehlern");
    await accessible(page, "Prüfung mit Fehlern");
    // A clean result hides itself after five seconds; this one must still be there after that.
    await page.waitForTimeout(Math.max(0, 6_000 - (Date.now() - ended)));
    check(await progress(page, "completed_with_errors").count() === 1, "Die fehlerhafte Prüfung hat sich selbst ausgeblendet.");
    await page.locator(".progress").getByRole("button", { name: "Ausblenden" }).click();
    await page.locator(".progress").waitFor({ state: "detached" });
    // A failed refresh is told in a banner beside its button, and stays there until closed.
    staleTimetables(sandbox);
    await page.getByRole("button", { name: "Ausgewählte Fahrt aktualisieren" }).click();
    const banner = page.locator(".journey .banner[role=alert]");
    await banner.waitFor();
    check((await banner.textContent()).length > 20, "Die Fehlermeldung sagt nichts.");
    await banner.evaluate((el) => el.scrollIntoView({ block: "center" }));
    await page.screenshot({ path: join(SHOTS, "07-fehler-am-knopf-1280x800.png") });
    await statusContains(page, "Fehler: ");
    await banner.getByRole("button", { name: "Fehlermeldung schließen" }).click();
    await banner.waitFor({ state: "detached" });
    // Back on its old port, the booking server answers the next refresh again.
    await sandbox.startGateway();
    await page.getByRole("button", { name: "Ausgewählte Fahrt aktualisieren" }).click();
    await statusContains(page, "Abfahrten für die ausgewählte gebuchte Fahrt angezeigt.");
  }],
  ["Blinde Kojenwacht: Banner mit Abhilfe, Postfach einrichten, Test-E-Mail, dann die ruhige Zeile", async ({ page, sandbox }) => {
    // A wish is active, but there is neither a check task nor a mailbox: the watch is blind and says why.
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    const banner = page.locator('.health-banner[data-verdict="blind"]');
    await banner.waitFor();
    const health = (await (await page.request.get(`${sandbox.base}/api/state`)).json()).watch_health;
    check(health.verdict === "blind" && health.reasons.some((r) => r.code === "no_task") && health.reasons.some((r) => r.code === "no_mail"),
      `Zustand der Kojenwacht: ${JSON.stringify(health)}`);
    check((await banner.locator(".health-sentence").textContent()) === health.sentence, "Das Banner zeigt nicht den Satz des Servers.");
    await banner.getByRole("button", { name: "Prüfaufgabe anlegen" }).waitFor();
    await shoot(page, "07b-kojenwacht-blind");
    await accessible(page, "Blinde Kojenwacht");

    // Its mail remedy leads into the mailbox's first field; the port starts at 465.
    await banner.getByRole("button", { name: "E-Mail einrichten" }).click();
    await waitFor("den Fokus im SMTP-Server", () => page.evaluate(() => document.activeElement?.id === "smtp-server"));
    const port = page.getByLabel("Port:");
    check(await port.inputValue() === "465", `Der Port steht auf ${await port.inputValue()}.`);
    const login = { user: "kojenwacht-postfach", password: "Postfach-Kennwort-E2E-7" };
    const peer = await sandbox.startMailPeer(login.user, login.password);
    const sender = page.getByLabel("Absenderadresse:");
    const secret = page.getByLabel("SMTP-Kennwort:");
    const result = (sent) => page.locator(`#mail-test-result [data-sent="${sent}"]`);
    try {
      await page.getByLabel("SMTP-Server:").fill("localhost");
      await port.fill(String(peer.port));
      await sender.fill("kojenwacht-ohne-at");
      await page.getByLabel("SMTP-Benutzername:").fill(login.user);
      await secret.fill("falsches-Kennwort");
      // The server's refusal names its field, and the field is marked.
      await page.getByRole("button", { name: "E-Mail-Einstellungen speichern" }).click();
      await page.locator('#mail-error[data-field="sender_address"]', { hasText: "Absenderadresse" }).waitFor();
      check(await sender.getAttribute("aria-invalid") === "true", "Die Absenderadresse ist nicht als fehlerhaft markiert.");
      await sender.fill("kojenwacht@localhost");
      await page.getByRole("button", { name: "E-Mail-Einstellungen speichern" }).click();
      await statusContains(page, "Die E-Mail-Einstellungen wurden gespeichert.");
      check(await sender.getAttribute("aria-invalid") === null, "Die Markierung bleibt nach dem Speichern stehen.");
      // A wrong password: the peer refuses the login, and the page says so.
      await page.getByRole("button", { name: "Test-E-Mail senden" }).click();
      await result(0).filter({ hasText: "hat die Anmeldung abgelehnt" }).waitFor();
      await statusContains(page, "Fehler: ");
      await shoot(page, "07c-test-mail-fehler", page.locator("#mail-box > form .button-row"));
      await accessible(page, "Test-E-Mail abgelehnt");
      // The right one, typed and not yet saved: the test saves it first and the mail arrives.
      await secret.fill(login.password);
      await page.getByRole("button", { name: "Test-E-Mail senden" }).click();
      await result(1).filter({ hasText: `„Kojenwacht: Test-E-Mail“ wurde an ${sandbox.account} gesendet` }).waitFor();
      const mails = await waitFor("die Test-E-Mail beim Testpartner", () => { const m = peer.mails(); return m.length ? m : null; });
      check(mails.length === 1 && mails[0].subject === "Kojenwacht: Test-E-Mail" && mails[0].rcpt_tos.join() === sandbox.account
        && mails[0].login === login.user, `Angekommen: ${JSON.stringify(mails.map((m) => [m.subject, m.rcpt_tos, m.login]))}`);
      // The four settings in the mail file, the login only in the credential store.
      const file = readFileSync(join(sandbox.appRoot, "faehre_mail_config.json"), "utf8");
      const config = JSON.parse(file);
      check(config.smtp_server === "localhost" && config.smtp_port === peer.port && config.sender_address === "kojenwacht@localhost"
        && typeof config.smtp_credential_target === "string" && !file.includes(login.password) && !file.includes(login.user),
        `faehre_mail_config.json: ${file}`);
      const stored = JSON.parse(readFileSync(sandbox.credentialStore, "utf8")).credentials
        .find((c) => c.target === config.smtp_credential_target);
      check(stored?.username === login.user && stored?.password === login.password, "Die Postfach-Anmeldung fehlt im Kennwortspeicher.");
      // Read again: the settings are back, the password only as "gespeichert".
      await page.reload();
      await page.getByLabel("SMTP-Server:").waitFor();
      check(await port.inputValue() === String(peer.port) && await sender.inputValue() === "kojenwacht@localhost"
        && await secret.inputValue() === "" && await secret.getAttribute("placeholder") === "gespeichert",
        "Die gespeicherten E-Mail-Einstellungen kommen nicht zurück.");
    } finally {
      await peer.stop();
    }
    // The peer is gone: the same test now names the unreachable server.
    await page.getByRole("button", { name: "Test-E-Mail senden" }).click();
    await result(0).filter({ hasText: "ist nicht erreichbar" }).waitFor();

    // The mailbox is fixed; the tasks page's banner still lacks the task, and its button installs it.
    await page.getByRole("link", { name: "Aufgaben" }).click();
    const remaining = page.locator(".health-banner");
    await remaining.waitFor();
    check(await remaining.getByRole("button", { name: "E-Mail einrichten" }).count() === 0, "Das eingerichtete Postfach wird noch bemängelt.");
    await remaining.getByRole("button", { name: "Prüfaufgabe anlegen" }).click();
    await page.locator('.health-line[data-verdict="sieht"]').waitFor();
    check(await page.locator(".health-banner").count() === 0, "Nach der Abhilfe steht noch ein Banner.");
    await page.locator("#task-table tbody tr", { hasText: "Pruefung" }).waitFor();
    check(sandbox.systemctlCalls().some((c) => /^--user enable --now .*Pruefung\.timer$/.test(c)), "Das Banner hat keine Aufgabe angelegt.");
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.locator('.health-line[data-verdict="sieht"]').waitFor();
    await shoot(page, "07d-kojenwacht-sieht");

    // The booking password is gone from the store: blind again, and the remedy leads to the password field.
    const target = (await (await page.request.get(`${sandbox.base}/api/state`)).json()).settings.credential_target;
    const doc = JSON.parse(readFileSync(sandbox.credentialStore, "utf8"));
    for (const c of doc.credentials) if (c.target === target) c.password = "";
    writeFileSync(sandbox.credentialStore, JSON.stringify(doc), { mode: 0o600 });
    await page.reload();
    await page.locator('.health-banner[data-verdict="blind"]').getByRole("button", { name: "Kennwort eintragen" }).click();
    await waitFor("den Fokus im Kennwortfeld", () => page.evaluate(() => document.activeElement?.id === "password"));
    await page.keyboard.type(sandbox.password);
    await statusContains(page, "Einstellungen wurden automatisch gespeichert.");
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.locator('.health-line[data-verdict="sieht"]').waitFor();
  }],
  ["Push und Webhook: Abhilfe der Kojenwacht, speichern, Test senden, Ablehnungen in Worten", async ({ page, sandbox }) => {
    // A webhook switched on in the file without an address: the watch sees only limited, and the remedy leads there.
    const mailFile = join(sandbox.appRoot, "faehre_mail_config.json");
    writeFileSync(mailFile, JSON.stringify({ ...JSON.parse(readFileSync(mailFile, "utf8")), webhook_enabled: true }));
    await page.reload();
    await page.locator(".health-banner").getByRole("button", { name: "Benachrichtigung einrichten" }).click();
    await waitFor("den Fokus beim Webhook", () => page.evaluate(() => document.activeElement?.id === "webhook-enabled"));

    const peer = await sandbox.startChannelPeer();
    const token = "ntfy-Zugang-E2E-4711";
    const hookPath = "/hook/geheimer-Pfad-0815";
    const box = page.locator("#channels-box");
    const result = (name, delivered) => page.locator(`#${name}-test-result [data-delivered="${delivered}"]`);
    try {
      // A plain-http address outside loopback is refused at its field, in words.
      const url = page.getByLabel("Adresse:", { exact: true });
      await url.fill("http://example.org/hook");
      await page.getByRole("button", { name: "Webhook-Einstellungen speichern" }).click();
      await page.locator('#webhook-error[data-field="url"]', { hasText: "ist nicht zulässig: erlaubt sind nur https://-Adressen" }).waitFor();
      check(await url.getAttribute("aria-invalid") === "true", "Die Webhook-Adresse ist nicht als fehlerhaft markiert.");

      // The push, typed and not yet saved: the test saves it first; the receiver refuses, and the page says so.
      await page.getByLabel("Push-Nachricht senden").check();
      await page.getByLabel("ntfy-Server:").fill(`http://127.0.0.1:${peer.port}`);
      await page.getByLabel("Thema:", { exact: true }).fill("kojenwacht-e2e");
      await page.getByLabel("Zugangstoken (optional):").fill(token);
      peer.status = 401;
      await box.locator("#ntfy-test").click();
      await result("ntfy", 0).filter({ hasText: "hat die Nachricht abgelehnt (HTTP-Status 401): Zugang fehlt oder ist falsch." }).waitFor();
      check(await url.getAttribute("aria-invalid") === "true", "Das Speichern von ntfy hat die Ablehnung des Webhooks gelöscht.");
      await shoot(page, "07e-kanal-test-abgelehnt", page.locator("#ntfy-box .button-row"));
      peer.status = 200;
      await box.locator("#ntfy-test").click();
      await result("ntfy", 1).filter({ hasText: `„Kojenwacht: Test-Nachricht“ wurde an http://127.0.0.1:${peer.port} (Thema kojenwacht-e2e) zugestellt.` }).waitFor();
      const pushes = peer.posts;
      check(pushes.length === 2 && pushes.every((p) => p.method === "POST" && p.path === "/" && p.auth === `Bearer ${token}`
        && p.json?.topic === "kojenwacht-e2e" && p.json?.title === "Kojenwacht: Test-Nachricht" && p.json?.priority >= 4),
        `Beim ntfy-Empfänger: ${JSON.stringify(pushes.map((p) => [p.path, p.json?.topic, p.json?.title, p.json?.priority]))}`);

      // The webhook on loopback: saved with its address, tested, its path never shown again.
      await url.fill(`http://127.0.0.1:${peer.port}${hookPath}`);
      await page.getByRole("button", { name: "Webhook-Einstellungen speichern" }).click();
      await statusContains(page, "Die Webhook-Einstellungen wurden gespeichert.");
      check(await url.getAttribute("aria-invalid") === null, "Die Markierung der Adresse bleibt nach dem Speichern stehen.");
      await box.locator("#webhook-test").click();
      await result("webhook", 1).filter({ hasText: `wurde an http://127.0.0.1:${peer.port}/… zugestellt.` }).waitFor();
      const hook = peer.posts[2];
      check(peer.posts.length === 3 && hook.path === hookPath && hook.auth === "" && hook.json?.test === true
        && hook.json?.title === "Kojenwacht: Test-Nachricht" && typeof hook.json?.route === "string",
        `Beim Webhook-Empfänger: ${JSON.stringify(peer.posts.slice(2))}`);
      await shoot(page, "07f-kanaele", box);
      await accessible(page, "Push und Webhook");

      // Read again: no token and no path of the address anywhere in the page or the mail file.
      await page.reload();
      await page.getByLabel("Thema:", { exact: true }).waitFor();
      const tokenField = page.getByLabel("Zugangstoken (optional):");
      check(await tokenField.inputValue() === "" && await tokenField.getAttribute("placeholder") === "gespeichert"
        && await page.getByLabel("Push-Nachricht senden").isChecked() && await page.getByLabel("Webhook aufrufen").isChecked(),
        "Die gespeicherten Kanäle kommen nicht zurück.");
      const html = await page.content();
      const file = readFileSync(mailFile, "utf8");
      check(!html.includes(token) && !html.includes("geheimer-Pfad") && !file.includes(token) && !file.includes("geheimer-Pfad"),
        "Token oder Webhook-Pfad stehen in der Seite oder der Datei.");
      check(await url.getAttribute("placeholder") === `http://127.0.0.1:${peer.port}/… (gespeichert)`,
        `Die gespeicherte Adresse wird als ${await url.getAttribute("placeholder")} gezeigt.`);
    } finally {
      await peer.stop();
    }
    // Both channels work: the watch sees again.
    await page.getByRole("link", { name: "Gebuchte Fahrten" }).click();
    await page.locator('.health-line[data-verdict="sieht"]').waitFor();
  }],
  ["Prüfaufgabe anlegen", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Aufgaben" }).click();
    await page.getByRole("radio", { name: "10 Minuten" }).check();
    await page.getByRole("button", { name: "Aufgabe anlegen / überschreiben" }).click();
    await statusContains(page, "Die Prüfaufgabe (systemd-Timer) wurde angelegt");
    // The interval in words, not the scheduler's own notation.
    await page.locator("#task-table tbody tr", { hasText: "Pruefung" }).filter({ hasText: "Aktiv" }).filter({ hasText: "alle 10 Minuten" }).waitFor();
    await page.getByRole("columnheader", { name: "systemd-Timer" }).waitFor();
    const words = await page.locator(".tasks").textContent();
    check(!/Windows|\.exe\b/.test(words), "Die Aufgabenseite spricht unter Linux von Windows.");
    const calls = sandbox.systemctlCalls();
    check(calls.some((c) => /^--user enable --now .*Pruefung\.timer$/.test(c)), `systemctl enable fehlt: ${calls.join(" | ")}`);
    await shoot(page, "08-aufgaben");
    const watch = page.locator("#watch-table tbody tr", { hasText: "14:30" });
    await watch.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Kojenwacht löschen" }).click();
    await statusContains(page, "1 Kojenwacht gelöscht.");
    await watch.waitFor({ state: "detached" });
  }],
  ["Einstellungen speichern und Prüffehler zeigen", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Einstellungen" }).click();
    const days = page.getByLabel("Vergangene Fahrten anzeigen (Tage):");
    const saves = [];
    const onRequest = (r) => { if (r.method() === "POST" && new URL(r.url()).pathname === "/api/settings") saves.push(r.postDataJSON()); };
    page.on("request", onRequest);
    // Out of range, however many digits: refused here, before the server sees it.
    for (const value of ["5000", "9".repeat(400)]) {
      await days.fill(value);
      await page.locator("#settings-error", { hasText: "Die Zahl der sichtbaren vergangenen Tage muss zwischen 0 und 3650 liegen." }).waitFor();
      check(await days.getAttribute("aria-invalid") === "true", "Das Tagefeld ist nicht als fehlerhaft markiert.");
    }
    page.off("request", onRequest);
    check(saves.length === 0, `Ungültige Tage wurden gesendet: ${JSON.stringify(saves)}`);
    await statusContains(page, "Fehler: Die Zahl der sichtbaren vergangenen Tage");
    const text = await page.locator(".settings").textContent();
    check(!/Windows/.test(text), "Die Einstellungen sprechen unter Linux von Windows.");
    await shoot(page, "09-einstellungen-fehler");
    await accessible(page, "Einstellungen mit Fehler");
    await days.fill("7");
    await statusContains(page, "Einstellungen wurden automatisch gespeichert.");
    check((await page.locator("#settings-error").textContent()) === "", "Der Fehler bleibt nach dem Speichern stehen.");
    // The server's refusal names its field: a new user name without a password marks the user name.
    const user = page.getByLabel("Benutzername / E-Mail:");
    const name = await user.inputValue();
    await user.fill("jemand.anderes@kojenwacht.example");
    await page.locator("#settings-error", { hasText: "Kennwort" }).waitFor();
    check(await user.getAttribute("aria-invalid") === "true", "Der Benutzername ist nicht als fehlerhaft markiert.");
    check(await days.getAttribute("aria-invalid") === null, "Ein Fehler zum Benutzernamen markiert das Tagefeld.");
    await user.fill(name);
    await statusContains(page, "Einstellungen wurden automatisch gespeichert.");
    check(await user.getAttribute("aria-invalid") === null, "Die Markierung bleibt nach dem Speichern stehen.");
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
    await shoot(page, "10-pause");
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
    // The expert sees the scheduler's own form of the trigger beside the words.
    await page.locator("#task-table tbody tr", { hasText: "alle 10 Minuten (" }).waitFor();
    await shoot(page, "11-experte-aufgaben");
    await accessible(page, "Aufgaben im Expertenmodus");
    await page.getByRole("button", { name: "Markierte Aufgabe löschen" }).click();
    await page.locator("#task-table tbody", { hasText: "Keine Kojenwacht-Prüfaufgabe (systemd-Timer) vorhanden." }).waitFor();
    // Without a wish the missing task only limits the watch, and the banner offers it back.
    await page.locator('.health-banner[data-verdict="eingeschränkt"]').getByRole("button", { name: "Prüfaufgabe anlegen" }).waitFor();
    check(sandbox.systemctlCalls().some((c) => /^--user disable --now .*Pruefung\.timer$/.test(c)), "systemctl disable fehlt");
  }],
  ["Hilfe und Fehlerbereich", async ({ page, sandbox }) => {
    await page.getByRole("link", { name: "Hilfe" }).click();
    await page.getByRole("heading", { name: "Kojenwacht – Hilfe" }).waitFor();
    await page.locator("#expert-help").waitFor();
    check(!/Windows|\.exe\b/.test(await page.locator(".help-text").textContent()), "Die Hilfe spricht unter Linux von Windows.");
    // After a reload the error area shows the server's last error, as the error report does.
    await page.reload();
    const state = await (await page.request.get(`${sandbox.base}/api/state`)).json();
    check(typeof state.last_error === "string" && state.last_error !== "", "Der Server nennt keinen letzten Fehler.");
    await page.locator("#error-text", { hasText: state.last_error }).waitFor();
    await page.getByRole("button", { name: "Fehlerbericht per E-Mail senden" }).click();
    await statusContains(page, "E-Mail und Bericht wurden vorbereitet: ");
    await waitFor("den vorbereiteten Mail-Link", () => sandbox.shellCalls().some((c) => c.startsWith("xdg-open mailto:")));
    await shoot(page, "12-hilfe");
    await accessible(page, "Hilfe");
  }],
  ["Neustart der Web-App: der Tab holt sich einmal ein neues Token", async ({ page, sandbox }) => {
    await page.goto(`${sandbox.base}/buchungen`);
    await wished(page, "14:30", 0);
    // The browser fetches the page's icon after the load; a restart under that request breaks it.
    await page.waitForLoadState("networkidle");
    await sandbox.restartWeb();
    const calls = [];
    const onRequest = (r) => { const path = new URL(r.url()).pathname; if (path.startsWith("/api/")) calls.push(`${r.method()} ${path}`); };
    page.on("request", onRequest);
    await row(page, "14:30").getByRole("checkbox").check();
    await page.locator("#wish-button").click();
    await wished(page, "14:30", 1);
    page.off("request", onRequest);
    check(calls.slice(0, 3).join(", ") === "POST /api/watches, GET /api/state, POST /api/watches",
      `Anfragen nach dem Neustart: ${calls.join(", ")}`);
    check(await page.locator(".restart").count() === 0, "Trotz erneuertem Token wird ein Neuladen verlangt.");
    // A token that stays refused after the one renewal: the page asks for a reload and offers it.
    await sandbox.restartWeb();
    await page.route("**/api/watches", (r) => r.fulfill({
      status: 403, contentType: "application/json", body: JSON.stringify({ error: "Das lokale Sicherheitstoken fehlt oder ist ungültig." }),
    }));
    try {
      await page.locator("#wish-button").click();
      const banner = page.locator(".restart", { hasText: "Kojenwacht wurde neu gestartet – bitte Seite neu laden" });
      await banner.waitFor();
      await shoot(page, "13-neu-gestartet");
      await banner.getByRole("button", { name: "Seite neu laden" }).click();
      await banner.waitFor({ state: "detached" });
      await row(page, "14:30").waitFor();
    } finally {
      await page.unroute("**/api/watches");
    }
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
  // Failure pictures of an earlier run would pass for this one's.
  for (const name of readdirSync(SHOTS)) if (name.startsWith("fehler-")) rmSync(join(SHOTS, name));
  const only = process.env.KOJENWACHT_E2E_STEPS?.split(",").map(Number);
  const sandbox = await startSandbox({ delays: { "/timetable/bookingTimetable": TIMETABLE_DELAY_MS } });
  let browser = null;
  let failed = 0;
  try {
    browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 }, locale: "de-DE", timezoneId: process.env.TZ ?? "Europe/Berlin", serviceWorkers: "block",
    });
    context.setDefaultTimeout(STEP_TIMEOUT);
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    // Refused API requests (400, 403) are expected answers; the browser still logs them.
    page.on("console", (m) => {
      if (m.type() === "error" && !/status of 40[03] /.test(m.text())) pageErrors.push(`${m.text()} ${m.location()?.url ?? ""}`.trim());
    });
    page.on("dialog", (d) => d.accept());
    // Nothing may leave the loopback interface.
    await context.route(/^(?!http:\/\/127\.0\.0\.1[:/]).*/, (r) => { pageErrors.push(`Anfrage nach außen: ${r.request().url()}`); r.abort(); });
    for (const [i, [name, step]] of STEPS.entries()) {
      if (only && !only.includes(i + 1)) continue;
      const started = Date.now();
      try {
        await step({ page, sandbox, browser, context, pageErrors });
        console.log(`ok ${i + 1} – ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`nicht ok ${i + 1} – ${name}: ${e.message.split("\n")[0]}`);
        console.log(`  Statuszeile: ${await statusbar(page).textContent().catch(() => "?")}`);
        for (const [n, open] of context.pages().entries()) {
          await open.screenshot({ path: join(SHOTS, `fehler-${i + 1}${n ? `-tab${n + 1}` : ""}.png`), fullPage: true }).catch(() => undefined);
        }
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
