/*
 * Turns bookings, sailings and pixel widths into layout choices, texts and selections. The
 * functions hold no state between calls and touch no widget, so each result follows from the
 * arguments and a few constants. Width functions pick card counts, the calendar position and wrap
 * widths. Booking functions work on positions in the bookings vector, which the calendar logic and
 * its tooltips share. Sailing functions first ask whether a row is the booked one, because that
 * answer overrides its status code.
 */
#include "desktop/app/bookings/bookings_rules.h"

#include <algorithm>

namespace faehre::ui::bookings {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Empty both without a booking and when clock_minutes yields no value, so callers need a single
// check for "nothing to compare with".
std::optional<int> booked_minute(const BookingJourney* booking) {
  if (booking == nullptr) return std::nullopt;
  return clock_minutes(booking->departure_time);
}

// An unknown code without a text of its own still says something.
QString compact_status(const Sailing& sailing) {
  const std::string text = compact_booking_status(sailing.status_code, sailing.status);
  return q(text.empty() ? sailing.status_code : text);
}

}  // namespace

int card_limit_for_width(int width) {
  if (width < 480) return 1;
  if (width < 760) return 2;
  if (width < 1040) return 3;
  return 4;
}

CalendarPlace calendar_place(int canvas_width) {
  if (canvas_width < VERY_NARROW_BELOW) return CalendarPlace::hidden;
  if (canvas_width < CALENDAR_RIGHT_FROM) return CalendarPlace::below;
  return CalendarPlace::right;
}

int content_wrap(int canvas_width) {
  return std::max(180, canvas_width < VERY_NARROW_BELOW ? canvas_width - 40 : canvas_width - 90);
}

// With the calendar on the right the text gives up 225 pixels instead of the usual margin; a 900
// pixel canvas would then wrap at 675. The floor of 180 holds in both branches.
int summary_wrap(int canvas_width) {
  return calendar_place(canvas_width) == CalendarPlace::right ? std::max(180, canvas_width - 225)
                                                              : content_wrap(canvas_width);
}

int action_columns(int width) { return std::max(1, std::min(3, width / ACTION_COLUMN_WIDTH)); }

// Returns a half-open range that centres index where possible and slides at the ends. With total
// 10 and limit 3, index 5 gives 4 to 7 and index 9 gives 7 to 10.
CardWindow card_window(int index, int total, int limit) {
  if (total <= 0) return {};
  // Capping limit at total keeps total - limit from going negative below.
  limit = std::max(1, std::min(limit, total));
  const int start = std::max(0, std::min(index - limit / 2, total - limit));
  return {start, std::min(total, start + limit)};
}

QString card_text(const BookingJourney& journey, bool selected) {
  QString text = selected ? QStringLiteral("GEBUCHT  ") : QString();
  text += q(display_weekday_date(journey.departure_date)) + QStringLiteral(" · ") +
          q(display_clock(journey.departure_time)) + QLatin1Char('\n') + q(journey.origin_name) +
          QStringLiteral(" → ") + q(journey.destination_name);
  return text;
}

QString count_text(int index, int total) {
  return QStringLiteral("%1 von %2 Buchungen").arg(total > 0 ? index + 1 : 0).arg(total);
}

// Only the first ten characters are parsed, so a time after the date does no harm; shorter text
// gives no day.
std::optional<Day> journey_day(const BookingJourney& journey) {
  if (journey.departure_date.size() < 10) return std::nullopt;
  return parse_iso_day(std::string_view(journey.departure_date).substr(0, 10));
}

std::chrono::year_month calendar_month(const std::vector<BookingJourney>& bookings,
                                       const BookingJourney* current, const Day& today) {
  if (current != nullptr) {
    // A current booking without a readable day falls through to the earliest readable one, then to
    // today.
    if (auto day = journey_day(*current)) return {day->year(), day->month()};
  }
  std::optional<Day> earliest;
  for (const BookingJourney& journey : bookings) {
    if (auto day = journey_day(journey); day && (!earliest || *day < *earliest)) earliest = day;
  }
  const Day shown = earliest.value_or(today);
  return {shown.year(), shown.month()};
}

