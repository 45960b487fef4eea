/*
 * Composes the German help page as one plain string from fixed paragraphs and the system's own
 * words in PlatformWords. help_text is the entry: it takes the common part, adds the expert part
 * on request and closes with a line break. Both parts are built from section, which sets a heading
 * over its paragraphs, and both ask on_windows where the Windows sentence differs by more than a
 * name. Nothing is stored between calls, so the same arguments give the same text.
 */
#include <string_view>

#include "desktop/app/help/help_page.h"
#include "platform/platform_words.h"

namespace faehre::ui {
namespace {

// The string_view makes this a comparison of characters, also where system is a plain C string. It
// is exact: "windows" in lower case would count as another system and get the wording filled from
// words.
bool on_windows(const PlatformWords& words) { return std::string_view(words.system) == "Windows"; }

// The heading gets one line break and the paragraphs a blank line between them: heading A with x
// and y gives "A\nx\n\ny". There is no break at the end, so the caller decides what separates one
// section from the next.
QString section(const QString& heading, const QStringList& paragraphs) {
  return heading + QLatin1Char('\n') + paragraphs.join(QStringLiteral("\n\n"));
}

// Builds the part shown in both modes, as a list of sections in reading order. The sentence about
// the program start is chosen first, because it goes into the list as a whole paragraph of its
// own.
QString common_text(const PlatformWords& words) {
  // The Windows sentence is complete as it stands. The other one has two places to fill, scheduler
  // first and check_program second, so swapping the arguments would swap the names in the
  // sentence.
  const QString starter = on_windows(words)
                              ? QStringLiteral(
                                    "Windows startet dafür die mitgelieferte Kojenwacht.exe "
                                    "unsichtbar im Hintergrund.")
                              : QStringLiteral(
                                    "Dafür startet %1 das mitgelieferte Programm %2 unsichtbar "
                                    "im Hintergrund.")
                                    .arg(words.scheduler, words.check_program);
  // The time limits in these paragraphs, such as 10 minutes per booked day and 5 minutes for
  // wishes, are typed into the text and repeated in experts_text. They follow no constant, so a
  // changed interval needs a change in both places.
  const QStringList sections = {
      section(QStringLiteral("Wichtig: kein Programm der W.D.R."),
              {QStringLiteral(
                   "Kojenwacht ist kein Programm der Wyker Dampfschiffs-Reederei Föhr-Amrum GmbH "
                   "(W.D.R.) und wird nicht von ihr angeboten. Beim Nachschlagen tut Kojenwacht "
                   "im Wesentlichen dasselbe, was Sie mit einem normalen Browser auf der "
                   "Webseite der W.D.R. tun würden. Die zusätzliche Oberfläche soll Kundinnen und "
                   "Kunden der W.D.R. das Nachschlagen erleichtern. Schön wäre, wenn die W.D.R. "
                   "eine solche Funktion eines Tages selbst anbietet."),
               QStringLiteral(
                   "Es werden keine Massenanfragen gestellt und keine Buchungen automatisch "
                   "ausgeführt. Kojenwacht bucht, ändert und storniert nichts. Praktisch ist "
                   "Kojenwacht ein normaler Browser mit einer zusätzlichen, übersichtlichen "
                   "Oberfläche für die Webseite der W.D.R.")}),
      section(
          QStringLiteral("So benutzen Sie Kojenwacht"),
          {QStringLiteral(
               "„Online-Buchungen lesen“ liest die online angezeigten Fahrten Ihres Kontos. "
               "Wählen Sie dann oben eine Buchung; ihr Fahrplan steht im selben Block und nicht "
               "in einem weiteren Fenster. Eine rot markierte Wunschfahrt wird nur beobachtet. "
               "Freie und bereits gebuchte Abfahrten können nicht gewünscht werden. Wird eine "
               "ausgebuchte Wunschfahrt frei, erhalten Sie eine E-Mail und buchen selbst auf der "
               "Webseite der W.D.R."),
           QStringLiteral(
               "Rechts neben der gewählten Fahrt steht ein kleiner Monatskalender: Montag bis "
               "Sonntag, alle Tage des Monats, auch im schmalen Fenster in seiner festen Form mit "
               "sieben Spalten. Der aktive Reisetag ist kräftig umrandet und blinkt jede Sekunde, "
               "andere gebuchte Tage sind dauerhaft umrandet. Ein Klick auf einen gebuchten Tag "
               "wählt seine Fahrt; weitere Klicks auf einen Tag mit mehreren Buchungen gehen sie "
               "der Reihe nach durch. Der Kalender hat keine Monatsnavigation und keine "
               "Legendenzeile."),
           QStringLiteral(
               "Abfahrtszeiten und Verfügbarkeitsangaben werden ohne Gewähr angezeigt. Die Daten "
               "stammen aus einer nur lesenden Browserabfrage der Webseite der W.D.R. und gelten "
               "nur für den gespeicherten Stand mit dem Datum und der Uhrzeit über dem Fahrplan. "
               "Maßgeblich sind die aktuellen Angaben der W.D.R.")}),
      section(QStringLiteral("Aktualisieren und Cache"),
              {QStringLiteral(
                  "Der gespeicherte Fahrplan erscheint sofort. Online aktualisiert wird nur auf "
                  "einen Klick (Öffnen, Aktualisieren, Fahrpläne prüfen) und nur, wenn der "
                  "erlaubte Abstand von 10 Minuten je gebuchtem Verbindungstag vergangen ist. "
                  "Wunschfahrten werden serverseitig höchstens alle 5 Minuten neu abgefragt; "
                  "dazwischen gilt der Cache.")}),
      section(QStringLiteral("Die Prüfaufgabe"),
              {QStringLiteral(
                   "Die Prüfaufgabe prüft nur fällige Wunschfahrten gebuchter Verbindungstage, "
                   "schickt eine E-Mail, wenn ein Auto wieder buchbar ist, und endet. Sie bucht, "
                   "ändert und storniert nichts. Sie läuft nur, solange der Rechner eingeschaltet "
                   "ist; einen verpassten Lauf holt %1 nach dem nächsten Start nach, solange die "
                   "Abfahrt noch bevorsteht.")
                   .arg(words.scheduler),
               starter}),
      section(QStringLiteral("Datenschutz"),
              {QStringLiteral("Ihre Kontodaten und Buchungen bleiben auf diesem Rechner. "
                              "Kennwörter liegen %1 und nicht in der Fahrtdatenbank oder im "
                              "Fehlerprotokoll.")
                   .arg(words.in_credential_store)}),
      section(QStringLiteral("Wenn etwas nicht geht"),
              {QStringLiteral(
                  "Öffnen Sie unten den Fehlerbereich. Der Knopf erstellt ein begrenztes "
                  "Protokoll und bereitet eine E-Mail mit dem Protokoll als Anhang vor. Sie "
                  "können vor dem Senden ergänzen, was passiert ist.")}),
  };
  return sections.join(QStringLiteral("\n\n"));
}

QString experts_text(const PlatformWords& words) {
  // The article and the verb belong to the piece because the gender changes: feminine on Windows,
  // masculine elsewhere. The word in task therefore has to be a masculine noun; a word X gives
  // "Der X hat immer denselben Namen".
  const QString task_has = on_windows(words) ? QStringLiteral("Die Windows-Aufgabe hat")
                                             : QStringLiteral("Der %1 hat").arg(words.task);
  // Each piece is a main clause without a full stop, since the shared sentence goes on with ",
  // daher". Both settings, one of the Windows task scheduler and one of systemd timers, make up
  // for a run that was missed.
  const QString catch_up = on_windows(words)
                               ? QStringLiteral("StartWhenAvailable ist eingeschaltet")
                               : QStringLiteral("Persistent=true ist gesetzt");
  // Both pieces go in with a single two-argument arg call, which fills the places in one pass.
  // With two chained calls a percent marker inside the first piece could be taken for the second
  // place.
  return section(
      QStringLiteral("Technische Einzelheiten für Experten"),
      {QStringLiteral(
           "Das Desktop-Programm ist eine kundenfreundliche, ausschließlich lesende "
           "Browseroberfläche. Es hält das persönliche Buchungskonto von den übrigen "
           "Fahrplanfunktionen getrennt. Ein Fahrplan wird zuerst aus dem lokalen Cache gezeigt; "
           "eine erlaubte Aktualisierung läuft dieselbe nur lesende Webfolge ab, die auch die "
           "Bedienung eines Browsers von Hand auslösen würde. Eine Funktion zum Buchen, Umbuchen "
           "oder Stornieren gibt es nicht."),
       QStringLiteral(
           "Cache und feste Mindestabstände vermeiden unnötige Online-Abfragen; größere "
           "Suchläufe verteilen getrennte Fahrplanabrufe über serverschonende zufällige Pausen."),
       QStringLiteral(
           "%1 immer denselben Namen und wird bei Änderungen überschrieben. %2, daher "
           "wird ein verpasster Auslöser nach dem nächsten Start nachgeholt; abgefahrene "
           "Wunschfahrten werden verworfen. Der Prozess läuft ohne Konsolenfenster und endet "
           "nach einem Durchgang.")
           .arg(task_has, catch_up),
       QStringLiteral(
           "Ein gebuchter Verbindungstag wird auf einen Klick aktualisiert, nie von selbst, "
           "höchstens alle 10 Minuten; Prüfungen von Wunschfahrten haben zusätzlich einen "
           "serverseitigen Mindestabstand von 5 Minuten. Der optionale HTTPS-Statusdienst gibt "
           "für eine zufällige Installationskennung nur einen signierten Status zurück; "
           "Buchungen, Wunschfahrten und das Fährkennwort werden nicht gesendet. Ein signierter "
           "Betriebsstatus kann Online-Abfragen höchstens sieben Tage anhalten, während Cache, "
           "Buchungen und Hilfe lesbar bleiben. Eine signierte Abschaltung mit Schonfrist lässt "
           "das Programm bis zum festgelegten Zeitpunkt arbeiten; danach schließt es sich und "
           "bleibt gesperrt, bis eine signierte Freigabe kommt. Die gespeicherte Abschaltung "
           "wirkt auch ohne Serververbindung. Den Online-Status fragt das Programm höchstens "
           "täglich ab; einen vorgemerkten Abschaltzeitpunkt prüft es jede Minute lokal."),
       QStringLiteral(
           "Die Reservierungsdatenbank verwendet SQLite im Journalmodus DELETE. Das "
           "Programmprotokoll liegt projektlokal unter logs, wird nach spätestens einem Tag "
           "oder vor Überschreiten von 1 MB neu begonnen und enthält keine absichtlich "
           "protokollierten Kennwörter. Der Tidora-Explorer hat keinen Zugriff auf persönliche "
           "Buchungen.")});
}

}  // namespace

// Neither part ends in a line break, so the one added here is the single one at the end, with or
// without the expert section.
QString help_text(bool expert, const PlatformWords& words) {
  QString text = common_text(words);
  // Three line breaks leave two empty lines, one more than between ordinary sections, which sets
  // the expert part apart.
  if (expert) text += QStringLiteral("\n\n\n") + experts_text(words);
  return text + QLatin1Char('\n');
}

}  // namespace faehre::ui
