// Pure display rules of the front-end: no DOM, no network, so they are
// tested on their own.
import type {
  Booking, ChannelsDocument, ClockTime, HealthFix, HealthReason, Job, JobResult, PlatformWords, Policy, Sailing, StateDocument, Task, Watch,
  WatchHealth,
} from "./types";

// "1 Verbindungstag", "2 Verbindungstage": the count with the noun in its number.
export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

// The words of the Linux build, for a server that does not send its own yet.
export const LINUX_WORDS: PlatformWords = {
  system: "Linux",
  credential_store: "Schlüsselbund",
  task: "systemd-Timer",
  scheduler: "systemd",
  check_program: "Kojenwacht-Pruefung",
  program: "Kojenwacht-WebApp",
};

export function platformWords(state: Pick<StateDocument, "platform_words"> | null | undefined): PlatformWords {
  return { ...LINUX_WORDS, ...(state?.platform_words ?? {}) };
}

// The server's tables, taken from each state document: harbour names, interval
// labels, status words and the departure times it has read. The page keeps no
// copy of these rules of its own.
export type ServerRules = Partial<Pick<StateDocument, "harbors" | "intervals" | "status_labels" | "clock_times">>;

const rules = {
  harbors: new Map<string, string>(),
  intervals: new Map<number, string>(),
  statuses: new Map<string, { label: string; compact: string }>(),
  clocks: new Map<string, ClockTime>(),
};

export function takeRules(doc: ServerRules): void {
  if (Array.isArray(doc.harbors)) rules.harbors = new Map(doc.harbors.map((h) => [h.code, h.name]));
  if (Array.isArray(doc.intervals)) rules.intervals = new Map(doc.intervals.map((i) => [i.minutes, i.label]));
  if (Array.isArray(doc.status_labels)) {
    rules.statuses = new Map(doc.status_labels.map((l) => [l.code, { label: l.label, compact: l.compact }]));
  }
  // Times read once stay known: a schedule answer may still show them.
  for (const [text, clock] of Object.entries(doc.clock_times ?? {})) rules.clocks.set(text, clock);
}

// Whether the server has read this departure time for the page yet.
export function knowsClock(text: string | null | undefined): boolean {
  return rules.clocks.has(text ?? "");
}

export const WEEKDAYS = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"];
export const MONTHS = [
  "Januar", "Februar", "März", "April", "Mai", "Juni",
  "Juli", "August", "September", "Oktober", "November", "Dezember",
];

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

// The minute of the day as the server read the text; null for no clock time
// and for a text it has not read.
export function clockMinutes(text: string | null | undefined): number | null {
  return rules.clocks.get(text ?? "")?.minutes ?? null;
}

// The server's display form (H:MM without a leading hour zero); anything else
// is shown as it came.
export function displayClock(text: string | null | undefined): string {
  return rules.clocks.get(text ?? "")?.display ?? text ?? "";
}

// Two departure times name the same minute; texts the server has not read
// count only when they are written alike.
export function sameClock(a: string | null | undefined, b: string | null | undefined): boolean {
  const [ma, mb] = [clockMinutes(a), clockMinutes(b)];
  if (ma !== null && mb !== null) return ma === mb;
  if (knowsClock(a) && knowsClock(b)) return false;
  return (a ?? "").trim() !== "" && (a ?? "").trim() === (b ?? "").trim();
}

export interface Day {
  year: number;
  month: number; // 1..12
  day: number;
}

export function parseIsoDay(text: string | null | undefined): Day | null {
  const m = ISO_DAY.exec((text ?? "").slice(0, 10));
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const probe = new Date(Date.UTC(year, month - 1, day));
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) {
    return null;
  }
  return { year, month, day };
}

// Monday = 0 … Sunday = 6
export function weekdayIndex(d: Day): number {
  return (new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay() + 6) % 7;
}

const two = (n: number) => String(n).padStart(2, "0");

export function displayWeekdayDate(text: string | null | undefined): string {
  const d = parseIsoDay(text);
  if (!d) return text ?? "";
  return `${WEEKDAYS[weekdayIndex(d)]} ${two(d.day)}.${two(d.month)}.${d.year}`;
}

