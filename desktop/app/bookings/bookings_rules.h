#pragma once
// The rules of the bookings page that need no widget: how wide elements lay
// themselves out, which cards the strip shows, how the calendar groups the
// journeys, and the texts and tags of a sailing row.

#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/booking_store.h"
#include "core/harbors.h"
#include "core/timetable_store.h"

namespace faehre::ui::bookings {

// Responsive breakpoints, by the width of the element that owns the rule.
inline constexpr int INTRO_WIDE_FROM = 760;
inline constexpr int SELECTOR_WIDE_FROM = 650;
inline constexpr int VERY_NARROW_BELOW = 420;
inline constexpr int CALENDAR_RIGHT_FROM = 440;
inline constexpr int ACTION_COLUMN_WIDTH = 215;

int card_limit_for_width(int width);

enum class CalendarPlace { hidden, below, right };
CalendarPlace calendar_place(int canvas_width);

// Wrap length of the summary's labels and the disclaimer.
int content_wrap(int canvas_width);
int summary_wrap(int canvas_width);

int action_columns(int width);

// First and one-past-last position of the cards around index.
struct CardWindow {
  int start = 0;
  int end = 0;
};
CardWindow card_window(int index, int total, int limit);

QString card_text(const BookingJourney& journey, bool selected);
QString count_text(int index, int total);

// The day of a journey: the first ten characters when they are an ISO day.
std::optional<Day> journey_day(const BookingJourney& journey);

// The month the calendar shows: the selected journey's, else the earliest
// booked day's, else today's.
std::chrono::year_month calendar_month(const std::vector<BookingJourney>& bookings,
                                       const BookingJourney* current, const Day& today);

// Pressing a booked day: the next journey of that day after current, cycling,
// else its first.
int next_position_on_day(const std::vector<int>& positions, int current);

QString month_title(std::chrono::year_month month);
QString day_button_text(unsigned day, int count);
QString day_tooltip(const std::vector<BookingJourney>& bookings, const std::vector<int>& positions);

// (travel date, origin, destination, minute of the day) of a wished departure.
using WishKey = std::tuple<std::string, std::string, std::string, int>;
std::optional<WishKey> wish_key(const Sailing& sailing);

bool is_booked_sailing(const Sailing& sailing, const BookingJourney* booking);
bool is_wishable(const Sailing& sailing, const BookingJourney* booking);

QString row_tag(const Sailing& sailing, const BookingJourney* booking, bool wished);
QString connection_text(const Sailing& sailing, const BookingJourney* booking);
QString status_text(const Sailing& sailing, const BookingJourney* booking);
QString source_text(const Sailing& sailing);

inline const QString WISH_MARK = QStringLiteral(" · KOJENWACHT");

}  // namespace faehre::ui::bookings
