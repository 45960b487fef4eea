/*
 * Turns widths, progress records and result records into layout numbers and display texts, without
 * touching a widget or keeping state between calls. The current time is therefore passed in:
 * progress_view takes a steady-clock reading for durations and a local date for the end time. It
 * leaves the formatting of the remaining time to eta_text, and the service texts fill empty fields
 * through text_or.
 */
#include "desktop/app/window_texts.h"

#include <algorithm>
#include <cmath>

#include "core/booked_checks.h"
#include "core/booking_store.h"
#include "core/harbors.h"
#include "core/service_policy.h"

namespace faehre::ui {
namespace {

QString text_or(const std::string& value, const char* fallback) {
  return value.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(value);
}

}  // namespace

// Below 420 pixels the column count no longer depends on the width and the card padding shrinks;
// from there on the width decides. A width of zero or less counts as 1.
ToolbarLayout toolbar_layout(int width, int buttons) {
  const int w = std::max(1, width);
  ToolbarLayout layout;
  layout.very_narrow = w < TOOLBAR_VERY_NARROW;
  if (w < TOOLBAR_FIXED_COLUMNS_BELOW) {
    layout.columns = std::min(3, buttons);
  } else {
    // The narrower column goes with the short button texts: given enough buttons, 519 pixels yield
    // 519 / 150 = 3 columns, but 520 yield 520 / 185 = 2.
    const int per_column = layout.very_narrow ? 150 : 185;
    layout.columns = std::max(1, std::min(buttons, w / per_column));
  }
  if (w < TOOLBAR_FIXED_COLUMNS_BELOW) {
    layout.card_pad_x = 3;
    layout.card_pad_y = 2;
  }
  return layout;
}

// The wrap length leaves 24 pixels of the width free but never drops below 220: 619 gives 595, 200
// gives 220, and 620 gives 0.
int header_wrap_length(int width) {
  return width < HEADER_WRAP_BELOW ? std::max(220, width - 24) : 0;
}

// Hours are not padded, minutes and seconds are: 93784 seconds leave 7384 after one day, which
// reads "1 day, 2:03:04".
QString eta_text(std::int64_t seconds) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  const QString clock = QStringLiteral("%1:%2:%3")
                            .arg(rest / 3600)
                            .arg(rest % 3600 / 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0'));
  if (days == 0) return clock;
  return QStringLiteral("%1 %2, %3").arg(days).arg(days == 1 ? "day" : "days").arg(clock);
}

ProgressView progress_view(const CheckProgress& progress, double now_monotonic, double check_start,
                           const QDateTime& now_local) {
  const std::int64_t processed = std::max<std::int64_t>(0, progress.processed);
  const std::int64_t total = std::max<std::int64_t>(0, progress.total);
  const double percent =
      total > 0 ? static_cast<double>(processed) * 100.0 / static_cast<double>(total) : 0.0;
  // A record without a start time falls back to the caller's check_start; if that is not positive
  // either, no estimate is made.
  const double started = progress.started_monotonic > 0 ? progress.started_monotonic : check_start;
  ProgressView view;
  // Only the bar is clamped to 0 to 100; the detail text shows the computed percentage.
  view.percent_bar = static_cast<int>(std::clamp(percent, 0.0, 100.0));
  QString eta = QStringLiteral("wird berechnet");
  QString end = eta;
  // Without a finished item there is no pace to project from, and the division below would be by
  // zero.
  if (processed > 0 && started > 0) {
    const double elapsed = std::max(0.1, now_monotonic - started);
    // Assumes the rest runs at the average pace so far: 25 of 100 done in 50 seconds leaves 75 *
    // 50 / 25 = 150 seconds, shown as 0:02:30. The outer max keeps the result at zero if processed
    // exceeds total.
    view.remaining_seconds = std::max(
        0.0, static_cast<double>(total - processed) * elapsed / static_cast<double>(processed));
    const auto whole = static_cast<std::int64_t>(view.remaining_seconds);
    eta = eta_text(whole);
    end = now_local.addMSecs(static_cast<qint64>(view.remaining_seconds * 1000.0))
              .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  }
  view.detail =
      QStringLiteral("%1 % – ETA: %2 – Ende: %3")
          .arg(QString::number(percent, 'f', 1).rightJustified(5, QLatin1Char(' ')), eta, end);
  // The date decides alone whether a status is built; without one it stays empty.
  if (!progress.date.empty()) {
    view.status =
        QStringLiteral("%1/%2: %3 %4")
            .arg(processed)
            .arg(total)
            .arg(QString::fromStdString(progress.date),
                 QString::fromStdString(route_label(progress.origin, progress.destination)));
  }
  return view;
}

QString online_summary(const OnlineRefreshResult& result) {
  QString source;
  if (result.served_from_cache != 0) {
    const std::int64_t remaining = std::max<std::int64_t>(0, result.cache_remaining_seconds);
    // Rounds up to whole minutes and names at least one: 61 seconds become 2, 0 becomes 1.
    const std::int64_t minutes = std::max<std::int64_t>(1, (remaining + 59) / 60);
    source = QStringLiteral(
                 "Innerhalb der Fünf-Minuten-Sperre wurde der lokale Cache verwendet; ein erneuter "
                 "Online-Abruf ist in etwa %1 Minute(n) möglich.")
                 .arg(minutes);
  } else {
    source = QStringLiteral("Der Abruf dauerte %1 Sekunden und erfolgte direkt online.")
                 .arg(QString::number(static_cast<double>(result.duration_ms) / 1000.0, 'f', 2));
  }
  return QStringLiteral(
             "Lesen abgeschlossen: %1 zukünftige Buchungen mit %2 einzelnen gebuchten Fahrten "
             "wurden erkannt. %3 zuvor gespeicherte Online-Fahrten sind nicht mehr im Konto "
             "sichtbar und wurden lokal ausgeblendet. %4 Online wurde nichts verändert.")
      .arg(result.future_bookings)
      .arg(result.future_journeys)
      .arg(result.journeys_deactivated)
      .arg(source);
}

QString check_summary(const BookedCheckResult& result) {
  return QStringLiteral(
             "%1 Verbindungstage online geprüft, %2 aus dem Tagescache übernommen; %3 Fehler.")
      .arg(result.checked.size())
      .arg(result.cached.size())
      .arg(result.errors.size());
}

// The first matching case wins, so the order of the tests is the priority. A failed daily query is
// named only when the service is configured, no shutdown is pending and online access is allowed.
// Only the halted case sets paused.
ServiceStatusText service_status_text(const PolicyResult& policy) {
  if (!policy.configured) {
    return {QStringLiteral("Zentraler Betriebsstatus: HTTPS-Dienst ist in dieser Ausgabe noch "
                           "nicht konfiguriert."),
            false};
  }
  if (policy.shutdown_pending) {
    return {QStringLiteral("Zentraler Kill-Switch ist vorgemerkt. Die App arbeitet noch bis %1 "
                           "weiter. Grund: %2.")
                .arg(text_or(policy.service_valid_until, "zum festgelegten Zeitpunkt"),
                     text_or(policy.service_message, "nicht angegeben")),
            false};
  }
  if (!policy.online_allowed) {
    return {QStringLiteral("Zentraler Betriebsstatus: Online-Abfragen sind vorübergehend "
                           "angehalten. %1 Ende spätestens: %2.")
                .arg(QString::fromStdString(policy.service_message),
                     text_or(policy.service_valid_until, "nicht angegeben")),
            true};
  }
  if (!policy.error.empty()) {
    return {QStringLiteral("Zentraler Betriebsstatus: Tagesabfrage nicht erreichbar; der letzte "
                           "signierte Stand gilt weiter. %1")
                .arg(QString::fromStdString(policy.error)),
            false};
  }
  return {QStringLiteral("Zentraler Betriebsstatus: Online-Abfragen freigegeben; geprüft %1.")
              .arg(text_or(policy.checked_at, "heute")),
          false};
}

QString switch_off_text(const PolicyResult& policy) {
  return QStringLiteral(
             "Diese Ausgabe wurde zentral abgeschaltet.\n\nGrund: %1\nAbschaltzeitpunkt: %2\n\nDie "
             "lokale Datenbank wurde nicht gelöscht.")
      .arg(text_or(policy.service_message, "nicht angegeben"),
           text_or(policy.service_valid_until, "nicht angegeben"));
}

}  // namespace faehre::ui
