import { api } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext } from "../app";
import type { PlatformWords } from "../types";

const CONTACT = "support@morvent.example";

const common = (w: PlatformWords): [string, string[]][] => [
  ["Wichtig: kein Programm der W.D.R.", [
    "Kojenwacht ist kein Programm der Wyker Dampfschiffs-Reederei Föhr-Amrum GmbH (W.D.R.) und wird nicht von ihr angeboten. Beim Nachschauen tut Kojenwacht im Wesentlichen das, was Sie mit einem normalen Browser auf der Webseite der W.D.R. selbst tun würden. Die zusätzliche Oberfläche soll Kundinnen und Kunden der W.D.R. das Nachschauen erleichtern – schön wäre, wenn die W.D.R. eine solche Funktion eines Tages selbst anböte.",
    "Es werden keine Massenanfragen gestellt und keine Buchungen automatisch ausgeführt. Kojenwacht bucht, ändert und storniert nichts. Es ist praktisch ein normaler Browser mit einer zusätzlichen, übersichtlichen Oberfläche für die Webseite der W.D.R.",
  ]],
  ["So benutzen Sie Kojenwacht", [
    "„Online-Buchungen lesen“ liest die online angezeigten Fahrten Ihres Kontos. Danach wählen Sie oben eine Buchung; ihr Fahrplan steht im selben Block und nicht in einem weiteren Fenster. Eine rot markierte Kojenwacht wird nur beobachtet. Freie und bereits gebuchte Abfahrten können keine Kojenwacht sein. Wird eine ausgebuchte Kojenwacht frei, erhalten Sie eine E-Mail und buchen selbst auf der Webseite der W.D.R.",
    "Der kleine Monatskalender neben der ausgewählten Fahrt zeigt Montag bis Sonntag alle Tage des Monats und behält seine sieben Spalten auch in einem schmalen Fenster. Der aktive Reisetag ist kräftig umrandet und blinkt, andere gebuchte Tage sind dauerhaft umrandet. Ein Klick auf einen gebuchten Tag wählt die Fahrt; an einem Tag mit mehreren Buchungen wechselt jeder weitere Klick zur nächsten. Es gibt keine Monatsnavigation und keine Legende.",
    "Abfahrtszeiten und Verfügbarkeitsangaben werden ohne Gewähr angezeigt. Sie stammen aus einer lesenden Browserabfrage der Webseite der W.D.R. und gelten nur für den gespeicherten Stand mit Datum und Uhrzeit über dem Fahrplan. Maßgeblich sind die aktuellen Angaben der W.D.R.",
  ]],
  ["Aktualisieren und Cache", [
    "Der gespeicherte Fahrplan erscheint sofort. Online aktualisiert wird nur auf Ihren Klick (Öffnen, Aktualisieren, Fahrpläne prüfen) und nur, wenn der erlaubte Abstand von 10 Minuten je gebuchtem Verbindungstag vergangen ist. Kojenwachten werden serverseitig höchstens alle 5 Minuten neu abgefragt; dazwischen gilt der Cache.",
  ]],
  ["Die Prüfaufgabe", [
    "Die Prüfaufgabe prüft nur fällige Kojenwachten gebuchter Verbindungstage, schickt eine E-Mail, sobald wieder ein Auto gebucht werden kann, und beendet sich. Sie bucht, ändert und storniert nichts. Sie läuft nur bei eingeschaltetem Rechner; ein verpasster Lauf wird nach dem nächsten Einschalten nachgeholt, solange die Abfahrt noch bevorsteht.",
    `${w.scheduler} startet dafür das mitgelieferte Programm ${w.check_program} unsichtbar im Hintergrund.`,
  ]],
  ["Datenschutz", [
    `Ihre Kontodaten und Buchungen bleiben auf diesem Rechner. Kennwörter liegen im sicheren Kennwortspeicher des Systems (${w.credential_store}) und nicht in der Fahrtdatenbank oder im Fehlerprotokoll.`,
  ]],
  ["Wenn etwas nicht geht", [
    "Öffnen Sie unten den Fehlerbereich. Der Knopf erstellt ein begrenztes Protokoll und bereitet eine E-Mail mit dem Protokoll als Anhang vor. Sie können vor dem Senden ergänzen, was passiert ist.",
  ]],
];

