import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  addToggle, bookingsVisible, calendarMonth, channelStatus, channelToFix, cardLimitForWidth, cardWindow, checkSummary, checkWholeNumber,
  compactStatus, connectionText, displayClock, displayLocalDateTime, displayTimestamp, displayWeekdayDate, failureTexts,
  formatDuration, formatEnd, healthView, intervalLabel, isWishable, jobHasErrors, jobHeadline, knowsClock, nextOnDay, NO_TOGGLES,
  platformWords, plural, progressDetail, readOnlineSummary, routeLabel, rowTag, sameClock, servicePolicyLine, takeRules, toggleSummary,
  triggerText, wishButton, wishedKeys,
} from "../src/format";
import type { ServerRules } from "../src/format";
import type { Booking, ChannelsDocument, HealthReason, Job, Policy, Sailing, Watch, WatchHealth } from "../src/types";

// What a state document brings; the words are not the real ones, so a rule the
// page kept for itself would show.
const clock = (minutes: number | null, display: string) => ({ minutes, display });
const SERVER: ServerRules = {
  harbors: [{ code: "DEDAG", name: "Hafen D" }, { code: "DEWYK", name: "Hafen W" }],
  intervals: [{ minutes: 60, label: "eine Stunde" }, { minutes: 10, label: "zehn Minuten" }],
  status_labels: [
    { code: "OK", label: "Frei", compact: "frei-k" }, { code: "DEP", label: "Abgefahren", compact: "weg-k" },
    { code: "DEP30", label: "voll", compact: "voll-k" }, { code: "OVB", label: "voll", compact: "voll-k" },
  ],
  clock_times: {
    "08:30": clock(510, "8.30"), "8:30": clock(510, "8.30"), " 8:05 ": clock(485, "8.05"), "10:31": clock(631, "10.31"),
    "11:00": clock(660, "11.00"), "12:00": clock(720, "12.00"), "24:00": clock(null, "24:00"), "": clock(null, ""),
  },
};
// Before the tables below are built, as the page takes them before it draws.
takeRules(SERVER);

// Local times are those of the ferry coast, whatever zone the test machine runs in.
const zone = process.env.TZ;
beforeAll(() => { process.env.TZ = "Europe/Berlin"; });
afterAll(() => { if (zone === undefined) delete process.env.TZ; else process.env.TZ = zone; });

const booking = (over: Partial<Booking> = {}): Booking => ({
  id: 1, departure_date: "2025-07-07", departure_time: "8:30", origin_name: "Dagebüll",
  destination_name: "Wyk / Föhr", origin_code: "DEDAG", destination_code: "DEWYK", sailings: [],
  query_checked_at: "", ...over,
});
const sailing = (time: string, code: string): Sailing => ({
  travel_date: "2025-07-07", origin: "DEDAG", destination: "DEWYK", departure_time: time, status_code: code,
});
const watch = (time: string): Watch => ({
  id: 9, travel_date: "2025-07-07", origin: "DEDAG", destination: "DEWYK", departure_time: time, interval_minutes: 60,
});

describe("rules from the server", () => {
  it.each([
    ["08:30", "8.30"], [" 8:05 ", "8.05"], ["24:00", "24:00"], ["", ""],
    ["23:59", "23:59"], ["8:5", "8:5"], // not read by the server: shown as it came
  ])("displayClock(%j) = %j", (input, out) => expect(displayClock(input)).toBe(out));

  it.each([
    ["8:30", "08:30", true], ["08:30", "10:31", false], ["24:00", "24:00", false], ["", "", false],
    ["23:59", "23:59", true], ["23:59", " 23:59", true], ["23:59", "23:58", false], ["08:30", "8:5", false],
  ])("sameClock(%j, %j) = %s", (a, b, out) => expect(sameClock(a, b)).toBe(out));

  it("names harbours, intervals and statuses with the server's words", () => {
    expect(routeLabel("DEDAG", "DEWYK")).toBe("Hafen D → Hafen W");
    expect(routeLabel("DEDAG", "XXNEU")).toBe("Hafen D → XXNEU");
    expect(intervalLabel(60)).toBe("eine Stunde");
    expect(intervalLabel(45)).toBe("45 Minuten");
    expect(compactStatus("DEP", "Abgefahren laut Anbieter")).toBe("weg-k");
    expect(compactStatus("NEU", "Sonderfahrt")).toBe("Sonderfahrt");
    expect(connectionText(sailing("12:00", "OVB"), null)).toBe("voll-k");
  });

  it("keeps the times it has read when a later document brings other ones", () => {
    takeRules({ clock_times: { "13:15": clock(795, "13.15") } });
    expect(displayClock("13:15")).toBe("13.15");
    expect(knowsClock("08:30")).toBe(true);
    expect(knowsClock("13:16")).toBe(false);
    takeRules({ harbors: [{ code: "DEDAG", name: "Dagebüll neu" }] });
    expect(routeLabel("DEDAG", "DEWYK")).toBe("Dagebüll neu → DEWYK");
    takeRules(SERVER);
  });
});

