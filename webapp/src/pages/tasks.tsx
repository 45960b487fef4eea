import { useState } from "preact/hooks";
import { api } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext, ErrorPlace } from "../app";
import { installTask, WatchHealthView } from "../health";
import { displayClock, displayLocalDateTime, displayWeekdayDate, intervalLabel, plural, routeLabel, triggerText } from "../format";
import type { PlatformWords, Task } from "../types";

const explanation = (w: PlatformWords) => [
  "Was macht die Prüfaufgabe?",
  `${w.scheduler} startet unsichtbar das Programm ${w.check_program} mit dem internen Schalter --client-check.`,
  "Das Programm prüft nur fällige Kojenwachten zu gespeicherten gebuchten Fahrten mit Ihrem persönlichen Konto.",
  "Es liest den Fahrplan, meldet eine wieder verfügbare Abfahrt und beendet sich; es bucht, ändert und storniert nichts.",
  "Die Prüfung kann nur laufen, wenn der Rechner eingeschaltet ist.",
  `War er zum geplanten Zeitpunkt aus, holt ${w.scheduler} die Prüfung nach dem nächsten Einschalten nach, solange die Kojenwacht noch nicht abgefahren ist.`,
  "Eine geänderte Aufgabe wird unter demselben Namen überschrieben.",
].join(" ");

const taskCount = (n: number, w: PlatformWords) =>
  n === 0 ? `Keine Kojenwacht-Prüfaufgabe (${w.task}) vorhanden.` : `${plural(n, "Kojenwacht-Prüfaufgabe", "Kojenwacht-Prüfaufgaben")} (${w.task}) vorhanden.`;