// "2025-06-02T10:15:00+02:00" → "02.06.2025 um 10:15 Uhr", read as written:
// server and browser run on the same computer, and the stamp carries the
// server's local wall clock.
export function displayTimestamp(text: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(text ?? "");
  if (!m) return text ?? "";
  return `${m[3]}.${m[2]}.${m[1]} um ${m[4]}:${m[5]} Uhr`;
}

export function routeLabel(origin: string, destination: string): string {
  return `${rules.harbors.get(origin) ?? origin} → ${rules.harbors.get(destination) ?? destination}`;
}

export function bookingRoute(b: Booking): string {
  return `${b.origin_name} → ${b.destination_name}`;
}

// An interval the server does not offer (an old watch) is named by its minutes.
export function intervalLabel(minutes: number): string {
  return rules.intervals.get(minutes) ?? `${minutes} Minuten`;
}

// The server's one word for a status code; a code it does not know shows the gateway's own text.
export function compactStatus(code: string, status = ""): string {
  return rules.statuses.get(code)?.compact ?? status;
}

export function isBookedSailing(s: Sailing, booking: Booking | null): boolean {
  if (!booking) return false;
  return sameClock(s.departure_time, booking.departure_time);
}

export function watchKey(travelDate: string, origin: string, destination: string, time: string): string {
  return `${travelDate}|${origin}|${destination}|${clockMinutes(time) ?? time}`;
}

export function wishedKeys(watches: Watch[]): Set<string> {
  return new Set(watches.map((w) => watchKey(w.travel_date, w.origin, w.destination, w.departure_time)));
}

export function isWished(s: Sailing, keys: Set<string>): boolean {
  return keys.has(watchKey(s.travel_date, s.origin, s.destination, s.departure_time));
}

// "2026-12-18T22:20:05+01:00" → "Fr 18.12.2026, 22:20" in the browser's local time;
// a stamp without offset already is local wall-clock time.
export function displayLocalDateTime(text: string | null | undefined): string {
  const t = (text ?? "").trim();
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d+)?)?\s*(Z|[+-]\d{2}:?\d{2})?$/.exec(t);
  if (!m) return t;
  let when: Date;
  if (m[7]) {
    when = new Date(`${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6] ?? "00"}${m[7] === "Z" ? "Z" : m[7].replace(/^([+-]\d{2})(\d{2})$/, "$1:$2")}`);
  } else {
    when = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] ?? 0));
  }
  if (Number.isNaN(when.getTime())) return t;
  const day = { year: when.getFullYear(), month: when.getMonth() + 1, day: when.getDate() };
  return `${WEEKDAYS[weekdayIndex(day)]} ${two(day.day)}.${two(day.month)}.${day.year}, ${two(when.getHours())}:${two(when.getMinutes())}`;
}

// The interval as a person says it; the expert sees the scheduler's own form as well.
export function triggerText(t: Pick<Task, "trigger" | "trigger_text">, expert: boolean): string {
  const spoken = t.trigger_text || t.trigger;
  return expert && t.trigger_text && t.trigger && t.trigger !== t.trigger_text ? `${spoken} (${t.trigger})` : spoken;
}

// Only fully booked sailings that are not the user's own booked one can be wished.
export function isWishable(s: Sailing, booking: Booking | null): boolean {
  const code = s.status_code ?? "";
  if (code !== "OVB" && code !== "DEP30") return false;
  if (!booking) return true;
  return !isBookedSailing(s, booking);
}

export type RowTag = "CURRENT" | "WANTED" | string;
export function rowTag(s: Sailing, booking: Booking | null, keys: Set<string>): RowTag {
  if (isBookedSailing(s, booking)) return "CURRENT";
  if (isWished(s, keys)) return "WANTED";
  return s.status_code ?? "";
}

export function connectionText(s: Sailing, booking: Booking | null): string {
  if (isBookedSailing(s, booking)) return "GEBUCHT";
  return compactStatus(s.status_code, s.status);
}

export type WishIntent = "wish" | "unwish";