describe("times and dates", () => {
  it.each([
    ["2025-07-07", "Mo 07.07.2025"], ["2025-07-13T10:00:00+02:00", "So 13.07.2025"],
    ["2024-02-29", "Do 29.02.2024"], ["2025-02-29", "2025-02-29"], ["morgen", "morgen"],
  ])("displayWeekdayDate(%j) = %j", (input, out) => expect(displayWeekdayDate(input)).toBe(out));

  it("shows stamps as written, in the server's local wall clock", () => {
    expect(displayTimestamp("2025-06-02T10:15:00+02:00")).toBe("02.06.2025 um 10:15 Uhr");
    expect(formatEnd("2025-07-12T14:03:09.5+02:00")).toBe("12.07.2025 14:03");
    expect(formatEnd("")).toBe("");
  });

  it.each([
    ["2026-12-18T22:20:05+01:00", "Fr 18.12.2026, 22:20"],
    ["2026-12-17T21:20:00Z", "Do 17.12.2026, 22:20"],
    ["2026-07-02T08:05:00.123456+02:00", "Do 02.07.2026, 08:05"],
    ["2026-07-02T06:05:00+0000", "Do 02.07.2026, 08:05"],
    ["2026-12-31 23:59", "Do 31.12.2026, 23:59"],
    ["2026-12-18T22:20:05", "Fr 18.12.2026, 22:20"],
    ["09:05", "09:05"], ["", ""], ["bald", "bald"],
  ])("displayLocalDateTime(%j) = %j", (input, out) => expect(displayLocalDateTime(input)).toBe(out));
});

describe("plurals and counts", () => {
  it.each([
    [0, "0 Verbindungstage"], [1, "1 Verbindungstag"], [2, "2 Verbindungstage"],
  ])("plural(%d)", (n, out) => expect(plural(n, "Verbindungstag", "Verbindungstage")).toBe(out));

  it.each([
    [0, "Noch keine gebuchten Fahrten gespeichert. Bitte zuerst „Online-Buchungen lesen“."],
    [1, "1 gebuchte einzelne Fahrt sichtbar; ein Fahrplan ist eindeutig ausgewählt."],
    [3, "3 gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig ausgewählt."],
  ])("bookingsVisible(%d)", (n, out) => expect(bookingsVisible(n)).toBe(out));

  it.each([
    ["7", { value: 7 }], [" 0 ", { value: 0 }], ["3650", { value: 3650 }], ["-0", { value: 0 }], ["007", { value: 7 }],
    ["3651", { error: "Tage muss zwischen 0 und 3650 liegen." }],
    ["-1", { error: "Tage muss zwischen 0 und 3650 liegen." }],
    ["9".repeat(400), { error: "Tage muss zwischen 0 und 3650 liegen." }],
    ["0".repeat(398) + "12", { value: 12 }],
    ["1e3", { error: "Tage muss eine ganze Zahl sein." }], ["2,5", { error: "Tage muss eine ganze Zahl sein." }],
    ["", { error: "Tage muss eine ganze Zahl sein." }],
  ])("checkWholeNumber(%j)", (text, out) => expect(checkWholeNumber(text, 0, 3650, "Tage")).toEqual(out));

  it("falls back to the Linux words and takes the server's where sent", () => {
    expect(platformWords(null).credential_store).toBe("Schlüsselbund");
    const windows = { system: "Windows", credential_store: "Windows-Anmeldeinformationsverwaltung", task: "Windows-Aufgabe",
      scheduler: "Windows", check_program: "Kojenwacht.exe", program: "Kojenwacht.exe" };
    expect(platformWords({ platform_words: windows })).toEqual(windows);
  });
});

