import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, ApiError, setToken } from "./api";
import { checkSummary, progressDetail, progressStatus, readOnlineSummary, servicePolicyLine } from "./format";
import type { ImportResult } from "./format";
import type { Booking, Job, StateDocument } from "./types";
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

export interface AppContext {
  state: StateDocument;
  setState: (update: (s: StateDocument) => StateDocument) => void;
  reload: (first?: boolean) => Promise<StateDocument | null>;
  status: (text: string) => void;
  showError: (error: unknown) => void;
  lastError: string;
  busy: boolean;
  runJob: <T>(label: string, job: () => Promise<T>) => Promise<T | undefined>;
  navigate: (page: PageName, focus?: string) => void;
  chosenInterval: number;
  setChosenInterval: (minutes: number) => void;
  readOnline: () => void;
  checkAll: () => void;
  focusTarget: string;
}

const POLL_MS = 400;
const POLICY_REFRESH_MS = 60_000;

export function App() {
  const [state, setStateRaw] = useState<StateDocument | null>(null);
  const [loadError, setLoadError] = useState("");
  const [statusText, setStatusText] = useState("Bereit.");
  const [lastError, setLastError] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [page, setPage] = useState<PageName>(pageFromPath(location.pathname));
  const [focusTarget, setFocusTarget] = useState("");
  const [chosenInterval, setChosenInterval] = useState(1440);
  const [job, setJob] = useState<Job | null>(null);

  const status = useCallback((text: string) => setStatusText(text), []);

  const showError = useCallback((error: unknown) => {
    const message = error instanceof Error ? error.message : String(error);
    setLastError(message);
    setStatusText(`Fehler: ${message}`);
    // Failures the server did not see itself go to its log, so the error report carries them.
    if (!(error instanceof ApiError) || error.status === 0) {
      api.post("/api/errors/log", { message }).catch(() => undefined);
    }
  }, []);

  const setState = useCallback((update: (s: StateDocument) => StateDocument) => {
    setStateRaw((s) => (s ? update(s) : s));
  }, []);

  const reload = useCallback(async (first = false) => {
    try {
      const doc = await (first ? api.first<StateDocument>("/api/state") : api.get<StateDocument>("/api/state"));
      setToken(doc.csrf_token);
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

  useEffect(() => {
    reload(true).then((doc) => {
      if (doc) {
        setChosenInterval(doc.settings.watch_interval_minutes || 1440);
        setStatusText(`${doc.bookings.length} gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig ausgewählt.`);
      }
    });
    const timer = setInterval(() => {
      // The policy can change by itself (a pause ends, a switch-off comes due).
      api.get<StateDocument>("/api/state")
        .then((doc) => setState((s) => ({ ...s, service_policy: doc.service_policy })))
        .catch(() => undefined);
    }, POLICY_REFRESH_MS);
    const onPop = () => setPage(pageFromPath(location.pathname));
    addEventListener("popstate", onPop);
    return () => {
      clearInterval(timer);
      removeEventListener("popstate", onPop);
    };
  }, [reload, setState]);

  const mainRef = useRef<HTMLElement>(null);
  const navigate = useCallback((target: PageName, focus = "") => {
    if (location.pathname !== PATHS[target]) history.pushState(null, "", PATHS[target]);
    setPage(target);
    setFocusTarget(focus);
    // A screen reader starts reading the new page, not the toolbar again.
    if (!focus) requestAnimationFrame(() => mainRef.current?.focus({ preventScroll: true }));
  }, []);

  const runJob = useCallback(async <T,>(label: string, work: () => Promise<T>) => {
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
      showError(e);
      return undefined;
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [showError]);

  const readOnline = useCallback(() => {
    if (!state) return;
    if (!state.account_setup.complete) {
      if (state.account_setup.credential_candidates.length === 0) {
        navigate("einstellungen", "username");
        setStatusText("Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des persönlichen meineFähre-Kontos ein.");
      } else {
        navigate("buchungen");
        setStatusText("Bitte übernehmen Sie zuerst die bereits vorhandenen Windows-Kontodaten oder tragen Sie sie in Einstellungen selbst ein.");
      }
      return;
    }
    runJob("Online-Buchungen werden nur gelesen ...", async () => {
      const answer = await api.post<{ result: ImportResult; bookings: Booking[] }>("/api/bookings/read-online");
      setState((s) => ({ ...s, bookings: answer.bookings }));
      navigate("buchungen");
      setStatusText(readOnlineSummary(answer.result));
    });
  }, [state, navigate, runJob, setState]);

  const checkAll = useCallback(() => {
    if (busyRef.current) {
      setStatusText("Es läuft bereits ein Arbeitsschritt.");
      return;
    }
    runJob("Fahrpläne aller zukünftigen gebuchten Fahrten werden gelesen ...", async () => {
      setJob(null);
      const { job_id } = await api.post<{ job_id: string }>("/api/bookings/check");
      let current: Job;
      for (;;) {
        current = await api.get<Job>(`/api/jobs/${encodeURIComponent(job_id)}`);
        setJob(current);
        const line = progressStatus(current);
        if (line && current.status === "running") setStatusText(line);
        if (current.status !== "running") break;
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
      if (current.status === "failed") throw new Error(current.error || "Die Prüfung ist fehlgeschlagen.");
      await reload();
      navigate("buchungen");
      setStatusText(checkSummary(current.result));
    });
  }, [runJob, reload, navigate]);

  const ctx: AppContext | null = useMemo(() => state && ({
    state, setState, reload, status, showError, lastError, busy, runJob, navigate,
    chosenInterval, setChosenInterval, readOnline, checkAll, focusTarget,
  }), [state, setState, reload, status, showError, lastError, busy, runJob, navigate, chosenInterval, readOnline, checkAll, focusTarget]);

  const policy = servicePolicyLine(state?.service_policy);
  const switchedOff = policy.kind === "switched-off";

  useEffect(() => {
    const titles: Record<PageName, string> = {
      buchungen: "Gebuchte Fahrten", einstellungen: "Einstellungen", aufgaben: "Aufgaben", hilfe: "Hilfe",
    };
    document.title = `${titles[page]} – Kojenwacht`;
  }, [page]);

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
      {job && (
        <section class="progress" aria-label="Fortschritt der Fahrplanprüfung">
          <div class="progress-bar">
            <progress id="check-progress" max={100} value={job.percent ?? 0} aria-describedby="check-detail">
              {Math.round(job.percent ?? 0)} %
            </progress>
            <span class="progress-work">{job.label}</span>
          </div>
          <span id="check-detail" class="progress-detail" data-status={job.status}>{progressDetail(job)}</span>
          {job.status !== "running" && (
            <button type="button" class="close" onClick={() => setJob(null)}>Ausblenden</button>
          )}
        </section>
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
      <footer class="statusbar" role="status" aria-live="polite" id="statusbar">
        {busy && <span class="spinner" aria-hidden="true" />}{statusText}
      </footer>
    </div>
  );
}