// What the button offers is what the user means; the request says so, so that a
// second tab or a second click cannot turn it into the opposite.
export function wishButton(selected: Sailing[], booking: Booking | null, keys: Set<string>):
  { text: string; enabled: boolean; intent: WishIntent } {
  const wishable = selected.filter((s) => isWishable(s, booking));
  if (wishable.length === 0) return { text: "Markierte als Kojenwacht", enabled: false, intent: "wish" };
  if (wishable.every((s) => isWished(s, keys))) {
    return { text: "Markierte Kojenwacht entfernen", enabled: true, intent: "unwish" };
  }
  return { text: "Markierte als Kojenwacht", enabled: true, intent: "wish" };
}

export function changeSummary(value: string): string {
  if (value === "Geändert: Buchbarkeit, Meldung") {
    return "Kfz-Buchbarkeit und zugehörige Anbieter-Meldung haben sich seit dem vorherigen Abruf geändert.";
  }
  return value;
}

export function sourceText(s: Sailing): string {
  return s.change_summary ? changeSummary(s.change_summary) : `gelesen ${s.fetched_at ?? ""}`.trim();
}

// Which cards the strip shows: `limit` cards around the selected index.
export function cardWindow(index: number, total: number, cardLimit: number): number[] {
  if (total <= 0) return [];
  const limit = Math.max(1, Math.min(cardLimit, total));
  const start = Math.max(0, Math.min(index - Math.floor(limit / 2), total - limit));
  const out: number[] = [];
  for (let i = start; i < Math.min(total, start + limit); i++) out.push(i);
  return out;
}

export function cardLimitForWidth(width: number): number {
  if (width < 480) return 1;
  if (width < 760) return 2;
  if (width < 1040) return 3;
  return 4;
}

export interface CalendarCell {
  day: number;
  iso: string;
  positions: number[]; // bookings on that day, in list order
}

export interface CalendarMonth {
  title: string;
  weeks: (CalendarCell | null)[][];
}