describe("task triggers", () => {
  it.each([
    [{ trigger: "Wiederholung PT10M", trigger_text: "alle 10 Minuten" }, false, "alle 10 Minuten"],
    [{ trigger: "Wiederholung PT10M", trigger_text: "alle 10 Minuten" }, true, "alle 10 Minuten (Wiederholung PT10M)"],
    [{ trigger: "Alle 1 Tag(e)" }, false, "Alle 1 Tag(e)"],
    [{ trigger: "täglich", trigger_text: "täglich" }, true, "täglich"],
  ])("%j expert=%s", (task, expert, out) => expect(triggerText(task, expert)).toBe(out));
});

describe("wish results", () => {
  it("counts a re-activated wish as marked and an unchanged one apart", () => {
    const sum = [
      { action: "added", added: 1, removed: 0, updated: 0, skipped: 0 },
      { action: "updated", added: 0, removed: 0, updated: 1, skipped: 0 },
      { action: "unchanged", added: 0, removed: 0, updated: 0, skipped: 0 },
      { action: "skipped", added: 0, removed: 0, updated: 0, skipped: 1 },
    ].reduce(addToggle, NO_TOGGLES);
    expect(sum).toEqual({ marked: 2, removed: 0, skipped: 1, unchanged: 1 });
  });

  it.each([
    [{ marked: 1, removed: 0, skipped: 0, unchanged: 0 }, "1 Kojenwacht markiert, 0 entwünscht, 0 nicht markierbar. Nur ausgebuchte"],
    [{ marked: 2, removed: 0, skipped: 0, unchanged: 0 }, "2 Kojenwachten markiert, 0 entwünscht"],
    [{ marked: 0, removed: 1, skipped: 0, unchanged: 1 }, "0 Kojenwachten markiert, 1 entwünscht, 0 nicht markierbar. 1 Abfahrt war bereits so eingestellt und blieb unverändert."],
    [{ marked: 0, removed: 0, skipped: 0, unchanged: 2 }, "2 Abfahrten waren bereits so eingestellt und blieben unverändert."],
  ])("toggleSummary %#", (counts, part) => expect(toggleSummary(counts)).toContain(part));
});

describe("check jobs", () => {
  const failure = { date: "2026-12-21", route: "Dagebüll → Wyk / Föhr", reason: "der Buchungsserver antwortet nicht",
    text: "21.12.2026 Dagebüll → Wyk / Föhr: der Buchungsserver antwortet nicht" };
  const job = (status: Job["status"], result: Job["result"]) => ({ status, label: "Fahrpläne gebuchter Fahrten werden geprüft", result });

  it.each([
    [job("running", null), false, "Fahrpläne gebuchter Fahrten werden geprüft"],
    [job("completed", { checked: [1], cached: [], errors: [] }), false, "Prüfung abgeschlossen"],
    [job("completed_with_errors", { checked: [], errors: ["x"], failures: [failure] }), true, "Prüfung mit Fehlern beendet"],
    // A server without the separate status still names its errors.
    [job("completed", { checked: [], errors: ["2026-12-21 DEDAG-DEWYK: weg"] }), true, "Prüfung mit Fehlern beendet"],
    [job("failed", null), true, "Prüfung fehlgeschlagen"],
  ] as const)("headline %#", (j, errors, headline) => {
    expect(jobHasErrors(j)).toBe(errors);
    expect(jobHeadline(j)).toBe(headline);
  });

  it("lists each failed route day by its text, else the plain error texts", () => {
    expect(failureTexts({ errors: ["roh"], failures: [failure] })).toEqual([failure.text]);
    expect(failureTexts({ errors: ["roh"] })).toEqual(["roh"]);
    expect(failureTexts(null)).toEqual([]);
  });
});