const expertText = (w: PlatformWords): string[] => [
  "Die Web-App ist eine kundenfreundliche, ausschließlich lesende Browseroberfläche. Sie hält das persönliche Buchungskonto von anderen Fahrplanfunktionen getrennt. Ein Fahrplan wird zuerst aus dem lokalen Cache gezeigt; eine erlaubte Aktualisierung führt dieselbe lesende Abfolge aus, die auch die Bedienung eines Browsers auslösen würde. Es gibt keine Funktion zum Buchen, Umbuchen oder Stornieren.",
  "Cache und feste Mindestabstände vermeiden unnötige Online-Abfragen; größere Suchläufe verteilen einzelne Fahrplanabrufe über serverschonende, zufällige Pausen.",
  `Die Prüfaufgabe (${w.task}) hat immer denselben Namen und wird bei Änderungen überschrieben. ${w.system === "Windows" ? "StartWhenAvailable ist eingeschaltet" : "Persistent=true ist gesetzt"}, daher wird ein verpasster Auslöser nach dem nächsten Start nachgeholt; abgefahrene Kojenwachten werden verworfen. Der Prozess läuft ohne Konsolenfenster und endet nach einem Durchgang.`,
  "Ein gebuchter Verbindungstag wird nur auf Klick und nie automatisch aktualisiert, höchstens alle 10 Minuten; Kojenwacht-Prüfungen haben zusätzlich serverseitig einen Mindestabstand von 5 Minuten. Der optionale HTTPS-Statusdienst liefert nur einen signierten Status für eine zufällige Installationskennung; Buchungen, Kojenwachten und das Fährkennwort werden nicht übertragen. Ein signierter Betriebsstatus kann Online-Abfragen höchstens sieben Tage anhalten, Cache, Buchungen und Hilfe bleiben lesbar. Eine signierte Abschaltung mit Vorlauf lässt das Programm bis zum festgelegten Zeitpunkt arbeiten; danach bleibt es bis zu einer signierten Freigabe gesperrt. Die gespeicherte Abschaltung wirkt auch ohne Serververbindung; der Online-Status wird höchstens täglich abgefragt.",
  "Die Buchungsdatenbank verwendet SQLite im Journalmodus DELETE. Das Programmprotokoll liegt projektlokal unter logs, wird nach spätestens einem Tag oder vor Überschreiten von 1 MB neu begonnen und enthält keine absichtlich protokollierten Kennwörter. Der Tidora-Explorer hat keinen Zugriff auf persönliche Buchungen.",
];

export function HelpPage({ ctx }: { ctx: AppContext }) {
  const report = async () => {
    try {
      const r = await api.post<{ prepared: boolean; attached: boolean; report: string }>("/api/error-report");
      ctx.status(r.attached ? "Fehler-E-Mail mit Anhang wurde vorbereitet." : `E-Mail und Bericht wurden vorbereitet: ${r.report}`);
    } catch (e) {
      ctx.showError(e, "hilfe");
    }
  };
  return (
    <div class="help">
      <h2>Kojenwacht – Hilfe</h2>
      <article class="help-text">
        {common(ctx.words).map(([heading, paragraphs]) => (
          <section key={heading}>
            <h3>{heading}</h3>
            {paragraphs.map((p, i) => <p key={i}>{p}</p>)}
          </section>
        ))}
        {ctx.state.settings.expert_mode && (
          <section id="expert-help">
            <h3>Technische Einzelheiten für Experten</h3>
            {expertText(ctx.words).map((p, i) => <p key={i}>{p}</p>)}
          </section>
        )}
      </article>
      <section class="box error-area" aria-labelledby="error-title">
        <h3 id="error-title" class="section-title">Fehlerbereich</h3>
        <div class="error-row">
          <p id="error-text" role="log">{ctx.lastError || "Noch kein Fehler gemeldet, seit Kojenwacht gestartet wurde."}</p>
          <button type="button" onClick={report}
            title={`Erzeugt ein höchstens 1 MB großes Protokoll aus höchstens einem Tag, ohne Kennwörter, und öffnet eine E-Mail an ${CONTACT} mit diesem Bericht als Anhang. Die E-Mail wird erst durch Sie versendet.`}>
            Fehlerbericht per E-Mail senden
          </button>
        </div>
        <ErrorBanner ctx={ctx} place="hilfe" />
      </section>
      <p>Kontakt: <a href={`mailto:${CONTACT}`}>{CONTACT}</a></p>
      <p class="muted">Version {ctx.state.app.version} · Installationskennung {ctx.state.app.installation_id}</p>
    </div>
  );
}