// Steps through one day's bookings and wraps around: with positions 2, 5, 7, current 5 gives 7, 7
// gives 2, and 3, which is not listed, gives 2.
int next_position_on_day(const std::vector<int>& positions, int current) {
  if (positions.empty()) return current;
  const auto it = std::find(positions.begin(), positions.end(), current);
  if (it == positions.end() || positions.size() == 1) return positions.front();
  const auto next = std::next(it);
  return next == positions.end() ? positions.front() : *next;
}

QString month_title(std::chrono::year_month month) {
  static const char* const names[] = {"Januar",    "Februar", "März",     "April",
                                      "Mai",       "Juni",    "Juli",     "August",
                                      "September", "Oktober", "November", "Dezember"};
  // The month must lie in 1 to 12, since it indexes the table unchecked.
  return QString::fromUtf8(names[static_cast<unsigned>(month.month()) - 1]) + QLatin1Char(' ') +
         QString::number(static_cast<int>(month.year()));
}

QString day_button_text(unsigned day, int count) {
  return count > 1 ? QStringLiteral("%1·%2").arg(day).arg(count) : QString::number(day);
}

QString day_tooltip(const std::vector<BookingJourney>& bookings,
                    const std::vector<int>& positions) {
  QStringList descriptions;
  for (int position : positions) {
    // Positions must be valid for this same vector; there is no bounds check.
    const BookingJourney& journey = bookings[static_cast<std::size_t>(position)];
    descriptions << q(display_clock(journey.departure_time)) + QStringLiteral(" Uhr ") +
                        q(journey.origin_name) + QStringLiteral(" → ") +
                        q(journey.destination_name);
  }
  return QStringLiteral("%1 gebuchte Fahrt(en) an diesem Tag: ").arg(positions.size()) +
         descriptions.join(QStringLiteral("; ")) +
         QStringLiteral(
             ". Klicken wählt die Fahrt; bei mehreren Fahrten wechselt jeder Klick "
             "weiter.");
}

std::optional<WishKey> wish_key(const Sailing& sailing) {
  const auto minute = clock_minutes(sailing.departure_time);
  if (!minute) return std::nullopt;
  return WishKey{sailing.travel_date, sailing.origin, sailing.destination, *minute};
}

// Compares the minute of day only, not date or route, so the match is meaningful just for sailings
// of the booking's own day and route. Two unreadable times do not count as equal.
bool is_booked_sailing(const Sailing& sailing, const BookingJourney* booking) {
  const auto booked = booked_minute(booking);
  const auto minute = clock_minutes(sailing.departure_time);
  return booked && minute && *booked == *minute;
}

bool is_wishable(const Sailing& sailing, const BookingJourney* booking) {
  if (sailing.status_code != "OVB" && sailing.status_code != "DEP30") return false;
  const auto booked = booked_minute(booking);
  // An empty optional differs from a filled one, so a sailing with an unreadable time passes here
  // although wish_key returns nothing for it.
  return !booked || clock_minutes(sailing.departure_time) != booked;
}

// The order sets precedence: a booked sailing that is also wished is tagged CURRENT.
QString row_tag(const Sailing& sailing, const BookingJourney* booking, bool wished) {
  if (is_booked_sailing(sailing, booking)) return QStringLiteral("CURRENT");
  if (wished) return QStringLiteral("WANTED");
  return q(sailing.status_code);
}

QString connection_text(const Sailing& sailing, const BookingJourney* booking) {
  if (is_booked_sailing(sailing, booking)) return QStringLiteral("GEBUCHT");
  const std::string& code = sailing.status_code;
  if (code == "OK") return QStringLiteral("frei");
  if (code == "OVB" || code == "DEP30") return QStringLiteral("besetzt");
  if (code == "DEP") return QStringLiteral("abgefahren");
  return compact_status(sailing);
}

QString status_text(const Sailing& sailing, const BookingJourney* booking) {
  if (is_booked_sailing(sailing, booking)) return QStringLiteral("GEBUCHT");
  return compact_status(sailing);
}

// A recorded change takes precedence over the time of reading.
QString source_text(const Sailing& sailing) {
  if (!sailing.change_summary.empty()) return q(display_change_summary(sailing.change_summary));
  return QStringLiteral("gelesen ") + q(sailing.fetched_at);
}

}  // namespace faehre::ui::bookings