describe("progress and remaining time", () => {
  it.each([
    [0, "0:00:00"], [270.9, "0:04:30"], [3599, "0:59:59"], [7384, "2:03:04"],
    [86400 + 7384, "1 Tag, 2:03:04"], [2 * 86400 + 900, "2 Tage, 0:15:00"], [-5, "0:00:00"],
  ])("formatDuration(%d) = %j", (s, out) => expect(formatDuration(s)).toBe(out));

  it.each([
    [{ status: "running", percent: 0, eta_seconds: null, expected_end: "", processed: 0 },
      "0,0 % – ETA: wird berechnet – Ende: wird berechnet"],
    [{ status: "running", percent: 25, eta_seconds: 90, expected_end: "2025-07-12T14:03:09+02:00", processed: 2 },
      "25,0 % – ETA: 0:01:30 – Ende: 12.07.2025 14:03"],
    [{ status: "completed", percent: 100, eta_seconds: 0, expected_end: "2025-07-12T14:04:00+02:00", processed: 8 },
      "100,0 % – ETA: 0:00:00 – Ende: 12.07.2025 14:04"],
  ] as const)("progressDetail %#", (job, out) => expect(progressDetail(job)).toBe(out));

  it("sums the check result lists", () => {
    expect(checkSummary({ checked: [1, 2], cached: [3], errors: [] }))
      .toBe("2 Verbindungstage online geprüft, 1 aus dem Tagescache übernommen; 0 Fehler.");
    expect(checkSummary({ checked: [1], cached: [], errors: [] }))
      .toBe("1 Verbindungstag online geprüft, 0 aus dem Tagescache übernommen; 0 Fehler.");
    expect(checkSummary(null)).toBe("0 Verbindungstage online geprüft, 0 aus dem Tagescache übernommen; 0 Fehler.");
    expect(checkSummary({ checked: [1], cached: [], errors: ["a", "b"] }))
      .toBe("Prüfung mit Fehlern beendet: 1 Verbindungstag online geprüft, 0 aus dem Tagescache übernommen; 2 Fehler.");
  });

  it.each([
    [{ served_from_cache: 1, cache_remaining_seconds: 299 }, "in etwa 5 Minuten möglich."],
    [{ served_from_cache: 1, cache_remaining_seconds: 1 }, "in etwa 1 Minute möglich."],
    [{ served_from_cache: 1, cache_remaining_seconds: -4 }, "in etwa 1 Minute möglich."],
    [{ served_from_cache: 0, duration_ms: 1250 }, "Der Abruf dauerte 1,25 Sekunden und erfolgte direkt online."],
    [{ future_bookings: 1, future_journeys: 1, journeys_deactivated: 1 },
      "Lesen abgeschlossen: 1 zukünftige Buchung mit 1 einzelnen gebuchten Fahrt wurde erkannt. 1 zuvor gespeicherte Online-Fahrt ist nicht mehr im Konto sichtbar und wurde lokal ausgeblendet."],
    [{ future_bookings: 2, future_journeys: 3, journeys_deactivated: 0 },
      "Lesen abgeschlossen: 2 zukünftige Buchungen mit 3 einzelnen gebuchten Fahrten wurden erkannt. 0 zuvor gespeicherte Online-Fahrten sind nicht mehr"],
  ])("read-online summary %#", (result, part) => expect(readOnlineSummary(result)).toContain(part));
});

