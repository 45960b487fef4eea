import { useEffect, useRef, useState } from "preact/hooks";
import { api, ApiError } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext } from "../app";
import { checkWholeNumber } from "../format";
import type { PlatformWords } from "../types";
import { MailBox } from "./mail";

const SAVE_PAUSE_MS = 350;
const HISTORY_DAYS_MAX = 3650;

interface FieldError {
  text: string;
  field: string;
}

const loaded = (w: PlatformWords) => `Kennwort aus dem sicheren Kennwortspeicher geladen (${w.credential_store}).`;
const missing = (w: PlatformWords) => `Kein gespeichertes Kennwort im sicheren Kennwortspeicher (${w.credential_store}) gefunden.`;

export function SettingsPage({ ctx }: { ctx: AppContext }) {
  const settings = ctx.state.settings;
  const words = ctx.words;
  const [username, setUsername] = useState(settings.booking_username);
  const [password, setPassword] = useState("");
  const [passwordEdited, setPasswordEdited] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [historyDays, setHistoryDays] = useState(String(settings.booking_history_days));
  const [expert, setExpert] = useState(settings.expert_mode);
  const [saveError, setSaveErrorState] = useState<FieldError>({ text: "", field: "" });
  const setSaveError = (text: string, field = "") => setSaveErrorState({ text, field });
  const [credentialStatus, setCredentialStatus] = useState(settings.password_saved ? loaded(words) : missing(words));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const userRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  // The save reads the latest field values, not those of the render that scheduled it.
  const latest = useRef({ username, password, passwordEdited, historyDays, expert });
  latest.current = { username, password, passwordEdited, historyDays, expert };

  useEffect(() => {
    if (ctx.focusTarget === "username") userRef.current?.focus();
    else if (ctx.focusTarget === "password") passwordRef.current?.focus();
  }, [ctx.focusTarget]);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const save = async () => {
    timer.current = null;
    const v = latest.current;
    const days = checkWholeNumber(v.historyDays, 0, HISTORY_DAYS_MAX, "Die Zahl der sichtbaren vergangenen Tage");
    if (days.error) {
      // A refused value is told at its field, where the user is typing.
      setSaveError(days.error, "booking_history_days");
      ctx.showError(new Error(days.error), "field");
      return;
    }
    try {
      await api.post("/api/settings", {
        booking_username: v.username.trim(),
        booking_password: v.passwordEdited ? v.password : "",
        booking_history_days: days.value,
        watch_interval_minutes: ctx.state.settings.watch_interval_minutes,
        expert_mode: v.expert,
      });
      setSaveError("");
      if (v.passwordEdited) {
        setCredentialStatus(`Im sicheren Kennwortspeicher (${words.credential_store}) gespeichert und geladen.`);
      }
      setPasswordEdited(false);
      await ctx.reload();
      ctx.status("Einstellungen wurden automatisch gespeichert.");
    } catch (e) {
      if (!(e instanceof ApiError && e.restarted)) {
        setSaveError(e instanceof Error ? e.message : String(e), e instanceof ApiError ? e.field : "");
      }
      ctx.showError(e, "field");
    }
  };

  const schedule = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(save, SAVE_PAUSE_MS);
  };

  const toggleShow = async (on: boolean) => {
    setShowPassword(on);
    // Only the stored password is fetched; a freshly typed one is already in the field.
    if (on && !passwordEdited && settings.password_saved) {
      try {
        const stored = await api.post<{ username: string; password: string }>("/api/credentials/reveal");
        setPassword(stored.password);
      } catch (e) {
        ctx.showError(e, "einstellungen");
      }
    }
    if (!on && !passwordEdited) setPassword("");
  };

  const reloadCredential = async () => {
    try {
      const doc = await ctx.reload();
      if (!doc) return;
      setUsername(doc.settings.booking_username);
      setPassword("");
      setPasswordEdited(false);
      setShowPassword(false);
      setCredentialStatus(doc.account_setup.complete ? loaded(ctx.words) : missing(ctx.words));
    } catch (e) {
      setCredentialStatus(`Das Kennwort konnte nicht aus dem sicheren Kennwortspeicher (${words.credential_store}) geladen werden.`);
      ctx.showError(e, "einstellungen");
    }
  };

  const testAccount = () =>
    ctx.runJob("Das persönliche Konto wird ausschließlich lesend getestet ...", async () => {
      const r = await api.post<{ ok: boolean; bookings_seen: number; duration_ms: number }>("/api/credentials/test");
      ctx.status(`Anmeldung und Leserecht funktionieren. Probeweise gelesen: ${r.bookings_seen === 1 ? "1 Eintrag" : `${r.bookings_seen} Einträge`} der Buchungsliste in ${(r.duration_ms / 1000).toFixed(2).replace(".", ",")} Sekunden. Es wurde nichts gespeichert, gesucht, gebucht, geändert oder storniert.`);
    }, "einstellungen");

  const invalid = (field: string) => (saveError.text && saveError.field === field ? "true" : undefined);
  const describedBy = (field: string, own = "") =>
    [own, saveError.text && saveError.field === field ? "settings-error" : ""].filter(Boolean).join(" ") || undefined;

  return (
    <div class="settings">
      <h2>Einstellungen</h2>
      <fieldset class="box">
        <legend>Persönliches Buchungskonto (nur lesend)</legend>
        <div class="form-grid">
          <label for="username">Benutzername / E-Mail:</label>
          <input id="username" ref={userRef} type="email" autocomplete="username" value={username}
            aria-invalid={invalid("booking_username")} aria-describedby={describedBy("booking_username")}
            title="Die E-Mail-Adresse des persönlichen meineFähre-Kontos. Dieses Konto wird ausschließlich zum Lesen eigener Online-Buchungen und der dazugehörigen Fahrpläne verwendet."
            onInput={(e) => { setUsername(e.currentTarget.value); schedule(); }} onBlur={schedule} />
          <label for="password">Kennwort:</label>
          <div class="password-row">
            <input id="password" ref={passwordRef} type={showPassword ? "text" : "password"} autocomplete="current-password"
              value={password} placeholder={settings.password_saved && !passwordEdited ? "gespeichert" : ""}
              aria-describedby={describedBy("booking_password", "credential-status")} aria-invalid={invalid("booking_password")}
              title={`Das bekannte Kennwort wird aus dem sicheren Kennwortspeicher (${words.credential_store}) geladen und verdeckt dargestellt. Mit Kennwort anzeigen kann es vorübergehend sichtbar gemacht werden. Es wird nie in der Projektkonfiguration gespeichert.`}
              onInput={(e) => { setPassword(e.currentTarget.value); setPasswordEdited(true); schedule(); }}
              onBlur={() => { if (passwordEdited) schedule(); }} />
            <label class="check">
              <input type="checkbox" id="show-password" checked={showPassword}
                onChange={(e) => toggleShow(e.currentTarget.checked)} />
              Kennwort anzeigen
            </label>
          </div>
          <label for="history-days">Vergangene Fahrten anzeigen (Tage):</label>
          <input id="history-days" inputMode="numeric" value={historyDays} size={10}
            aria-invalid={invalid("booking_history_days")} aria-describedby={describedBy("booking_history_days")}
            title="Legt fest, wie viele bereits vergangene gebuchte Fahrten lokal noch dargestellt werden. Ältere Datensätze bleiben in der Datenbank, erscheinen aber nicht in der normalen Ansicht."
            onInput={(e) => { setHistoryDays(e.currentTarget.value); schedule(); }} onBlur={schedule}
            onKeyDown={(e) => { if (e.key === "Enter") schedule(); }} />
        </div>
        <p id="settings-error" class="field-error" role="alert" data-field={saveError.field || undefined}>{saveError.text}</p>
        <p id="credential-status" class="muted">{credentialStatus}</p>
        <div class="button-row">
          <button type="button" onClick={testAccount} disabled={ctx.busy}
            title="Meldet sich mit dem persönlichen Konto an und liest ausschließlich die online angezeigte Buchungsliste zur Rechteprüfung. Es wird kein Fahrplan gesucht und keine Buchung angelegt, geändert oder storniert.">
            Persönliches Konto nur testen
          </button>
          <button type="button" onClick={reloadCredential}
            title={`Liest Benutzername und Kennwort erneut aus dem zugeordneten Eintrag im sicheren Kennwortspeicher (${words.credential_store}).`}>
            Aus dem Kennwortspeicher neu laden
          </button>
        </div>
        <ErrorBanner ctx={ctx} place="einstellungen" />
      </fieldset>
      <p class="muted"
        title="Der Speichername ist nur der technische Bezeichner des sicheren Kennworteintrags. Er ist weder eine Internetadresse noch ein Buchungsziel.">
        Speichername im sicheren Kennwortspeicher ({settings.credential_source || words.credential_store}): {settings.credential_target}<br />
        Unter diesem technischen Namen liegen Benutzername und Kennwort sicher im Kennwortspeicher und werden dort wiedergefunden.
      </p>
      <MailBox ctx={ctx} />
      <fieldset class="box">
        <legend>Bedienmodus</legend>
        <label class="check">
          <input type="checkbox" id="expert-mode" checked={expert}
            onChange={(e) => { setExpert(e.currentTarget.checked); latest.current.expert = e.currentTarget.checked; save(); }} />
          Experte – zusätzliche technische Meldungen und Hilfe anzeigen
        </label>
      </fieldset>
    </div>
  );
}

