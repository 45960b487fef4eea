import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, ApiError, RESTARTED, setFreshStateListener, setToken } from "./api";
import { COMPACT_STATE_PATH, expandState } from "./compact";
import {
  bookingsVisible, checkSummary, plural, failureTexts, jobEnded, jobHasErrors, jobHeadline, knowsClock, platformWords, progressDetail,
  progressStatus, readOnlineSummary, servicePolicyLine, takeRules,
} from "./format";
import type { ImportResult } from "./format";
import type { Booking, Job, PlatformWords, ScheduleRecord, StateDocument, StatusDocument } from "./types";
import { BookingsPage } from "./pages/bookings";
import { TasksPage } from "./pages/tasks";
import { SettingsPage } from "./pages/settings";
import { HelpPage } from "./pages/help";

export type PageName = "buchungen" | "einstellungen" | "aufgaben" | "hilfe";

const PATHS: Record<PageName, string> = {
  buchungen: "/buchungen",
  einstellungen: "/einstellungen",
  aufgaben: "/aufgaben",
  hilfe: "/hilfe",
};

function pageFromPath(path: string): PageName {
  const last = path.replace(/\/+$/, "").split("/").pop() ?? "";
  return (Object.keys(PATHS) as PageName[]).find((p) => p === last) ?? "buchungen";
}

// Where an error banner shows: next to the action that failed, on the page
// that action belongs to; "top" is the strip under the toolbar.
// "field" is an error told at its input field already: it needs no banner.
export type ErrorPlace = "top" | "field" | "bookings:setup" | "bookings:wish" | "bookings:actions" | "bookings:health"
  | "einstellungen" | "einstellungen:mail" | "einstellungen:channels" | "aufgaben" | "aufgaben:health" | "aufgaben:watches" | "hilfe";

function pageOfPlace(place: ErrorPlace): PageName | null {
  if (place.startsWith("bookings:")) return "buchungen";
  if (place === "top") return null;
  return place.split(":")[0] as PageName;
}

export interface Banner {
  text: string;
  place: ErrorPlace;
  serial: number;
}

export interface AppContext {
  state: StateDocument;
  words: PlatformWords;
  setState: (update: (s: StateDocument) => StateDocument) => void;
  reload: (first?: boolean) => Promise<StateDocument | null>;
  status: (text: string) => void;
  showError: (error: unknown, place?: ErrorPlace) => void;
  banner: Banner | null;
  dismissError: () => void;
  lastError: string;
  busy: boolean;
  // A timetable of one journey is being read.
  loadingSchedule: boolean;
  runJob: <T>(label: string, job: () => Promise<T>, place?: ErrorPlace) => Promise<T | undefined>;
  navigate: (page: PageName, focus?: string) => void;
  chosenInterval: number;
  setChosenInterval: (minutes: number) => void;
  readOnline: () => void;
  checkAll: () => void;
  focusTarget: string;
  bookingId: number | null;
  setBookingId: (id: number) => void;
  refreshSchedule: (target: Booking | null) => Promise<void>;
  pauseNote: string;
}

const POLL_MS = 400;
const STATUS_REFRESH_MS = 60_000;
// A clean result is read at a glance; one with errors waits for the user.
const SUCCESS_VISIBLE_MS = 5_000;

export function ErrorBanner({ ctx, place }: { ctx: AppContext; place: ErrorPlace }) {
  const banner = ctx.banner;
  if (!banner || banner.place !== place) return null;
  return <BannerBox text={banner.text} onClose={ctx.dismissError} />;
}

function BannerBox({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div class="notice error banner" role="alert" data-place="error">
      <p>{text}</p>
      <button type="button" class="close" onClick={onClose} aria-label="Fehlermeldung schließen">Schließen</button>
    </div>
  );
}

