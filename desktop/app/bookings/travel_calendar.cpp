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
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TravelCalendar::clear_days() {
  // A day button may be the sender of the press that rebuilds the calendar.
  for (QWidget* cell : cells_) {
    layout()->removeWidget(cell);
    cell->hide();
    cell->deleteLater();
  }
  cells_.clear();
  buttons_.clear();
  active_ = nullptr;
}

void TravelCalendar::rebuild(const std::vector<BookingJourney>& bookings, int index,
                             const Day& today) {
  clear_days();
  const BookingJourney* current = index >= 0 && index < static_cast<int>(bookings.size())
                                      ? &bookings[static_cast<std::size_t>(index)]
                                      : nullptr;
  const year_month month = bookings::calendar_month(bookings, current, today);
  header_->setText(bookings::month_title(month));
  const std::optional<Day> current_day =
      current != nullptr ? bookings::journey_day(*current) : std::nullopt;

  auto* grid = static_cast<QGridLayout*>(layout());
  const QFont plain_font = ui_font(7);
  const QFont booked_font = ui_font(7, QFont::DemiBold);
  const int cell_width = QFontMetrics(booked_font).horizontalAdvance(QStringLiteral("000")) + 6;
  const int cell_height = QFontMetrics(booked_font).height() + 4;

  const sys_days first{month / 1};
  const unsigned offset = weekday{first}.iso_encoding() - 1;  // Monday first
  const unsigned days = static_cast<unsigned>((month / last).day());
  for (unsigned d = 1; d <= days; ++d) {
    const Day date = month / day{d};
    const int slot = static_cast<int>(offset + d - 1);
    const int row = FIRST_DAY_ROW + slot / 7;
    const int column = slot % 7;
    const std::vector<int> positions = bookings::positions_on_day(bookings, date);
    QWidget* cell = nullptr;
    if (positions.empty()) {
      auto* label = new QLabel(QString::number(d), this);
      label->setAlignment(Qt::AlignCenter);
      label->setFont(plain_font);
      label->setStyleSheet(QStringLiteral("background-color: #f8fbfd; color: #314b60;"));
      cell = label;
    } else {
      const bool selected = current_day == date;
      auto* button =
          new QPushButton(bookings::day_button_text(d, static_cast<int>(positions.size())), this);
      button->setFont(booked_font);
      button->setCursor(Qt::PointingHandCursor);
      button->setProperty("selectedDay", selected);
      button->setProperty("relief", "solid");
      button->setStyleSheet(day_style(selected, true));
      explain(button, bookings::day_tooltip(bookings, positions));
      connect(button, &QPushButton::clicked, this, [this, positions, index] {
        if (on_pick_) on_pick_(bookings::next_position_on_day(positions, index));
      });
      buttons_.push_back(button);
      if (selected) active_ = button;
      cell = button;
    }
    cell->setMinimumSize(cell_width, cell_height);
    cell->setMaximumHeight(cell_height);
    grid->addWidget(cell, row, column);
    cells_.push_back(cell);
  }
}

void TravelCalendar::set_active_relief(bool solid) {
  if (active_ == nullptr) return;
  active_->setProperty("relief", solid ? "solid" : "flat");
  active_->setStyleSheet(day_style(true, solid));
}

}  // namespace faehre::ui