// The month of the selected booking, else of the earliest booked day, else `today`.
export function calendarMonth(bookings: Booking[], index: number, today: string): CalendarMonth {
  const byDay = new Map<string, number[]>();
  bookings.forEach((b, i) => {
    const d = parseIsoDay(b.departure_date);
    if (!d) return;
    const iso = b.departure_date.slice(0, 10);
    byDay.set(iso, [...(byDay.get(iso) ?? []), i]);
  });
  let shown = parseIsoDay(bookings[index]?.departure_date);
  if (!shown) {
    const first = [...byDay.keys()].sort()[0];
    shown = parseIsoDay(first) ?? parseIsoDay(today);
  }
  if (!shown) {
    const now = new Date();
    shown = { year: now.getFullYear(), month: now.getMonth() + 1, day: 1 };
  }
  const { year, month } = shown;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const lead = weekdayIndex({ year, month, day: 1 });
  const cells: (CalendarCell | null)[] = Array.from({ length: lead }, () => null);
  for (let day = 1; day <= daysInMonth; day++) {
    const iso = `${year}-${two(month)}-${two(day)}`;
    cells.push({ day, iso, positions: byDay.get(iso) ?? [] });
  }
  while (cells.length % 7) cells.push(null);
  const weeks: (CalendarCell | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return { title: `${MONTHS[month - 1]} ${year}`, weeks };
}

// A press on a booked day steps through the journeys of that day.
export function nextOnDay(positions: number[], current: number): number {
  const at = positions.indexOf(current);
  if (at >= 0 && positions.length > 1) return positions[(at + 1) % positions.length];
  return positions[0];
}

// Remaining time as H:MM:SS, with the day count in front from one day on.
export function formatDuration(totalSeconds: number): string {
  let s = Math.max(0, Math.floor(totalSeconds));
  const days = Math.floor(s / 86400);
  s -= days * 86400;
  const clock = `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  if (days === 0) return clock;
  return `${days} ${days === 1 ? "Tag" : "Tage"}, ${clock}`;
}

// "2025-07-12T14:03:09+02:00" → "12.07.2025 14:03"
export function formatEnd(iso: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(iso ?? "");
  return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}` : "";
}

export function formatPercent(percent: number): string {
  return `${(Number.isFinite(percent) ? percent : 0).toFixed(1).replace(".", ",")} %`;
}

export function progressDetail(job: Pick<Job, "status" | "percent" | "eta_seconds" | "expected_end" | "processed">): string {
  const percent = formatPercent(job.percent ?? 0);
  const known = job.eta_seconds !== null && job.eta_seconds !== undefined && (job.status !== "running" || job.processed > 0);
  const eta = known ? formatDuration(job.eta_seconds as number) : "wird berechnet";
  const end = known ? formatEnd(job.expected_end) || "wird berechnet" : "wird berechnet";
  return `${percent} – ETA: ${eta} – Ende: ${end}`;
}

export function jobEnded(job: Pick<Job, "status"> | null | undefined): boolean {
  return !!job && job.status !== "running";
}

export function jobHasErrors(job: Pick<Job, "status" | "result"> | null | undefined): boolean {
  if (!job) return false;
  if (job.status === "failed" || job.status === "completed_with_errors") return true;
  return job.status === "completed" && failureTexts(job.result).length > 0;
}

export function jobHeadline(job: Pick<Job, "status" | "label" | "result">): string {
  if (job.status === "running") return job.label || "Fahrpläne gebuchter Fahrten werden geprüft";
  if (job.status === "failed") return "Prüfung fehlgeschlagen";
  return jobHasErrors(job) ? "Prüfung mit Fehlern beendet" : "Prüfung abgeschlossen";
}

// Each failed route day as one line; older servers send only the texts.
export function failureTexts(result: JobResult | null | undefined): string[] {
  if (Array.isArray(result?.failures) && result.failures.length) {
    return result.failures.map((f) => f.text || `${f.date} ${f.route}: ${f.reason}`);
  }
  return Array.isArray(result?.errors) ? result.errors.map((e) => String(e)) : [];
}

export function progressStatus(job: Pick<Job, "processed" | "total" | "current_date" | "current_route">): string {
  if (!job.current_date) return "";
  return `${job.processed}/${job.total}: ${job.current_date} ${job.current_route ?? ""}`.trim();
}

export interface ImportResult {
  future_bookings?: number;
  future_journeys?: number;
  journeys_deactivated?: number;
  duration_ms?: number;
  served_from_cache?: number | boolean;
  cache_remaining_seconds?: number;
}

export function readOnlineSummary(r: ImportResult): string {
  const n = (v: number | undefined) => v ?? 0;
  let source: string;
  if (r.served_from_cache) {
    const minutes = Math.max(1, Math.ceil(Math.max(0, n(r.cache_remaining_seconds)) / 60));
    source = `Innerhalb der Fünf-Minuten-Sperre wurde der lokale Cache verwendet; ein erneuter Online-Abruf ist in etwa ${plural(minutes, "Minute", "Minuten")} möglich.`;
  } else {
    source = `Der Abruf dauerte ${(n(r.duration_ms) / 1000).toFixed(2).replace(".", ",")} Sekunden und erfolgte direkt online.`;
  }
  const gone = n(r.journeys_deactivated);
  const goneText = gone === 1
    ? "1 zuvor gespeicherte Online-Fahrt ist nicht mehr im Konto sichtbar und wurde lokal ausgeblendet."
    : `${gone} zuvor gespeicherte Online-Fahrten sind nicht mehr im Konto sichtbar und wurden lokal ausgeblendet.`;
  return `Lesen abgeschlossen: ${plural(n(r.future_bookings), "zukünftige Buchung", "zukünftige Buchungen")} mit ${plural(n(r.future_journeys), "einzelnen gebuchten Fahrt", "einzelnen gebuchten Fahrten")} ${n(r.future_bookings) === 1 ? "wurde" : "wurden"} erkannt. ${goneText} ${source} Online wurde nichts verändert.`;
}

export function checkSummary(result: JobResult | null): string {
  const len = (v: unknown[] | undefined) => (Array.isArray(v) ? v.length : 0);
  const errors = failureTexts(result).length;
  const counts = `${plural(len(result?.checked), "Verbindungstag", "Verbindungstage")} online geprüft, ${len(result?.cached)} aus dem Tagescache übernommen; ${errors} Fehler.`;
  return errors ? `Prüfung mit Fehlern beendet: ${counts}` : counts;
}

export function bookingsVisible(count: number): string {
  if (count === 0) return "Noch keine gebuchten Fahrten gespeichert. Bitte zuerst „Online-Buchungen lesen“.";
  return `${plural(count, "gebuchte einzelne Fahrt", "gebuchte einzelne Fahrten")} sichtbar; ein Fahrplan ist eindeutig ausgewählt.`;
}

export interface ToggleCounts {
  marked: number;
  removed: number;
  skipped: number;
  unchanged: number;
}

// A re-activated earlier wish comes back as `updated`: it is wished now, so it counts as marked.
export function addToggle(sum: ToggleCounts, r: { action?: string; added?: number; updated?: number; removed?: number; skipped?: number }): ToggleCounts {
  return {
    marked: sum.marked + (r.added ?? 0) + (r.updated ?? 0),
    removed: sum.removed + (r.removed ?? 0),
    skipped: sum.skipped + (r.skipped ?? 0),
    unchanged: sum.unchanged + (r.action === "unchanged" ? 1 : 0),
  };
}

export const NO_TOGGLES: ToggleCounts = { marked: 0, removed: 0, skipped: 0, unchanged: 0 };

export function toggleSummary(c: ToggleCounts): string {
  const unchanged = c.unchanged
    ? ` ${c.unchanged === 1 ? "1 Abfahrt war" : `${c.unchanged} Abfahrten waren`} bereits so eingestellt und ${c.unchanged === 1 ? "blieb" : "blieben"} unverändert.`
    : "";
  return `${plural(c.marked, "Kojenwacht", "Kojenwachten")} markiert, ${c.removed} entwünscht, ${c.skipped} nicht markierbar.${unchanged} Nur ausgebuchte, nicht bereits gebuchte Abfahrten können Kojenwachten sein.`;
}

export interface NumberCheck {
  value?: number;
  error?: string;
}

// A whole number within bounds, read from the digits themselves, so that a
// value of hundreds of digits is refused and never rounded to something else.
export function checkWholeNumber(text: string, min: number, max: number, what: string): NumberCheck {
  const t = text.trim();
  if (!/^[+-]?\d+$/.test(t)) return { error: `${what} muss eine ganze Zahl sein.` };
  const negative = t.startsWith("-");
  const digits = t.replace(/^[+-]/, "").replace(/^0+(?=\d)/, "");
  const size = digits.length > 15 ? Infinity : Number(digits);
  const value = negative ? -size : size;
  if (!(value >= min && value <= max)) return { error: `${what} muss zwischen ${min} und ${max} liegen.` };
  return { value: value === 0 ? 0 : value };
}

// A reason as a sentence of its own: a full stop added only where none ends it.
function sentence(text: string | undefined): string {
  const t = (text ?? "").trim();
  if (!t) return "";
  return /[.!?]$/.test(t) ? `${t} ` : `${t}. `;
}

export type PolicyKind = "enabled" | "paused" | "shutdown-pending" | "switched-off" | "not-configured" | "failed";

export function servicePolicyLine(p: Policy | null | undefined): { kind: PolicyKind; text: string } {
  if (!p) return { kind: "not-configured", text: "Zentraler Betriebsstatus: noch nicht geprüft." };
  const or = (v: string | undefined, fallback: string) => (v && v.trim() ? displayLocalDateTime(v) : fallback);
  if (p.app_allowed === false) {
    return {
      kind: "switched-off",
      text: `Diese Ausgabe wurde zentral abgeschaltet. Grund: ${or(p.service_message, "nicht angegeben")}. Abschaltzeitpunkt: ${or(p.service_valid_until, "nicht angegeben")}. Die lokale Datenbank wurde nicht gelöscht.`,
    };
  }
  if (p.shutdown_pending) {
    return {
      kind: "shutdown-pending",
      text: `Zentraler Kill-Switch ist vorgemerkt. Die App arbeitet noch bis ${or(p.service_valid_until, "zum festgelegten Zeitpunkt")} weiter. Grund: ${or(p.service_message, "nicht angegeben")}.`,
    };
  }
  if (p.online_allowed === false) {
    return {
      kind: "paused",
      text: `Zentraler Betriebsstatus: Online-Abfragen sind vorübergehend angehalten. ${sentence(p.service_message)}Ende spätestens: ${or(p.service_valid_until, "nicht angegeben")}.`,
    };
  }
  if (!p.configured) {
    return { kind: "not-configured", text: "Zentraler Betriebsstatus: HTTPS-Dienst ist in dieser Ausgabe noch nicht konfiguriert." };
  }
  if (p.error) {
    return { kind: "failed", text: `Zentraler Betriebsstatus: Tagesabfrage nicht erreichbar; der letzte signierte Stand gilt weiter. ${p.error}` };
  }
  return { kind: "enabled", text: `Zentraler Betriebsstatus: Online-Abfragen freigegeben; geprüft ${or(p.checked_at, "heute")}.` };
}

// The watch health as the pages show it: a quiet line while it sees, else a
// banner whose headline is the server's sentence with the button of the reason
// it names, and below it every further reason with its own button.
export type HealthTone = "sees" | "limited" | "blind";

export interface HealthButton {
  fix: Exclude<HealthFix, "">;
  label: string;
}

export interface HealthLine {
  text: string;
  button: HealthButton | null;
}

export interface HealthView {
  tone: HealthTone;
  verdict: string;
  sentence: string;
  button: HealthButton | null;
  more: HealthLine[];
}

const FIX_LABELS: Record<HealthButton["fix"], string> = {
  install_task: "Prüfaufgabe anlegen",
  enter_password: "Kennwort eintragen",
  setup_mail: "E-Mail einrichten",
  setup_channels: "Benachrichtigung einrichten",
};

const TONES: Record<string, HealthTone> = { sieht: "sees", "eingeschränkt": "limited", blind: "blind" };

export function healthView(h: WatchHealth | null | undefined): HealthView | null {
  if (!h || typeof h.verdict !== "string") return null;
  const reasons: HealthReason[] = Array.isArray(h.reasons) ? h.reasons : [];
  // A verdict this page does not know is not taken for "sees".
  const tone = TONES[h.verdict] ?? (reasons.some((r) => r.severity === "blind") ? "blind" : "limited");
  // One button per fix: the second reason with the same remedy needs no second button.
  const offered = new Set<string>();
  const buttonOf = (r: HealthReason): HealthButton | null => {
    if (!(r.fix in FIX_LABELS) || offered.has(r.fix)) return null;
    offered.add(r.fix);
    const fix = r.fix as HealthButton["fix"];
    return { fix, label: r.fix_label || FIX_LABELS[fix] };
  };
  const sentence = h.sentence || (reasons[0]?.text ?? "");
  if (tone === "sees") return { tone, verdict: h.verdict, sentence, button: null, more: [] };
  // The sentence already tells the first reason; it is not repeated below.
  const named = reasons.length > 0 && sentence.includes(reasons[0].text);
  const button = named ? buttonOf(reasons[0]) : null;
  const more = (named ? reasons.slice(1) : reasons).map((r) => ({ text: r.text, button: buttonOf(r) }));
  return { tone, verdict: h.verdict, sentence, button, more };
}

// The push and the webhook: one line each that says whether it will carry a
// freed sailing, and which of the two the health's remedy leads to.
export type ChannelName = "ntfy" | "webhook";

export function channelStatus(name: ChannelName, doc: ChannelsDocument): string {
  if (name === "ntfy") {
    const c = doc.ntfy;
    const token = c.token_saved ? " Ein Zugangstoken ist im sicheren Kennwortspeicher gespeichert." : "";
    if (!c.enabled) return `Ausgeschaltet: Kojenwacht sendet keine Push-Nachricht.${token}`;
    if (!c.ready) return `Eingeschaltet, aber noch nicht fertig: Server und Thema werden gebraucht.${token}`;
    return `Eingeschaltet: Push-Nachrichten gehen an das Thema „${c.topic}“.${token}`;
  }
  const c = doc.webhook;
  if (!c.enabled) return "Ausgeschaltet: Kojenwacht ruft keinen Webhook auf.";
  if (!c.ready) return "Eingeschaltet, aber noch nicht fertig: Die Adresse des Webhooks fehlt.";
  return `Eingeschaltet: Kojenwacht ruft ${c.url} auf.`;
}

// The first channel that is on but cannot send needs the user; else the push comes first.
export function channelToFix(doc: ChannelsDocument | null): ChannelName {
  if (!doc) return "ntfy";
  if (doc.ntfy.enabled && !doc.ntfy.ready) return "ntfy";
  if (doc.webhook.enabled && !doc.webhook.ready) return "webhook";
  return "ntfy";
}
