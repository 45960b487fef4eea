import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api";
import type { AppContext } from "../app";

const SAVE_PAUSE_MS = 350;

export function SettingsPage({ ctx }: { ctx: AppContext }) {
  const settings = ctx.state.settings;
  const [username, setUsername] = useState(settings.booking_username);
  const [password, setPassword] = useState("");
  const [passwordEdited, setPasswordEdited] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [historyDays, setHistoryDays] = useState(String(settings.booking_history_days));
  const [expert, setExpert] = useState(settings.expert_mode);
  const [saveError, setSaveError] = useState("");
  const [credentialStatus, setCredentialStatus] = useState(
    settings.password_saved ? "Aus Windows-Anmeldeinformationen geladen." : "Kein gespeichertes Windows-Kennwort gefunden.");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const userRef = useRef<HTMLInputElement>(null);
  // The save reads the latest field values, not those of the render that scheduled it.
  const latest = useRef({ username, password, passwordEdited, historyDays, expert });
  latest.current = { username, password, passwordEdited, historyDays, expert };

  useEffect(() => {
    if (ctx.focusTarget === "username") userRef.current?.focus();
  }, [ctx.focusTarget]);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const save = async () => {
    timer.current = null;
    const v = latest.current;
    const days = v.historyDays.trim();
    if (!/^-?\d+$/.test(days)) {
      const message = "Die Zahl der sichtbaren vergangenen Tage muss eine ganze Zahl sein.";
      setSaveError(message);
      ctx.showError(new Error(message));
      return;
    }
    try {
      await api.post("/api/settings", {
        booking_username: v.username.trim(),
        booking_password: v.passwordEdited ? v.password : "",
        booking_history_days: Number(days),
        watch_interval_minutes: ctx.state.settings.watch_interval_minutes,
        expert_mode: v.expert,
      });
      setSaveError("");
      setPasswordEdited(false);
      setCredentialStatus("In Windows-Anmeldeinformationen gespeichert und geladen.");
      await ctx.reload();
      ctx.status("Einstellungen wurden automatisch gespeichert.");
    } catch (e) {
      setSaveError(e instanceof Error ? e.message : String(e));
      ctx.showError(e);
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
        ctx.showError(e);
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
      setCredentialStatus(doc.account_setup.complete
        ? "Aus Windows-Anmeldeinformationen geladen." : "Kein gespeichertes Windows-Kennwort gefunden.");
    } catch (e) {
      setCredentialStatus("Windows-Kennwort konnte nicht geladen werden.");
      ctx.showError(e);
    }
  };

  const testAccount = () =>
    ctx.runJob("Das persönliche Konto wird ausschließlich lesend getestet ...", async () => {
      const r = await api.post<{ ok: boolean; bookings_seen: number; duration_ms: number }>("/api/credentials/test");
      ctx.status(`Anmeldung und Leserecht funktionieren. Probeweise gelesen: ${r.bookings_seen} Einträge der Buchungsliste in ${(r.duration_ms / 1000).toFixed(2).replace(".", ",")} Sekunden. Es wurde nichts gespeichert, gesucht, gebucht, geändert oder storniert.`);
    });

  return (
    <div class="settings">
      <h2>Einstellungen</h2>
      <fieldset class="box">
        <legend>Persönliches Buchungskonto (nur lesend)</legend>
        <div class="form-grid">
          <label for="username">Benutzername / E-Mail:</label>
          <input id="username" ref={userRef} type="email" autocomplete="username" value={username}
            title="Die E-Mail-Adresse des persönlichen meineFähre-Kontos. Dieses Konto wird ausschließlich zum Lesen eigener Online-Buchungen und der dazugehörigen Fahrpläne verwendet."
            onInput={(e) => { setUsername(e.currentTarget.value); schedule(); }} onBlur={schedule} />
          <label for="password">Kennwort:</label>
          <div class="password-row">
            <input id="password" type={showPassword ? "text" : "password"} autocomplete="current-password"
              value={password} placeholder={settings.password_saved && !passwordEdited ? "gespeichert" : ""}
              aria-describedby="credential-status"
              title="Das bekannte Kennwort wird aus der Windows-Anmeldeinformationsverwaltung geladen und verdeckt dargestellt. Mit Kennwort anzeigen kann es vorübergehend sichtbar gemacht werden. Es wird nie in der Projektkonfiguration gespeichert."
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
            aria-invalid={saveError ? "true" : undefined} aria-describedby="settings-error"
            title="Legt fest, wie viele bereits vergangene gebuchte Fahrten lokal noch dargestellt werden. Ältere Datensätze bleiben in der Datenbank, erscheinen aber nicht in der normalen Ansicht."
            onInput={(e) => { setHistoryDays(e.currentTarget.value); schedule(); }} onBlur={schedule}
            onKeyDown={(e) => { if (e.key === "Enter") schedule(); }} />
        </div>
        <p id="settings-error" class="field-error" role="alert">{saveError}</p>
        <p id="credential-status" class="muted">{credentialStatus}</p>
        <div class="button-row">
          <button type="button" onClick={testAccount} disabled={ctx.busy}
            title="Meldet sich mit dem persönlichen Konto an und liest ausschließlich die online angezeigte Buchungsliste zur Rechteprüfung. Es wird kein Fahrplan gesucht und keine Buchung angelegt, geändert oder storniert.">
            Persönliches Konto nur testen
          </button>
          <button type="button" onClick={reloadCredential}
            title="Liest Benutzername und Kennwort erneut aus dem zugeordneten Windows-Anmeldeinformationsziel.">
            Aus Windows neu laden
          </button>
        </div>
      </fieldset>
      <p class="muted"
        title="Das frühere ‚Windows-Ziel‘ ist nur der technische Bezeichner des sicheren Windows-Kennworteintrags. Es ist weder eine Internetadresse noch ein Buchungsziel.">
        Speichername in der {settings.credential_source}: {settings.credential_target}<br />
        Dieser technische Name sagt Windows, unter welchem Eintrag Benutzername und Kennwort sicher abgelegt und wiedergefunden werden.
      </p>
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
  const take = async (target: string, username: string) => {
    try {
      const r = await api.post<{ imported: boolean; booking_username: string }>("/api/credentials/import", { source_target: target });
      await ctx.reload();
      ctx.status(`Die vorhandenen Windows-Kontodaten für ${r.booking_username || username} wurden übernommen. Sie können jetzt die Online-Buchungen lesen.`);
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      ctx.showError(new Error(`Kontodaten konnten nicht übernommen werden: ${message}`));
    }
  };
  return (
    <section class="box setup" aria-labelledby="setup-title">
      <h2 id="setup-title" class="section-title">Erster Start – persönliche Kontodaten</h2>
      <p>
        {candidates.length > 0
          ? "Beim ersten Start müssen zunächst die persönlichen Kontodaten eingetragen werden. Windows enthält bereits passende meineFähre-Kontodaten. Kojenwacht übernimmt sie nur nach Ihrem Klick und zeigt das Kennwort dabei nicht an."
          : "Beim ersten Start müssen zunächst die persönlichen Kontodaten eingetragen werden. In der Windows-Anmeldeinformationsverwaltung wurde kein passender Eintrag gefunden. Öffnen Sie jetzt die Einstellungen und tragen Sie E-Mail-Adresse und Kennwort einmalig ein."}
      </p>
      <div class="button-row">
        {candidates.map((c) => (
          <button type="button" key={c.target} onClick={() => take(c.target, c.username)}
            title={`Übernimmt Benutzername und Kennwort für ${c.username} aus der Windows-Anmeldeinformationsverwaltung. Das Kennwort wird weder angezeigt noch protokolliert.`}>
            {c.username} aus Windows übernehmen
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
    </section>
  );
}
