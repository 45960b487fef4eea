/*
 * Shows one month in a fixed grid of 42 places, each with a label and a button in the same cell,
 * of which at most one is visible. The widgets are created once; a rebuild only changes their
 * texts, visibility, styles and journey positions. A click passes a journey position to the pick
 * callback and leaves the calendar's own index as it is, so the owner must rebuild to show the new
 * selection. The blink works on the active button, which each rebuild determines anew.
 */
#include "desktop/app/bookings/travel_calendar.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <map>

#include "desktop/app/bookings/bookings_rules.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"

namespace faehre::ui {
namespace {

using namespace std::chrono;

// Rows 0 and 1 hold the month title and the weekday heads.
constexpr int FIRST_DAY_ROW = 2;

QString day_style(bool selected, bool solid) {
  const char* background = selected ? "#e1f1fb" : "#f7fbfe";
  const char* text = selected ? "#032e4c" : "#123c5a";
  const int border = selected ? 2 : 1;
  // Flat keeps the border's room in the background colour, so the blink
  // never moves the grid.
  const QString line = solid ? QString::fromLatin1(text) : QString::fromLatin1(background);
  const QString rule = QStringLiteral(
                           "background-color: %1; color: %2; border: %3px solid %4;"
                           " padding: 0px; margin: 0px;")
                           .arg(QString::fromLatin1(background), QString::fromLatin1(text))
                           .arg(border)
                           .arg(line);
  // The same rule is repeated for the pressed state, so a pressed day looks no different.
  return QStringLiteral("QPushButton { %1 } QPushButton:pressed { %1 }").arg(rule);
}

}  // namespace

TravelCalendar::TravelCalendar(QWidget* parent)
    : QGroupBox(QStringLiteral("Reisekalender"), parent) {
  setObjectName(QStringLiteral("travel_calendar"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(1);
  grid->setVerticalSpacing(1);
  header_ = new QLabel(this);
  header_->setObjectName(QStringLiteral("calendar_month"));
  header_->setAlignment(Qt::AlignCenter);
  header_->setFont(ui_font(8, QFont::DemiBold));
  header_->setContentsMargins(0, 0, 0, 2);
  grid->addWidget(header_, 0, 0, 1, 7);
  static const char* const heads[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  for (int column = 0; column < 7; ++column) {
    auto* head = new QLabel(QString::fromLatin1(heads[column]), this);
    head->setAlignment(Qt::AlignCenter);
    head->setFont(ui_font(7, QFont::DemiBold));
    head->setStyleSheet(QStringLiteral("color: #61778a;"));
    grid->addWidget(head, 1, column);
  }
  const QFont plain_font = ui_font(7);
  const QFont booked_font = ui_font(7, QFont::DemiBold);
  // Both kinds of cell are measured with the booked font, so a day keeps its size when it changes
  // between label and button.
  const int cell_width = QFontMetrics(booked_font).horizontalAdvance(QStringLiteral("000")) + 6;
  const int cell_height = QFontMetrics(booked_font).height() + 4;
  for (int slot = 0; slot < PLACES; ++slot) {
    Place& place = places_[static_cast<std::size_t>(slot)];
    place.plain = new QLabel(this);
    place.plain->setAlignment(Qt::AlignCenter);
    place.plain->setFont(plain_font);
    place.plain->setStyleSheet(QStringLiteral("background-color: #f8fbfd; color: #314b60;"));
    place.booked = new QPushButton(this);
    place.booked->setFont(booked_font);
    place.booked->setCursor(Qt::PointingHandCursor);
    // Captures the slot number, not the day: positions and index_ are read at the click and so
    // follow each rebuild without a new connection.
    connect(place.booked, &QPushButton::clicked, this, [this, slot] {
      const std::vector<int> positions = places_[static_cast<std::size_t>(slot)].positions;
      if (on_pick_) on_pick_(bookings::next_position_on_day(positions, index_));
    });
    for (QWidget* cell :
         {static_cast<QWidget*>(place.plain), static_cast<QWidget*>(place.booked)}) {
      cell->setMinimumSize(cell_width, cell_height);
      cell->setMaximumHeight(cell_height);
      cell->hide();
      // Slot 10, for example, lands in row 2 + 1 = 3 and column 3, a Thursday.
      grid->addWidget(cell, FIRST_DAY_ROW + slot / 7, slot % 7);
    }
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// place.style must match what the button really has, so style the button only through here. It
// starts empty, which no result of day_style() equals, so the first call always applies.
void TravelCalendar::style_button(Place& place, bool selected, bool solid) {
  // Parsing a style sheet is the dear part of a rebuild: only on a change.
  QString style = day_style(selected, solid);
  if (style == place.style) return;
  place.style = std::move(style);
  place.booked->setStyleSheet(place.style);
}

void TravelCalendar::rebuild(const std::vector<BookingJourney>& bookings, int index,
                             const Day& today) {
  index_ = index;
  buttons_.clear();
  active_ = nullptr;
  // An index outside the list, such as -1, means no current journey; then no day is selected and
  // active_ stays null.
  const BookingJourney* current = index >= 0 && index < static_cast<int>(bookings.size())
                                      ? &bookings[static_cast<std::size_t>(index)]
                                      : nullptr;
  const year_month month = bookings::calendar_month(bookings, current, today);
  header_->setText(bookings::month_title(month));
  const std::optional<Day> current_day =
      current != nullptr ? bookings::journey_day(*current) : std::nullopt;
  // Day of the month to positions in bookings, ascending because the list is read in order.
  // Journeys without a readable day or from another month are left out.
  std::map<unsigned, std::vector<int>> by_day;
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    const auto day = bookings::journey_day(bookings[i]);
    if (day && day->year() == month.year() && day->month() == month.month())
      by_day[static_cast<unsigned>(day->day())].push_back(static_cast<int>(i));
  }

  const sys_days first{month / 1};
  // Number of empty places before the 1st. A month starting on Wednesday has encoding 3 and offset
  // 2, so slot 2 gives d = 1, while slots 0 and 1 give -1 and 0. At worst 6 + 31 = 37 places are
  // needed, which fits into 42.
  const int offset = static_cast<int>(weekday{first}.iso_encoding()) - 1;  // Monday first
  const int days = static_cast<int>(static_cast<unsigned>((month / last).day()));
  for (int slot = 0; slot < PLACES; ++slot) {
    Place& place = places_[static_cast<std::size_t>(slot)];
    const int d = slot - offset + 1;
    // end() stands for both cases, a place outside the month and a day without journeys; either
    // leaves positions empty.
    const auto found = d >= 1 && d <= days ? by_day.find(static_cast<unsigned>(d)) : by_day.end();
    place.positions = found != by_day.end() ? found->second : std::vector<int>{};
    const bool in_month = d >= 1 && d <= days;
    const bool booked = !place.positions.empty();
    place.plain->setVisible(in_month && !booked);
    place.booked->setVisible(booked);
    if (in_month && !booked) place.plain->setText(QString::number(d));
    // A hidden button keeps its old style and tooltip. The cached copies in the place still
    // describe it, so the comparisons hold when it is booked again.
    if (!booked) continue;
    const bool selected =
        current_day && static_cast<int>(static_cast<unsigned>(current_day->day())) == d &&
        current_day->month() == month.month() && current_day->year() == month.year();
    place.booked->setText(bookings::day_button_text(static_cast<unsigned>(d),
                                                    static_cast<int>(place.positions.size())));
    place.booked->setProperty("selectedDay", selected);
    place.booked->setProperty("relief", "solid");
    // Starts solid again, even if the blink had just made the border flat.
    style_button(place, selected, true);
    QString tooltip = bookings::day_tooltip(bookings, place.positions);
    // The tooltip is handed over again only when its text has changed.
    if (tooltip != place.tooltip) {
      place.tooltip = tooltip;
      explain(place.booked, place.tooltip);
    }
    buttons_.push_back(place.booked);
    if (selected) active_ = place.booked;
  }
}

// Does nothing without an active day. The loop finds the place that belongs to the button, because
// the style cache lives there; selected is true since only a selected day becomes active_.
void TravelCalendar::set_active_relief(bool solid) {
  if (active_ == nullptr) return;
  active_->setProperty("relief", solid ? "solid" : "flat");
  for (Place& place : places_) {
    if (place.booked == active_) style_button(place, true, solid);
  }
}

}  // namespace faehre::ui