export function App() {
  const [state, setStateRaw] = useState<StateDocument | null>(null);
  const [loadError, setLoadError] = useState("");
  const [statusText, setStatusText] = useState("Bereit.");
  const [lastError, setLastError] = useState("");
  const [banner, setBanner] = useState<Banner | null>(null);
  const [restarted, setRestarted] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [page, setPage] = useState<PageName>(pageFromPath(location.pathname));
  const [focusTarget, setFocusTarget] = useState("");
  const [chosenInterval, setChosenInterval] = useState(1440);
  const [job, setJob] = useState<Job | null>(null);
  const followedJob = useRef("");
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [bookingId, setBookingId] = useState<number | null>(null);
  // The journey on screen: the chosen one while it is still listed, else the first.
  const shownBookingId = state?.bookings.find((b) => b.id === bookingId)?.id ?? state?.bookings[0]?.id ?? null;
  const bookingIdRef = useRef<number | null>(null);
  bookingIdRef.current = shownBookingId;
  const [pause, setPause] = useState<{ id: number; text: string } | null>(null);
  const serial = useRef(0);

  const status = useCallback((text: string) => setStatusText(text), []);

  const showError = useCallback((error: unknown, place: ErrorPlace = "top") => {
    if (error instanceof ApiError && error.restarted) {
      setRestarted(true);
      setLastError(RESTARTED);
      setStatusText(`Fehler: ${RESTARTED}`);
      return;
    }
    const message = error instanceof Error ? error.message : String(error);
    setLastError(message);
    if (place !== "field") setBanner({ text: message, place, serial: ++serial.current });
    setStatusText(`Fehler: ${message}`);
    // Failures the server did not see itself go to its log, so the error report carries them.
    if (!(error instanceof ApiError) || error.status === 0) {
      api.post("/api/errors/log", { message }).catch(() => undefined);
    }
  }, []);
  const dismissError = useCallback(() => setBanner(null), []);

  const setState = useCallback((update: (s: StateDocument) => StateDocument) => {
    setStateRaw((s) => (s ? update(s) : s));
  }, []);

  const reload = useCallback(async (first = false) => {
    try {
      const doc = expandState(await (first ? api.first<StateDocument>(COMPACT_STATE_PATH) : api.get<StateDocument>(COMPACT_STATE_PATH)));
      setToken(doc.csrf_token);
      takeRules(doc);
      setStateRaw(doc);
      setLoadError("");
      return doc;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      setLoadError(message);
      setLastError(message);
      setStatusText(`Fehler: ${message}`);
      return null;
    }
  }, []);

  const runJob = useCallback(async <T,>(label: string, work: () => Promise<T>, place: ErrorPlace = "top") => {
    if (busyRef.current) {
      setStatusText("Es läuft bereits ein Arbeitsschritt.");
      return undefined;
    }
    busyRef.current = true;
    setBusy(true);
    setStatusText(label);
    try {
      return await work();
    } catch (e) {
      showError(e, place);
      return undefined;
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [showError]);

  const mainRef = useRef<HTMLElement>(null);
  const navigate = useCallback((target: PageName, focus = "") => {
    if (location.pathname !== PATHS[target]) history.pushState(null, "", PATHS[target]);
    setPage(target);
    setFocusTarget(focus);
    // A screen reader starts reading the new page, not the toolbar again.
    if (!focus) requestAnimationFrame(() => mainRef.current?.focus({ preventScroll: true }));
  }, []);

  const showJob = useCallback((next: Job | null) => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setJob(next);
    if (next && next.status === "completed" && !jobHasErrors(next)) {
      hideTimer.current = setTimeout(() => setJob(null), SUCCESS_VISIBLE_MS);
    }
  }, []);

  // Polls one booked check to its end, whether this tab started it or found it running.
  const followJob = useCallback(async (jobId: string, first?: Job) => {
    followedJob.current = jobId;
    const poll = async () => {
      try {
        return await api.get<Job>(`/api/jobs/${encodeURIComponent(jobId)}`);
      } catch (e) {
        if (e instanceof ApiError && e.status === 404) {
          throw new Error("Die Prüfung ist abgebrochen, weil Kojenwacht neu gestartet wurde. Bitte „Fahrpläne prüfen“ erneut wählen.");
        }
        throw e;
      }
    };
    let current: Job;
    try {
      current = first ?? await poll();
      for (;;) {
        setJob(current);
        const line = progressStatus(current);
        if (line && current.status === "running") setStatusText(line);
        if (current.status !== "running") break;
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
        current = await poll();
      }
    } finally {
      followedJob.current = "";
    }
    showJob(current);
    if (current.status === "failed") {
      const message = current.error || "Die Prüfung ist fehlgeschlagen.";
      setLastError(message);
      setStatusText(`Fehler: ${message}`);
      return;
    }
    await reload();
    const summary = checkSummary(current.result);
    if (jobHasErrors(current)) setLastError(`${summary} ${failureTexts(current.result).join("; ")}`);
    setStatusText(summary);
  }, [reload, showJob]);

  const resumeJob = useCallback((doc: Pick<StateDocument, "running_job">) => {
    const running = doc.running_job;
    if (!running?.job_id || followedJob.current === running.job_id || busyRef.current) return;
    runJob("Die laufende Prüfung der Fahrpläne wird weiter angezeigt ...", () => followJob(running.job_id, running));
  }, [runJob, followJob]);

  useEffect(() => {
    // A token renewed after a restart came with a whole state document: it is the server's truth now.
    setFreshStateListener((doc) => {
      takeRules(doc as StateDocument);
      setStateRaw(doc as StateDocument);
    });
    reload(true).then((doc) => {
      if (doc) {
        setChosenInterval(doc.settings.watch_interval_minutes || 1440);
        setLastError(doc.last_error ?? "");
        setStatusText(bookingsVisible(doc.bookings.length));
        resumeJob(doc);
      }
    });
    const timer = setInterval(() => {
      // The policy and the watch health change by themselves (a pause ends, a background run fails),
      // and another tab may start a check.
      api.get<StatusDocument>("/api/status")
        .then((doc) => {
          setState((s) => ({ ...s, service_policy: doc.service_policy, watch_health: doc.watch_health }));
          resumeJob(doc);
        })
        .catch(() => undefined);
    }, STATUS_REFRESH_MS);
    const onPop = () => setPage(pageFromPath(location.pathname));
    addEventListener("popstate", onPop);
    return () => {
      clearInterval(timer);
      removeEventListener("popstate", onPop);
      setFreshStateListener(null);
    };
  }, []);

  useEffect(() => () => { if (hideTimer.current) clearTimeout(hideTimer.current); }, []);

  const loadSchedule = useCallback(async (target: Booking) => {
    const record = await api.post<ScheduleRecord>(`/api/bookings/${target.id}/schedule`, { refresh: true });
    // The pause note belongs to the journey it was given for.
    setPause((p) => (record.service_paused ? { id: target.id, text: record.service_paused } : p?.id === target.id ? null : p));
    setState((s) => ({
      ...s,
      bookings: s.bookings.map((b) =>
        b.id === target.id ? { ...b, sailings: record.sailings, query_checked_at: record.query_checked_at } : b),
    }));
    // Departure times the server has not read for this page yet come with the next state document,
    // which holds the sailings just stored.
    if (record.sailings.some((s) => !knowsClock(s.departure_time))) await reload();
    return record;
  }, [setState, reload]);

  const scheduleStatus = (record: ScheduleRecord) => {
    if (record.service_paused) return record.service_paused;
    const count = plural(record.sailings.length, "Abfahrt", "Abfahrten");
    if (record.cache_limit_used) {
      return `${count} sofort aus dem Cache angezeigt. Der nächste Online-Abruf ist nach ${plural(record.refresh_minutes, "Minute", "Minuten")} möglich.`;
    }
    return `${count} für die ausgewählte gebuchte Fahrt angezeigt.`;
  };

  // Each choice of a journey loads its timetable, even while an earlier one is still being read;
  // only the answer for the latest choice speaks in the status line.
  const scheduleSerial = useRef(0);
  const [scheduleLoads, setScheduleLoads] = useState(0);
  const refreshSchedule = useCallback(async (target: Booking | null) => {
    if (!target) {
      setStatusText("Bitte zuerst oben eine gebuchte Fahrt auswählen.");
      return;
    }
    if (target.origin_code === "" || target.destination_code === "") {
      setStatusText("Die Häfen dieser Fahrt konnten nicht zugeordnet werden.");
      return;
    }
    const mine = ++scheduleSerial.current;
    setScheduleLoads((n) => n + 1);
    setStatusText("Gespeicherter Fahrplan ist sichtbar; die Online-Fassung wird lesend aktualisiert ...");
    try {
      const record = await loadSchedule(target);
      if (mine === scheduleSerial.current) setStatusText(scheduleStatus(record));
    } catch (e) {
      if (mine === scheduleSerial.current) showError(e, "bookings:actions");
    } finally {
      setScheduleLoads((n) => n - 1);
    }
  }, [loadSchedule, showError]);

  const readOnline = useCallback(() => {
    if (!state) return;
    const words = platformWords(state);
    if (!state.account_setup.complete) {
      if (state.account_setup.credential_candidates.length === 0) {
        navigate("einstellungen", "username");
        setStatusText("Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des persönlichen meineFähre-Kontos ein.");
      } else {
        navigate("buchungen");
        setStatusText(`Bitte übernehmen Sie zuerst die im Kennwortspeicher (${words.credential_store}) vorhandenen Kontodaten oder tragen Sie sie in Einstellungen selbst ein.`);
      }
      return;
    }
    runJob("Online-Buchungen werden nur gelesen ...", async () => {
      const answer = await api.post<{ result: ImportResult; bookings: Booking[] }>("/api/bookings/read-online");
      setState((s) => ({ ...s, bookings: answer.bookings }));
      navigate("buchungen");
      const summary = readOnlineSummary(answer.result);
      setStatusText(summary);
      // The selected journey shows its timetable at once: stored, or read now if the stored one is too old.
      const target = answer.bookings.find((b) => b.id === bookingIdRef.current) ?? answer.bookings[0];
      if (target && target.origin_code && target.destination_code) {
        try {
          await loadSchedule(target);
        } catch (e) {
          showError(e, "bookings:actions");
          return;
        }
        setStatusText(summary);
      }
    });
  }, [state, navigate, runJob, setState, loadSchedule, showError]);

  const checkAll = useCallback(() => {
    if (busyRef.current) {
      setStatusText("Es läuft bereits ein Arbeitsschritt.");
      return;
    }
    runJob("Fahrpläne aller zukünftigen gebuchten Fahrten werden gelesen ...", async () => {
      showJob(null);
      // While a check runs the server hands out that one's id again, so two tabs follow the same job.
      const { job_id } = await api.post<{ job_id: string }>("/api/bookings/check");
      await followJob(job_id);
      navigate("buchungen");
    }, "bookings:actions");
  }, [runJob, followJob, navigate, showJob]);

  const words = useMemo(() => platformWords(state), [state]);
  const pauseNote = pause && pause.id === shownBookingId ? pause.text : "";
  const ctx: AppContext | null = useMemo(() => state && ({
    state, words, setState, reload, status, showError, banner, dismissError, lastError, busy,
    loadingSchedule: scheduleLoads > 0, runJob, navigate, chosenInterval, setChosenInterval, readOnline, checkAll,
    focusTarget, bookingId, setBookingId, refreshSchedule, pauseNote,
  }), [state, words, setState, reload, status, showError, banner, dismissError, lastError, busy, scheduleLoads, runJob,
    navigate, chosenInterval, readOnline, checkAll, focusTarget, bookingId, refreshSchedule, pauseNote]);

  const policy = servicePolicyLine(state?.service_policy);
  const switchedOff = policy.kind === "switched-off";

  useEffect(() => {
    const titles: Record<PageName, string> = {
      buchungen: "Gebuchte Fahrten", einstellungen: "Einstellungen", aufgaben: "Aufgaben", hilfe: "Hilfe",
    };
    document.title = `${titles[page]} – Kojenwacht`;
  }, [page]);

  // Bars that stick to the bottom stand above the status line, however many lines it takes.
  const footerRef = useRef<HTMLElement>(null);
  useEffect(() => {
    const el = footerRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() =>
      document.documentElement.style.setProperty("--status-height", `${el.offsetHeight}px`));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const nav = (target: PageName, label: string, short: string) => (
    <a
      href={PATHS[target]}
      class="tool"
      aria-label={label}
      aria-current={page === target ? "page" : undefined}
      onClick={(e) => { e.preventDefault(); navigate(target); }}
    >
      <span class="long">{label}</span><span class="short">{short}</span>
    </a>
  );

  // An error whose own place is not on screen shows under the toolbar instead.
  const topBanner = banner && (banner.place === "top" || (pageOfPlace(banner.place) !== page) || !ctx) ? banner : null;
  const failures = job ? failureTexts(job.result) : [];
  if (job?.status === "failed" && job.error) failures.push(job.error);
  const jobErrors = jobHasErrors(job);

  return (
    <div class="shell">
      <a class="skip" href="#main">Zum Inhalt springen</a>
      <header class="header">
        <div class="brand">
          <img src="/logo-tidora.svg" alt="" width="32" height="32" />
          <h1>Kojenwacht</h1>
        </div>
        <p class="safety">Liest nur – bucht, ändert und storniert nichts</p>
      </header>
      <nav class="toolbar" aria-label="Hauptnavigation">
        <button type="button" class="tool" aria-label="Online-Buchungen lesen" onClick={readOnline} disabled={!state || switchedOff}
          title="Meldet sich mit dem persönlichen Buchungskonto an und liest ausschließlich die online angezeigte Buchungsliste. Nach dem bestätigten Ergebnis wechselt die App sofort zu Gebuchte Fahrten; online werden keinerlei Daten verändert.">
          <span class="long">Online-Buchungen lesen</span><span class="short">Buchungen</span>
        </button>
        {nav("buchungen", "Gebuchte Fahrten", "Fahrten")}
        {nav("einstellungen", "Einstellungen", "Einstellungen")}
        {nav("aufgaben", "Aufgaben", "Aufgaben")}
        {nav("hilfe", "Hilfe", "Hilfe")}
      </nav>
      {(job || restarted || topBanner) && (
        <div class="sticky-top">
          {restarted && (
            <div class="notice error banner restart" role="alert">
              <p>{RESTARTED}</p>
              <button type="button" class="primary" onClick={() => location.reload()}>Seite neu laden</button>
            </div>
          )}
          {job && (
            <section class={`progress${jobErrors ? " has-errors" : ""}`} aria-label="Fortschritt der Fahrplanprüfung" data-status={job.status}>
              <div class="progress-head">
                <strong class="progress-work" id="check-title">{jobHeadline(job)}</strong>
                <span id="check-detail" class="progress-detail" data-status={job.status}>{progressDetail(job)}</span>
                {jobEnded(job) && (
                  <button type="button" class="close" onClick={() => showJob(null)}>Ausblenden</button>
                )}
              </div>
              <progress id="check-progress" max={100} value={job.percent ?? 0} aria-labelledby="check-title" aria-describedby="check-detail">
                {Math.round(job.percent ?? 0)} %
              </progress>
              {failures.length > 0 && (
                <ul class="failures" id="check-failures" aria-label="Fehler der Prüfung" tabIndex={0}>
                  {failures.map((text, i) => <li key={i}>{text}</li>)}
                </ul>
              )}
            </section>
          )}
          {topBanner && <BannerBox text={topBanner.text} onClose={dismissError} />}
        </div>
      )}
      <p class={`policy policy-${policy.kind}`} role="status" data-kind={policy.kind}>{policy.text}</p>
      <main id="main" class="page" tabIndex={-1} ref={mainRef}>
        {!ctx && (loadError
          ? <div class="notice error" role="alert">Die Daten konnten nicht geladen werden: {loadError}
              <button type="button" onClick={() => reload()}>Erneut versuchen</button></div>
          : <p>Daten werden geladen …</p>)}
        {ctx && switchedOff && <div class="notice error" role="alert">{policy.text}</div>}
        {ctx && !switchedOff && page === "buchungen" && <BookingsPage ctx={ctx} />}
        {ctx && !switchedOff && page === "einstellungen" && <SettingsPage ctx={ctx} />}
        {ctx && !switchedOff && page === "aufgaben" && <TasksPage ctx={ctx} />}
        {ctx && page === "hilfe" && <HelpPage ctx={ctx} />}
      </main>
      <footer class="statusbar" role="status" aria-live="polite" id="statusbar" ref={footerRef}>
        {(busy || scheduleLoads > 0) && <span class="spinner" aria-hidden="true" />}{statusText}
      </footer>
    </div>
  );
}