describe("wishability", () => {
  const b = booking();
  const keys = wishedKeys([watch("10:31")]);

  it.each([
    ["10:31", "OVB", true], ["11:00", "DEP30", true], ["11:00", "OK", false], ["11:00", "DEP", false],
    ["11:00", "", false], ["08:30", "OVB", false], ["8:30", "DEP30", false],
  ])("%s %s wishable=%s", (time, code, out) => expect(isWishable(sailing(time, code), b)).toBe(out));

  it("tags the booked sailing first, then wished ones, else by status", () => {
    expect(rowTag(sailing("08:30", "OVB"), b, keys)).toBe("CURRENT");
    expect(connectionText(sailing("08:30", "OVB"), b)).toBe("GEBUCHT");
    expect(rowTag(sailing("10:31", "OVB"), b, keys)).toBe("WANTED");
    expect(rowTag(sailing("12:00", "OK"), b, keys)).toBe("OK");
    expect(connectionText(sailing("12:00", "DEP30"), b)).toBe("voll-k");
    expect(connectionText(sailing("12:00", "OVB"), b)).toBe("voll-k");
  });

  it.each([
    [[], "Markierte als Kojenwacht", false, "wish"],
    [[sailing("12:00", "OK"), sailing("08:30", "OVB")], "Markierte als Kojenwacht", false, "wish"],
    [[sailing("10:31", "OVB")], "Markierte Kojenwacht entfernen", true, "unwish"],
    // A mix is wished as a whole: the already wished one stays wished.
    [[sailing("10:31", "OVB"), sailing("11:00", "OVB")], "Markierte als Kojenwacht", true, "wish"],
  ])("wish button %#", (rows, text, enabled, intent) => expect(wishButton(rows, b, keys)).toEqual({ text, enabled, intent }));
});

describe("cards and calendar", () => {
  it.each([
    [0, 10, 4, [0, 1, 2, 3]], [5, 10, 4, [3, 4, 5, 6]], [9, 10, 4, [6, 7, 8, 9]], [0, 0, 4, []], [0, 1, 4, [0]],
  ])("cardWindow(%d, %d, %d)", (i, total, limit, out) => expect(cardWindow(i, total, limit)).toEqual(out));

  it.each([[479, 1], [480, 2], [759, 2], [760, 3], [1039, 3], [1040, 4]])(
    "card limit at %d px is %d", (w, out) => expect(cardLimitForWidth(w)).toBe(out));

  it("shows the selected booking's month with Monday-first weeks and steps through a shared day", () => {
    const list = [booking({ id: 1, departure_date: "2025-07-07" }), booking({ id: 2, departure_date: "2025-07-07" }),
      booking({ id: 3, departure_date: "2025-08-01" })];
    const month = calendarMonth(list, 0, "2025-06-01");
    expect(month.title).toBe("Juli 2025");
    expect(month.weeks[0].slice(0, 2)).toEqual([null, expect.objectContaining({ day: 1 })]); // 1 July 2025 is a Tuesday
    const seventh = month.weeks.flat().find((c) => c?.day === 7);
    expect(seventh?.positions).toEqual([0, 1]);
    expect(nextOnDay([0, 1], 0)).toBe(1);
    expect(nextOnDay([0, 1], 1)).toBe(0);
    expect(nextOnDay([0, 1], 2)).toBe(0);
    expect(calendarMonth(list, 2, "2025-06-01").title).toBe("August 2025");
    expect(calendarMonth([], 0, "2025-06-01").title).toBe("Juni 2025");
  });
});

describe("central service status", () => {
  const base: Policy = { configured: true, online_allowed: true, app_allowed: true, shutdown_pending: false, checked_at: "2025-06-02T10:15:00+02:00" };
  it.each([
    [base, "enabled", "Online-Abfragen freigegeben; geprüft Mo 02.06.2025, 10:15."],
    [{ ...base, configured: false }, "not-configured", "noch nicht konfiguriert"],
    [{ ...base, configured: false, online_allowed: false, service_message: "Wartung.", service_valid_until: "" },
      "paused", "Online-Abfragen sind vorübergehend angehalten. Wartung. Ende spätestens: nicht angegeben."],
    [{ ...base, online_allowed: false, service_message: "Wartung", service_valid_until: "2025-07-01T12:00:00+02:00" },
      "paused", "angehalten. Wartung. Ende spätestens: Di 01.07.2025, 12:00."],
    [{ ...base, online_allowed: false, service_message: "" }, "paused", "angehalten. Ende spätestens: nicht angegeben."],
    [{ ...base, shutdown_pending: true, service_valid_until: "2025-07-01" }, "shutdown-pending",
      "arbeitet noch bis 2025-07-01 weiter. Grund: nicht angegeben."],
    [{ ...base, app_allowed: false, online_allowed: false }, "switched-off", "zentral abgeschaltet"],
    [{ ...base, error: "Zeitüberschreitung" }, "failed", "Tagesabfrage nicht erreichbar; der letzte signierte Stand gilt weiter. Zeitüberschreitung"],
  ] as const)("%#: %s", (policy, kind, part) => {
    const line = servicePolicyLine(policy);
    expect(line.kind).toBe(kind);
    expect(line.text).toContain(part);
  });
});