export function TasksPage({ ctx }: { ctx: AppContext }) {
  const { state, words } = ctx;
  const expert = state.settings.expert_mode;
  const [tasks, setTasks] = useState<Task[]>(state.tasks);
  const [reading, setReading] = useState(false);
  const [selectedTask, setSelectedTask] = useState<string>(state.tasks[0]?.name ?? "");
  const [selectedWatches, setSelectedWatches] = useState<Set<number>>(new Set());

  const readTasks = async () => {
    if (reading) {
      ctx.status(`Die Prüfaufgabe (${words.task}) wird bereits im Hintergrund gelesen.`);
      return;
    }
    setReading(true);
    ctx.status(`Die Prüfaufgabe (${words.task}) wird im Hintergrund gelesen …`);
    try {
      const r = await api.get<{ tasks: Task[] }>("/api/tasks");
      setTasks(r.tasks);
      setSelectedTask(r.tasks[0]?.name ?? "");
      // A task removed elsewhere changes what the watch can see.
      await ctx.reload();
      ctx.status(taskCount(r.tasks.length, words));
    } catch (e) {
      ctx.showError(new Error(`Die Prüfaufgabe (${words.task}) konnte nicht gelesen werden: ${e instanceof Error ? e.message : e}`), "aufgaben");
    } finally {
      setReading(false);
    }
  };

  const install = async (place: ErrorPlace = "aufgaben") => {
    try {
      const list = await installTask(ctx);
      setTasks(list);
      setSelectedTask(list[0]?.name ?? "");
    } catch (e) {
      ctx.showError(e, place);
    }
  };

  const removeTask = async () => {
    const task = tasks.find((t) => t.name === selectedTask);
    if (!task) {
      ctx.status("Bitte eine Aufgabe markieren.");
      return;
    }
    if (!confirm(`Prüfaufgabe „${task.name}“ (${words.task}) wirklich löschen?`)) return;
    try {
      const r = await api.del<{ deleted: boolean; tasks: Task[] }>("/api/tasks/client");
      setTasks(r.tasks);
      setSelectedTask(r.tasks[0]?.name ?? "");
      await ctx.reload();
      ctx.status(taskCount(r.tasks.length, words));
    } catch (e) {
      ctx.showError(e, "aufgaben");
    }
  };

  const removeWatches = async () => {
    const ids = [...selectedWatches];
    if (ids.length === 0) {
      ctx.status("Bitte mindestens eine Kojenwacht markieren.");
      return;
    }
    const description = ids.length === 1 ? "die markierte Kojenwacht" : `die ${ids.length} markierten Kojenwachten`;
    if (!confirm(`Soll ${description} wirklich gelöscht werden?`)) return;
    let count = 0;
    let failed = false;
    try {
      for (const id of ids) count += (await api.del<{ deactivated: number }>(`/api/watches/${id}`)).deactivated;
    } catch (e) {
      ctx.showError(e, "aufgaben:watches");
      failed = true;
    }
    setSelectedWatches(new Set());
    await ctx.reload();
    if (!failed) ctx.status(`${plural(count, "Kojenwacht", "Kojenwachten")} gelöscht.`);
  };

  const task = tasks.find((t) => t.name === selectedTask);

  return (
    <div class="tasks">
      <h2>Aufgaben</h2>
      <WatchHealthView ctx={ctx} place="aufgaben:health" onInstall={() => install("aufgaben:health")} />
      <p class="explain">{explanation(words)}</p>
      <fieldset class="intervals">
        <legend>Prüfintervall:</legend>
        {state.intervals.map((i) => (
          <label class="radio" key={i.minutes} title="Wählt das Mindestintervall.">
            <input type="radio" name="interval" value={i.minutes} checked={ctx.chosenInterval === i.minutes}
              onChange={() => ctx.setChosenInterval(i.minutes)} />
            {i.label}
          </label>
        ))}
      </fieldset>
      <div class="button-row">
        <button type="button" id="install-task" onClick={() => install()}
          title={`Erstellt genau eine Prüfaufgabe (${words.task}) mit dem ausgewählten Intervall oder überschreibt dieselbe Aufgabe. Alte Aufgabenamen werden entfernt. Die Aufgabe läuft nur bei eingeschaltetem Rechner und wird nach dem nächsten Einschalten nachgeholt, falls der geplante Zeitpunkt verpasst wurde und die Fahrt noch bevorsteht.`}>
          Aufgabe anlegen / überschreiben
        </button>
        <button type="button" onClick={readTasks} disabled={reading}
          title="Liest den aktuellen Zustand der Kojenwacht-Prüfaufgabe im Hintergrund neu ein. Die Oberfläche bleibt währenddessen bedienbar.">
          Aufgaben neu lesen
        </button>
        <button type="button" id="delete-task" onClick={removeTask}
          title={`Löscht die markierte Prüfaufgabe (${words.task}). Buchungen, Fahrpläne und Kojenwachten bleiben erhalten.`}>
          Markierte Aufgabe löschen
        </button>
      </div>
      <ErrorBanner ctx={ctx} place="aufgaben" />
      <div class="table-wrap" tabIndex={0} role="region" aria-label="Prüfaufgabe">
        <table class="grid" id="task-table">
          <caption class="visually-hidden">Kojenwacht-Prüfaufgabe</caption>
          <thead>
            <tr>
              <th scope="col"><span class="visually-hidden">Auswahl</span></th>
              <th scope="col">{words.task}</th><th scope="col">Status</th><th scope="col">Auslöser</th>
              <th scope="col">Letzter Lauf</th><th scope="col">Nächster Lauf</th>
              {expert && <th scope="col">Ergebnis</th>}
              {expert && <th scope="col">Exakt ausgeführter Befehl</th>}
            </tr>
          </thead>
          <tbody>
            {tasks.length === 0 && <tr><td colSpan={expert ? 8 : 6} class="empty">{taskCount(0, words)}</td></tr>}
            {tasks.map((t) => (
              <tr key={t.name}>
                <td><input type="radio" name="task" checked={selectedTask === t.name} onChange={() => setSelectedTask(t.name)}
                  aria-label={`Aufgabe ${t.name} markieren`} /></td>
                <td>{t.name}</td><td>{t.enabled ? "Aktiv" : "Deaktiviert"}</td><td>{triggerText(t, expert)}</td>
                <td>{displayLocalDateTime(t.last_run) || "noch nie"}</td><td>{displayLocalDateTime(t.next_run)}</td>
                {expert && <td class="num">{String(t.last_result ?? "")}</td>}
                {expert && <td class="mono">{t.action ?? ""}</td>}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {task && (
        <pre class="detail" aria-label="Einzelheiten der Aufgabe">{[
          `Aufgabe: ${task.name}`,
          task.enabled ? "Status: aktiv" : "Status: deaktiviert",
          `Auslöser: ${task.trigger_text || task.trigger}`,
          ...(expert && task.trigger_text ? [`Technischer Auslöser: ${task.trigger}`] : []),
          `Verpassten Lauf nach Einschalten nachholen: ${task.start_when_available ? "Ja" : "Nein / nicht erkannt"}`,
          `Letzter Lauf: ${displayLocalDateTime(task.last_run) || "noch nie"}`,
          `Nächster Lauf: ${displayLocalDateTime(task.next_run || task.start) || "nicht bekannt"}`,
          ...(expert ? [`Ergebnis (${words.scheduler}): ${String(task.last_result ?? "") || "noch keines"}`, `Exakt ausgeführter Befehl: ${task.action ?? ""}`] : []),
          "",
          "Prüft die Kojenwachten lokal, aber nur bei eingeschaltetem Rechner. Ein verpasster Lauf wird nach dem nächsten Einschalten nachgeholt, solange die Fahrt noch bevorsteht.",
        ].join("\n")}</pre>
      )}
      {expert && (
        <section class="box" aria-labelledby="runs-title">
          <h3 id="runs-title" class="section-title">Ausführungsprotokoll</h3>
          <div class="table-wrap" tabIndex={0} role="region" aria-label="Ausführungsprotokoll">
            <table class="grid" id="run-log">
              <thead>
                <tr>
                  <th scope="col">Beginn</th><th scope="col">Ende</th><th scope="col">Aufgabe</th><th scope="col">Erfolg</th>
                  <th scope="col">Geprüft</th><th scope="col">Änderungen</th><th scope="col">Fehler</th>
                  <th scope="col">Was wurde gemacht?</th>
                </tr>
              </thead>
              <tbody>
                {state.task_runs.length === 0 && <tr><td colSpan={8} class="empty">Noch keine Läufe aufgezeichnet.</td></tr>}
                {state.task_runs.map((r, i) => (
                  <tr key={i} class={r.success ? "" : "row-error"}>
                    <td>{displayLocalDateTime(r.started_at)}</td><td>{displayLocalDateTime(r.finished_at)}</td><td>{r.task_name}</td><td>{r.success ? "Ja" : "Nein"}</td>
                    <td class="num">{r.checked_items}</td><td class="num">{r.changed_items}</td><td class="num">{r.error_count}</td>
                    <td>{r.summary}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
      <section class="box" aria-labelledby="watches-title">
        <h3 id="watches-title" class="section-title">Aktive Kojenwachten</h3>
        <div class="watch-layout">
          <div class="table-wrap" tabIndex={0} role="region" aria-label="Aktive Kojenwachten">
            <table class="grid" id="watch-table"
              onKeyDown={(e) => { if (e.key === "Delete") { e.preventDefault(); removeWatches(); } }}>
              <thead>
                <tr>
                  <th scope="col"><span class="visually-hidden">Auswahl</span></th>
                  <th scope="col">Datum</th><th scope="col">Verbindung</th><th scope="col">Abfahrt</th>
                  <th scope="col">Intervall</th><th scope="col">Letzte Prüfung / Status</th>
                </tr>
              </thead>
              <tbody>
                {state.watches.length === 0 && <tr><td colSpan={6} class="empty">Keine aktiven Kojenwachten.</td></tr>}
                {state.watches.map((w) => (
                  <tr key={w.id}>
                    <td><input type="checkbox" checked={selectedWatches.has(w.id)}
                      aria-label={`Kojenwacht ${displayWeekdayDate(w.travel_date)} ${displayClock(w.departure_time)} markieren`}
                      onChange={() => {
                        const next = new Set(selectedWatches);
                        if (next.has(w.id)) next.delete(w.id); else next.add(w.id);
                        setSelectedWatches(next);
                      }} /></td>
                    <td>{displayWeekdayDate(w.travel_date)}</td>
                    <td>{routeLabel(w.origin, w.destination)}</td>
                    <td>{displayClock(w.departure_time)}</td>
                    <td>{intervalLabel(w.interval_minutes)}</td>
                    <td>{w.last_checked_at
                      ? `${displayLocalDateTime(w.last_checked_at)}${w.last_status ? ` – ${w.last_status}` : ""}`
                      : "noch nicht geprüft"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <button type="button" id="delete-watch" onClick={removeWatches}>Kojenwacht löschen</button>
        </div>
        <ErrorBanner ctx={ctx} place="aufgaben:watches" />
      </section>
    </div>
  );
}