export function AccountSetup({ ctx }: { ctx: AppContext }) {
  const candidates = ctx.state.account_setup.credential_candidates;
  const store = ctx.words.credential_store;
  const take = async (target: string, username: string) => {
    try {
      const r = await api.post<{ imported: boolean; booking_username: string }>("/api/credentials/import", { source_target: target });
      await ctx.reload();
      ctx.status(`Die vorhandenen Kontodaten für ${r.booking_username || username} wurden aus dem Kennwortspeicher (${store}) übernommen. Sie können jetzt die Online-Buchungen lesen.`);
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      ctx.showError(new Error(`Kontodaten konnten nicht übernommen werden: ${message}`), "bookings:setup");
    }
  };
  return (
    <section class="box setup" aria-labelledby="setup-title">
      <h2 id="setup-title" class="section-title">Erster Start – persönliche Kontodaten</h2>
      <p>
        {candidates.length > 0
          ? `Beim ersten Start müssen zunächst die persönlichen Kontodaten eingetragen werden. Der sichere Kennwortspeicher (${store}) enthält bereits passende meineFähre-Kontodaten. Kojenwacht übernimmt sie nur nach Ihrem Klick und zeigt das Kennwort dabei nicht an.`
          : `Beim ersten Start müssen zunächst die persönlichen Kontodaten eingetragen werden. Im sicheren Kennwortspeicher (${store}) wurde kein passender Eintrag gefunden. Öffnen Sie jetzt die Einstellungen und tragen Sie E-Mail-Adresse und Kennwort einmalig ein.`}
      </p>
      <div class="button-row">
        {candidates.map((c) => (
          <button type="button" key={c.target} onClick={() => take(c.target, c.username)}
            title={`Übernimmt Benutzername und Kennwort für ${c.username} aus dem sicheren Kennwortspeicher (${store}). Das Kennwort wird weder angezeigt noch protokolliert.`}>
            Kontodaten von {c.username} übernehmen
          </button>
        ))}
        <button type="button" onClick={() => {
          ctx.navigate("einstellungen", "username");
          ctx.status("Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des persönlichen meineFähre-Kontos ein.");
        }}
          title="Wechselt direkt zu Einstellungen und setzt den Eingabefokus auf die E-Mail-Adresse des persönlichen meineFähre-Kontos.">
          Kontodaten selbst eintragen
        </button>
      </div>
      <ErrorBanner ctx={ctx} place="bookings:setup" />
    </section>
  );
}
