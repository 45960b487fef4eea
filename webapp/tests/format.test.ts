import { describe, expect, it } from "vitest";
import {
  calendarMonth, cardLimitForWidth, cardWindow, checkSummary, connectionText, displayClock, displayTimestamp,
  displayWeekdayDate, formatDuration, formatEnd, isWishable, nextOnDay, progressDetail, readOnlineSummary,
  rowTag, servicePolicyLine, wishButton, wishedKeys,
} from "../src/format";
import type { Booking, Policy, Sailing, Watch } from "../src/types";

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

describe("times and dates", () => {
  it.each([
    ["08:30", "8:30"], [" 8:05 ", "8:05"], ["23:59", "23:59"], ["24:00", "24:00"], ["8:5", "8:5"], ["", ""],
  ])("displayClock(%j) = %j", (input, out) => expect(displayClock(input)).toBe(out));

  it.each([
    ["2025-07-07", "Mo 07.07.2025"], ["2025-07-13T10:00:00+02:00", "So 13.07.2025"],
    ["2024-02-29", "Do 29.02.2024"], ["2025-02-29", "2025-02-29"], ["morgen", "morgen"],
  ])("displayWeekdayDate(%j) = %j", (input, out) => expect(displayWeekdayDate(input)).toBe(out));

  it("shows stamps as written, in the server's local wall clock", () => {
    expect(displayTimestamp("2025-06-02T10:15:00+02:00")).toBe("02.06.2025 um 10:15 Uhr");
    expect(formatEnd("2025-07-12T14:03:09.5+02:00")).toBe("12.07.2025 14:03");
    expect(formatEnd("")).toBe("");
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
    expect(checkSummary(null)).toBe("0 Verbindungstage online geprüft, 0 aus dem Tagescache übernommen; 0 Fehler.");
  });

  it.each([
    [{ served_from_cache: 1, cache_remaining_seconds: 299 }, "in etwa 5 Minute(n) möglich."],
    [{ served_from_cache: 1, cache_remaining_seconds: 1 }, "in etwa 1 Minute(n) möglich."],
    [{ served_from_cache: 1, cache_remaining_seconds: -4 }, "in etwa 1 Minute(n) möglich."],
    [{ served_from_cache: 0, duration_ms: 1250 }, "Der Abruf dauerte 1,25 Sekunden und erfolgte direkt online."],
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
    expect(connectionText(sailing("12:00", "DEP30"), b)).toBe("besetzt");
  });

  it.each([
    [[], "Markierte als Kojenwacht", false],
    [[sailing("12:00", "OK"), sailing("08:30", "OVB")], "Markierte als Kojenwacht", false],
    [[sailing("10:31", "OVB")], "Markierte Kojenwacht entfernen", true],
    [[sailing("10:31", "OVB"), sailing("11:00", "OVB")], "Markierte als Kojenwacht", true],
  ])("wish button %#", (rows, text, enabled) => expect(wishButton(rows, b, keys)).toEqual({ text, enabled }));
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
    [base, "enabled", "Online-Abfragen freigegeben; geprüft 2025-06-02T10:15:00+02:00."],
    [{ ...base, configured: false }, "not-configured", "noch nicht konfiguriert"],
    [{ ...base, configured: false, online_allowed: false, service_message: "Wartung.", service_valid_until: "" },
      "paused", "Online-Abfragen sind vorübergehend angehalten. Wartung. Ende spätestens: nicht angegeben."],
    [{ ...base, online_allowed: false, service_message: "Wartung", service_valid_until: "2025-07-01T12:00:00+02:00" },
      "paused", "angehalten. Wartung. Ende spätestens: 2025-07-01T12:00:00+02:00."],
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