describe("watch health display", () => {
  const reason = (code: string, severity: HealthReason["severity"], text: string, fix: HealthReason["fix"], fix_label = ""): HealthReason =>
    ({ code, severity, text, fix, fix_label });
  const NO_TASK = reason("no_task", "blind", "Die Prüfaufgabe fehlt.", "install_task", "Prüfaufgabe anlegen");
  const NO_PASSWORD = reason("no_password", "blind", "Kein Kennwort.", "enter_password", "Kennwort eintragen");
  const NO_MAIL = reason("no_mail", "blind", "Kein Postfach.", "setup_mail", "E-Mail einrichten");
  const NO_MAIL_LOGIN = reason("no_mail", "blind", "Kein Postfachkennwort.", "setup_mail", "E-Mail einrichten");
  const PAUSED = reason("paused", "blind", "Pausiert.", "");
  const FAILED = reason("failed_run", "eingeschränkt", "Die letzte Prüfung ist fehlgeschlagen.", "");
  const NO_CHANNEL = reason("no_channel", "blind", "Kein Weg.", "setup_channels");
  const health = (verdict: string, sentence: string, reasons: HealthReason[]): WatchHealth => ({
    verdict: verdict as WatchHealth["verdict"], sentence, reasons, last_success: "", failed_runs_since_success: 0, last_error: "",
    task_exists: true, task_next_run: "", account_password: true, mail_ready: true, online_paused: false, active_watches: 1,
  });
  type Expected = [tone: string, button: string, more: [string, string][]];
  it.each<[string, WatchHealth, Expected]>([
    ["sees: the sentence alone", health("sieht", "Die Kojenwacht sieht.", []), ["sees", "", []]],
    ["blind, one reason: its button beside the sentence, nothing repeated",
      health("blind", `Die Kojenwacht ist blind: ${NO_TASK.text}`, [NO_TASK]), ["blind", "install_task:Prüfaufgabe anlegen", []]],
    ["blind, several: the further reasons below, each with its button",
      health("blind", `Die Kojenwacht ist blind: ${NO_TASK.text}`, [NO_TASK, NO_PASSWORD, PAUSED, FAILED]),
      ["blind", "install_task:Prüfaufgabe anlegen",
        [[NO_PASSWORD.text, "enter_password:Kennwort eintragen"], [PAUSED.text, ""], [FAILED.text, ""]]]],
    ["a reason without a remedy has no button",
      health("blind", `Die Kojenwacht ist blind: ${PAUSED.text}`, [PAUSED, NO_MAIL]), ["blind", "", [[NO_MAIL.text, "setup_mail:E-Mail einrichten"]]]],
    ["the same remedy is offered once",
      health("blind", `Die Kojenwacht ist blind: ${NO_MAIL.text}`, [NO_MAIL, NO_MAIL_LOGIN]), ["blind", "setup_mail:E-Mail einrichten", [[NO_MAIL_LOGIN.text, ""]]]],
    ["limited", health("eingeschränkt", `Die Kojenwacht sieht eingeschränkt: ${FAILED.text}`, [FAILED]), ["limited", "", []]],
    ["a sentence that names no reason: every reason listed",
      health("blind", "Blind.", [NO_TASK]), ["blind", "", [[NO_TASK.text, "install_task:Prüfaufgabe anlegen"]]]],
    ["an unknown remedy gets no button, a missing label the known one",
      health("blind", "Blind.", [reason("x", "blind", "Neu.", "reboot" as HealthReason["fix"], "Neu starten"),
        reason("no_task", "blind", "Fehlt.", "install_task")]),
      ["blind", "", [["Neu.", ""], ["Fehlt.", "install_task:Prüfaufgabe anlegen"]]]],
    ["no way to notify: the channel remedy, with its label when the server sends none",
      health("blind", `Die Kojenwacht ist blind: ${NO_CHANNEL.text}`, [NO_CHANNEL, NO_TASK]),
      ["blind", "setup_channels:Benachrichtigung einrichten", [[NO_TASK.text, "install_task:Prüfaufgabe anlegen"]]]],
    ["an unknown verdict is never taken for sees", health("unbekannt", "?", [NO_TASK]), ["blind", "", [[NO_TASK.text, "install_task:Prüfaufgabe anlegen"]]]],
  ])("%s", (_name, h, [tone, button, more]) => {
    const view = healthView(h)!;
    const label = (b: { fix: string; label: string } | null) => (b ? `${b.fix}:${b.label}` : "");
    expect(view.tone).toBe(tone);
    expect(view.sentence).toBe(h.sentence);
    expect(label(view.button)).toBe(button);
    expect(view.more.map((l) => [l.text, label(l.button)])).toEqual(more);
  });

  it("shows nothing for a server that sends no health", () => {
    expect(healthView(undefined)).toBeNull();
  });
});

