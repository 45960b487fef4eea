import { useEffect, useRef, useState } from "preact/hooks";
import { api, ApiError } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext } from "../app";
import { channelStatus, channelToFix } from "../format";
import type { ChannelName } from "../format";
import type { ChannelsDocument, ChannelTestAnswer } from "../types";

interface NtfyFields {
  enabled: boolean;
  server: string;
  topic: string;
  token: string;
  forget_token: boolean;
}

interface WebhookFields {
  enabled: boolean;
  url: string;
}

type Result = { ok: boolean; text: string } | null;

const ntfyOf = (d: ChannelsDocument): NtfyFields =>
  ({ enabled: d.ntfy.enabled, server: d.ntfy.server, topic: d.ntfy.topic, token: "", forget_token: false });
// The stored address never comes back whole; an empty field keeps it.
const webhookOf = (d: ChannelsDocument): WebhookFields => ({ enabled: d.webhook.enabled, url: "" });

const LABELS: Record<ChannelName, string> = { ntfy: "Die Push-Nachricht (ntfy)", webhook: "Der Webhook-Aufruf" };

// The push to the phone and the webhook beside the mail, each saved on its own
// and tested on the worker's own way of sending.
export function ChannelsBox({ ctx }: { ctx: AppContext }) {
  const [doc, setDoc] = useState<ChannelsDocument | null>(null);
  const [ntfy, setNtfy] = useState<NtfyFields | null>(null);
  const [hook, setHook] = useState<WebhookFields | null>(null);
  const [error, setError] = useState({ channel: "", text: "", field: "" });
  const [results, setResults] = useState<Record<ChannelName, Result>>({ ntfy: null, webhook: null });
  const [saving, setSaving] = useState(false);
  const ntfyRef = useRef<HTMLInputElement>(null);
  const hookRef = useRef<HTMLInputElement>(null);

  const take = (d: ChannelsDocument, which: ChannelName | "both") => {
    setDoc(d);
    if (which !== "webhook") setNtfy(ntfyOf(d));
    if (which !== "ntfy") setHook(webhookOf(d));
  };

  useEffect(() => {
    api.get<ChannelsDocument>("/api/channels")
      .then((d) => take(d, "both"))
      .catch((e) => ctx.showError(e, "einstellungen:channels"));
  }, []);
  useEffect(() => {
    if (ctx.focusTarget !== "channels" || !doc) return;
    const target = channelToFix(doc) === "webhook" ? hookRef : ntfyRef;
    target.current?.scrollIntoView({ block: "center" });
    target.current?.focus({ preventScroll: true });
  }, [ctx.focusTarget, doc !== null]);

  const dirty = (name: ChannelName): boolean => {
    if (!doc) return false;
    if (name === "ntfy") {
      if (!ntfy) return false;
      const s = ntfyOf(doc);
      return ntfy.token !== "" || ntfy.forget_token || ntfy.enabled !== s.enabled || ntfy.server !== s.server || ntfy.topic !== s.topic;
    }
    return !!hook && (hook.url !== "" || hook.enabled !== doc.webhook.enabled);
  };

  const save = async (name: ChannelName): Promise<boolean> => {
    const body = name === "ntfy"
      ? ntfy && { ...ntfy, server: ntfy.server.trim(), topic: ntfy.topic.trim() }
      : hook && { enabled: hook.enabled, url: hook.url.trim() };
    if (!body) return false;
    setSaving(true);
    try {
      const answer = await api.post<ChannelsDocument>(`/api/channels/${name}`, body);
      take(answer, name);
      // The other channel's refusal stays until that one is saved.
      setError((old) => (old.channel === name ? { channel: "", text: "", field: "" } : old));
      await ctx.reload();
      ctx.status(name === "ntfy" ? "Die ntfy-Einstellungen wurden gespeichert." : "Die Webhook-Einstellungen wurden gespeichert.");
      return true;
    } catch (e) {
      if (!(e instanceof ApiError && e.restarted)) {
        setError({ channel: name, text: e instanceof Error ? e.message : String(e), field: e instanceof ApiError ? e.field : "" });
      }
      ctx.showError(e, "field");
      return false;
    } finally {
      setSaving(false);
    }
  };

  // Unsaved entries are saved first: the test is meant for what the form shows.
  const sendTest = (name: ChannelName) => ctx.runJob(`${LABELS[name]} wird getestet …`, async () => {
    setResults((r) => ({ ...r, [name]: null }));
    if (dirty(name) && !(await save(name))) return;
    try {
      const r = await api.post<ChannelTestAnswer>(`/api/channels/${name}/test`);
      const text = `Die Test-Nachricht „${r.title}“ wurde an ${r.to} zugestellt.`;
      setResults((old) => ({ ...old, [name]: { ok: true, text } }));
      ctx.status(text);
    } catch (e) {
      if (!(e instanceof ApiError && e.restarted)) {
        const text = `Die Test-Nachricht wurde nicht zugestellt: ${e instanceof Error ? e.message : String(e)}`;
        setResults((old) => ({ ...old, [name]: { ok: false, text } }));
      }
      ctx.showError(e, "field");
    }
  });

  const fieldError = (name: ChannelName, field: string) => error.text && error.channel === name && error.field === field;
  const invalid = (name: ChannelName, field: string) => (fieldError(name, field) ? "true" : undefined);
  const describedBy = (name: ChannelName, field: string, own = "") =>
    [own, fieldError(name, field) ? `${name}-error` : ""].filter(Boolean).join(" ") || undefined;
  const errorLine = (name: ChannelName) => (
    <p id={`${name}-error`} class="field-error" role="alert" data-field={error.channel === name ? error.field || undefined : undefined}>
      {error.channel === name ? error.text : ""}
    </p>
  );
  const buttons = (name: ChannelName, saveLabel: string) => (
    <>
      <div class="button-row">
        <button type="submit" disabled={saving}>{saveLabel}</button>
        <button type="button" id={`${name}-test`} onClick={() => sendTest(name)} disabled={ctx.busy || saving}
          aria-describedby={`${name}-test-result`}
          title="Sendet eine Test-Nachricht auf genau dem Weg der Hintergrundprüfung. Ungespeicherte Eingaben werden vorher gespeichert.">
          Test senden
        </button>
      </div>
      <div id={`${name}-test-result`} aria-live="polite">
        {results[name] && (
          <p class={`notice ${results[name]!.ok ? "ok" : "error"}`} data-delivered={results[name]!.ok ? "1" : "0"}>{results[name]!.text}</p>
        )}
      </div>
    </>
  );

  return (
    <div class="channels" id="channels-box">
      <p class="muted">
        Zusätzlich oder statt der E-Mail kann Kojenwacht eine frei gewordene Fahrt als Push-Nachricht (ntfy) melden oder
        einen Webhook aufrufen. Beide sind aus, bis Sie sie einschalten; nur https-Adressen werden angenommen.
      </p>
      {!doc && <p>Die weiteren Benachrichtigungswege werden geladen …</p>}
      {doc && ntfy && (
        <form class="channel" id="ntfy-box" onSubmit={(e) => { e.preventDefault(); save("ntfy"); }} noValidate>
          <fieldset>
            <legend>Push-Nachricht über ntfy</legend>
            <label class="check">
              <input type="checkbox" id="ntfy-enabled" ref={ntfyRef} checked={ntfy.enabled}
                onChange={(e) => { const on = e.currentTarget.checked; setNtfy((f) => f && { ...f, enabled: on }); }} />
              Push-Nachricht senden
            </label>
            <div class="form-grid">
              <label for="ntfy-server">ntfy-Server:</label>
              <input id="ntfy-server" value={ntfy.server} autocomplete="off" spellcheck={false} placeholder="https://ntfy.sh"
                aria-invalid={invalid("ntfy", "server")} aria-describedby={describedBy("ntfy", "server")}
                onInput={(e) => { const v = e.currentTarget.value; setNtfy((f) => f && { ...f, server: v }); }} />
              <label for="ntfy-topic">Thema:</label>
              <input id="ntfy-topic" value={ntfy.topic} autocomplete="off" spellcheck={false}
                aria-invalid={invalid("ntfy", "topic")} aria-describedby={describedBy("ntfy", "topic")}
                onInput={(e) => { const v = e.currentTarget.value; setNtfy((f) => f && { ...f, topic: v }); }} />
              <label for="ntfy-token">Zugangstoken (optional):</label>
              <input id="ntfy-token" type="password" value={ntfy.token} autocomplete="new-password"
                placeholder={doc.ntfy.token_saved ? "gespeichert" : ""} disabled={ntfy.forget_token}
                aria-invalid={invalid("ntfy", "token")} aria-describedby={describedBy("ntfy", "token", "ntfy-status")}
                onInput={(e) => { const v = e.currentTarget.value; setNtfy((f) => f && { ...f, token: v }); }} />
            </div>
            {doc.ntfy.token_saved && (
              <label class="check">
                <input type="checkbox" id="ntfy-forget-token" checked={ntfy.forget_token}
                  onChange={(e) => { const on = e.currentTarget.checked; setNtfy((f) => f && { ...f, forget_token: on, token: "" }); }} />
                Gespeichertes Zugangstoken löschen
              </label>
            )}
            {errorLine("ntfy")}
            <p id="ntfy-status" class="muted">{channelStatus("ntfy", doc)}</p>
            {buttons("ntfy", "ntfy-Einstellungen speichern")}
          </fieldset>
        </form>
      )}
      {doc && hook && (
        <form class="channel" id="webhook-box" onSubmit={(e) => { e.preventDefault(); save("webhook"); }} noValidate>
          <fieldset>
            <legend>Webhook</legend>
            <label class="check">
              <input type="checkbox" id="webhook-enabled" ref={hookRef} checked={hook.enabled}
                onChange={(e) => { const on = e.currentTarget.checked; setHook((f) => f && { ...f, enabled: on }); }} />
              Webhook aufrufen
            </label>
            <div class="form-grid">
              <label for="webhook-url">Adresse:</label>
              <input id="webhook-url" type="url" value={hook.url} autocomplete="off" spellcheck={false}
                placeholder={doc.webhook.url_saved ? `${doc.webhook.url} (gespeichert)` : "https://…"}
                aria-invalid={invalid("webhook", "url")} aria-describedby={describedBy("webhook", "url", "webhook-status")}
                onInput={(e) => { const v = e.currentTarget.value; setHook((f) => f && { ...f, url: v }); }} />
            </div>
            {errorLine("webhook")}
            <p id="webhook-status" class="muted">
              {channelStatus("webhook", doc)}
              {doc.webhook.url_saved ? " Die vollständige Adresse liegt im sicheren Kennwortspeicher; ein leeres Feld behält sie." : ""}
            </p>
            {buttons("webhook", "Webhook-Einstellungen speichern")}
          </fieldset>
        </form>
      )}
      <ErrorBanner ctx={ctx} place="einstellungen:channels" />
    </div>
  );
}
