import { useEffect, useRef, useState } from "preact/hooks";
import { api, ApiError } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext } from "../app";
import { checkWholeNumber } from "../format";
import type { MailSettings, TestMailAnswer } from "../types";
import { ChannelsBox } from "./channels";

const DEFAULT_PORT = 465;

interface Fields {
  smtp_server: string;
  smtp_port: string;
  sender_address: string;
  smtp_username: string;
  smtp_password: string;
}

const fieldsOf = (m: MailSettings): Fields => ({
  smtp_server: m.smtp_server,
  smtp_port: String(m.smtp_port || DEFAULT_PORT),
  sender_address: m.sender_address,
  smtp_username: m.smtp_username,
  smtp_password: "",
});

// The notification mailbox: its four settings and its login, saved together
// because none of them sends a mail alone; the test goes the worker's way.
export function MailBox({ ctx }: { ctx: AppContext }) {
  const store = ctx.words.credential_store;
  const [stored, setStored] = useState<MailSettings | null>(null);
  const [fields, setFields] = useState<Fields | null>(null);
  const [error, setError] = useState({ text: "", field: "" });
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const serverRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    api.get<MailSettings>("/api/mail")
      .then((m) => { setStored(m); setFields(fieldsOf(m)); })
      .catch((e) => ctx.showError(e, "einstellungen:mail"));
  }, []);
  useEffect(() => {
    if (ctx.focusTarget === "mail" && fields) serverRef.current?.focus();
  }, [ctx.focusTarget, fields !== null]);

  const dirty = !!(stored && fields) && (fields.smtp_password !== "" ||
    (Object.keys(fields) as (keyof Fields)[]).some((k) => k !== "smtp_password" && fields[k] !== fieldsOf(stored)[k]));

  const save = async (): Promise<boolean> => {
    if (!fields) return false;
    const port = checkWholeNumber(fields.smtp_port, 1, 65535, "Der SMTP-Port");
    if (port.error) {
      setError({ text: port.error, field: "smtp_port" });
      ctx.showError(new Error(port.error), "field");
      return false;
    }
    setSaving(true);
    try {
      const answer = await api.post<MailSettings>("/api/mail", {
        sender_address: fields.sender_address.trim(),
        smtp_server: fields.smtp_server.trim(),
        smtp_port: port.value,
        smtp_username: fields.smtp_username.trim(),
        smtp_password: fields.smtp_password,
      });
      setStored(answer);
      setFields(fieldsOf(answer));
      setError({ text: "", field: "" });
      await ctx.reload();
      ctx.status("Die E-Mail-Einstellungen wurden gespeichert.");
      return true;
    } catch (e) {
      if (!(e instanceof ApiError && e.restarted)) {
        setError({ text: e instanceof Error ? e.message : String(e), field: e instanceof ApiError ? e.field : "" });
      }
      ctx.showError(e, "field");
      return false;
    } finally {
      setSaving(false);
    }
  };

  // Unsaved entries are saved first: the test is meant for what the form shows.
  const sendTest = () => ctx.runJob("Eine Test-E-Mail wird gesendet …", async () => {
    setResult(null);
    if (dirty && !(await save())) return;
    try {
      const r = await api.post<TestMailAnswer>("/api/mail/test");
      const text = `Die Test-E-Mail „${r.subject}“ wurde an ${r.recipient} gesendet. Bitte sehen Sie im Posteingang nach.`;
      setResult({ ok: true, text });
      ctx.status(text);
    } catch (e) {
      if (!(e instanceof ApiError && e.restarted)) {
        setResult({ ok: false, text: `Die Test-E-Mail wurde nicht gesendet: ${e instanceof Error ? e.message : String(e)}` });
      }
      ctx.showError(e, "field");
    }
  });

  const set = (key: keyof Fields) => (e: { currentTarget: HTMLInputElement }) => {
    const value = e.currentTarget.value;
    setFields((f) => (f ? { ...f, [key]: value } : f));
  };
  const invalid = (field: string) => (error.text && error.field === field ? "true" : undefined);
  const describedBy = (field: string, own = "") =>
    [own, error.text && error.field === field ? "mail-error" : ""].filter(Boolean).join(" ") || undefined;

  const recipient = ctx.state.settings.booking_username;

  return (
    <fieldset class="box mail" id="mail-box">
      <legend>Benachrichtigung per E-Mail, Push und Webhook</legend>
      <p class="muted">
        Über dieses Postfach meldet Kojenwacht eine frei gewordene Kojenwacht und warnt, wenn die Prüfung nichts mehr
        sieht. Die Nachrichten gehen an die Adresse des Buchungskontos{recipient ? <>: <strong>{recipient}</strong></> : ""}.
      </p>
      {!fields && <p>Die E-Mail-Einstellungen werden geladen …</p>}
      {fields && (
        <form onSubmit={(e) => { e.preventDefault(); save(); }} noValidate>
          <div class="form-grid">
            <label for="smtp-server">SMTP-Server:</label>
            <input id="smtp-server" ref={serverRef} value={fields.smtp_server} autocomplete="off" spellcheck={false}
              placeholder="z. B. smtp.example.org" aria-invalid={invalid("smtp_server")} aria-describedby={describedBy("smtp_server")}
              onInput={set("smtp_server")} />
            <label for="smtp-port">Port:</label>
            <div class="port-row">
              <input id="smtp-port" inputMode="numeric" value={fields.smtp_port} size={6} autocomplete="off"
                aria-invalid={invalid("smtp_port")} aria-describedby={describedBy("smtp_port", "port-hint")} onInput={set("smtp_port")} />
              <span id="port-hint" class="muted">
                Standard 465: verschlüsselt ab dem ersten Byte (implizites TLS). Ein Port nur für STARTTLS (meist 587) passt nicht.
              </span>
            </div>
            <label for="sender-address">Absenderadresse:</label>
            <input id="sender-address" type="email" value={fields.sender_address} autocomplete="off" spellcheck={false}
              placeholder="z. B. kojenwacht@example.org" aria-invalid={invalid("sender_address")}
              aria-describedby={describedBy("sender_address")} onInput={set("sender_address")} />
            <label for="smtp-username">SMTP-Benutzername:</label>
            <input id="smtp-username" value={fields.smtp_username} autocomplete="off" spellcheck={false}
              aria-invalid={invalid("smtp_username")} aria-describedby={describedBy("smtp_username")} onInput={set("smtp_username")} />
            <label for="smtp-password">SMTP-Kennwort:</label>
            <input id="smtp-password" type="password" value={fields.smtp_password} autocomplete="new-password"
              placeholder={stored?.password_saved ? "gespeichert" : ""} aria-invalid={invalid("smtp_password")}
              aria-describedby={describedBy("smtp_password", "mail-status")} onInput={set("smtp_password")} />
          </div>
          <p id="mail-error" class="field-error" role="alert" data-field={error.field || undefined}>{error.text}</p>
          <p id="mail-status" class="muted">
            {stored?.configured
              ? `Postfach eingerichtet. Benutzername und Kennwort liegen im sicheren Kennwortspeicher (${store}) unter „${stored.credential_target}“, nie in einer Datei von Kojenwacht.`
              : `Noch kein Postfach eingerichtet: Ohne Postfach kann Kojenwacht eine frei gewordene Fahrt niemandem melden. Benutzername und Kennwort kommen in den sicheren Kennwortspeicher (${store}).`}
          </p>
          <div class="button-row">
            <button type="submit" class="primary" disabled={saving}>E-Mail-Einstellungen speichern</button>
            <button type="button" id="send-test-mail" onClick={sendTest} disabled={ctx.busy || saving}
              aria-describedby="mail-test-result"
              title="Sendet eine Test-E-Mail auf genau dem Weg der Hintergrundprüfung an die Adresse des Buchungskontos. Ungespeicherte Eingaben werden vorher gespeichert.">
              Test-E-Mail senden
            </button>
          </div>
          <div id="mail-test-result" aria-live="polite">
            {result && <p class={`notice ${result.ok ? "ok" : "error"}`} data-sent={result.ok ? "1" : "0"}>{result.text}</p>}
          </div>
        </form>
      )}
      <ErrorBanner ctx={ctx} place="einstellungen:mail" />
      <ChannelsBox ctx={ctx} />
    </fieldset>
  );
}