describe("notification channels", () => {
  const doc = (ntfy: Partial<ChannelsDocument["ntfy"]>, webhook: Partial<ChannelsDocument["webhook"]>): ChannelsDocument => ({
    ntfy: { enabled: false, server: "https://ntfy.sh", topic: "", token_saved: false, ready: false, ...ntfy },
    webhook: { enabled: false, url: "", url_saved: false, ready: false, ...webhook },
  });
  const ON_NTFY = { enabled: true, topic: "faehre", ready: true };
  const ON_HOOK = { enabled: true, url: "https://hooks.example.org/…", url_saved: true, ready: true };
  it.each<[string, ChannelsDocument, string, string, string]>([
    ["both off", doc({}, {}), "Ausgeschaltet: Kojenwacht sendet keine Push-Nachricht.", "Ausgeschaltet: Kojenwacht ruft keinen Webhook auf.", "ntfy"],
    ["both ready", doc({ ...ON_NTFY, token_saved: true }, ON_HOOK),
      "Eingeschaltet: Push-Nachrichten gehen an das Thema „faehre“. Ein Zugangstoken ist im sicheren Kennwortspeicher gespeichert.",
      "Eingeschaltet: Kojenwacht ruft https://hooks.example.org/… auf.", "ntfy"],
    ["webhook on without its address", doc(ON_NTFY, { enabled: true }), "Eingeschaltet: Push-Nachrichten gehen an das Thema „faehre“.",
      "Eingeschaltet, aber noch nicht fertig: Die Adresse des Webhooks fehlt.", "webhook"],
    ["push on without a topic, off webhook with a stored address", doc({ enabled: true }, { url: "https://h.example/…", url_saved: true }),
      "Eingeschaltet, aber noch nicht fertig: Server und Thema werden gebraucht.", "Ausgeschaltet: Kojenwacht ruft keinen Webhook auf.", "ntfy"],
    ["both on, neither ready: the push first", doc({ enabled: true }, { enabled: true }),
      "Eingeschaltet, aber noch nicht fertig: Server und Thema werden gebraucht.",
      "Eingeschaltet, aber noch nicht fertig: Die Adresse des Webhooks fehlt.", "ntfy"],
  ])("%s", (_name, d, ntfy, webhook, fix) => {
    expect(channelStatus("ntfy", d)).toBe(ntfy);
    expect(channelStatus("webhook", d)).toBe(webhook);
    expect(channelToFix(d)).toBe(fix);
  });

  it("leads to the push while the channels are not loaded", () => {
    expect(channelToFix(null)).toBe("ntfy");
  });
});
