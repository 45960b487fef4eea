/*
 * Builds a modal month calendar whose day cells are recreated for each month shown. The current
 * month lives in year_ and month_; the arrow buttons change it through show_month, which redraws
 * title and grid. A click on a day or on the today button ends in choose, which hands the ISO text
 * to the caller's callback and closes the dialog. Closing also deletes the dialog, so a pointer to
 * it is good only until then.
 */
#include "desktop/toolkit/date_picker.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace faehre::ui {
namespace {

const char* const MONTHS[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                              "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const WEEKDAYS[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

int chars_wide(const QWidget* widget, int chars) {
  return QFontMetrics(widget->font()).horizontalAdvance(QString(chars, QLatin1Char('0'))) + 10;
}

}  // namespace

// Counting starts at 1; the remainder wraps 13 round to Januar.
QString month_name(int month) { return QString::fromUtf8(MONTHS[(month - 1) % 12]); }

DatePicker::DatePicker(QWidget* parent, const QString& current, Chosen chosen, Today today)
    : QDialog(parent != nullptr ? parent->window() : nullptr),
      chosen_(std::move(chosen)),
      today_(today ? std::move(today) : [] { return QDate::currentDate(); }) {
  setWindowTitle(QStringLiteral("Datum auswählen"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);

  QDate start = QDate::fromString(current.trimmed(), Qt::ISODate);
  if (!start.isValid()) start = today_();
  year_ = start.year();
  month_ = start.month();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 5);
  auto* previous = new QPushButton(QStringLiteral("◀"));
  auto* next = new QPushButton(QStringLiteral("▶"));
  for (QPushButton* button : {previous, next}) {
    button->setFixedWidth(chars_wide(button, 3));
    // In a dialog push buttons are auto-default, and Enter would otherwise press one of them.
    button->setAutoDefault(false);
  }
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("title"));
  title_->setAlignment(Qt::AlignCenter);
  top->addWidget(previous);
  top->addWidget(title_, 1);
  top->addWidget(next);
  layout->addLayout(top);
  connect(previous, &QPushButton::clicked, this, &DatePicker::previous_month);
  connect(next, &QPushButton::clicked, this, &DatePicker::next_month);

  grid_ = new QGridLayout;
  grid_->setSpacing(2);
  layout->addLayout(grid_);

  layout->addSpacing(7);
  auto* today_button = new QPushButton(QStringLiteral("Heute"));
  today_button->setAutoDefault(false);
  layout->addWidget(today_button);
  // The date is asked for at the click, so a picker left open past midnight yields the new day.
  connect(today_button, &QPushButton::clicked, this, [this] { choose(today_()); });

  redraw();
}

void DatePicker::show_month(int year, int month) {
  year_ = year;
  month_ = month;
  redraw();
}

void DatePicker::previous_month() {
  if (month_ == 1)
    show_month(year_ - 1, 12);
  else
    show_month(year_, month_ - 1);
}

void DatePicker::next_month() {
  if (month_ == 12)
    show_month(year_ + 1, 1);
  else
    show_month(year_, month_ + 1);
}

QString DatePicker::title_text() const { return title_->text(); }

void DatePicker::choose(const QDate& day) {
  // The callback runs while the picker is still open; close() then only schedules the deletion, so
  // the clicked button outlives its own signal.
  if (chosen_) chosen_(day.toString(Qt::ISODate));
  close();
}

void DatePicker::redraw() {
  title_->setText(QStringLiteral("%1 %2").arg(month_name(month_)).arg(year_));
  while (QLayoutItem* item = grid_->takeAt(0)) {
    // Deleting a layout item does not delete its widget, so both go. Redrawing destroys the day
    // buttons at once and must not be started from a day button's click.
    delete item->widget();
    delete item;
  }
  for (int column = 0; column < 7; ++column) {
    auto* head = new QLabel(QString::fromLatin1(WEEKDAYS[column]));
    head->setAlignment(Qt::AlignCenter);
    head->setFixedWidth(chars_wide(head, 4));
    grid_->addWidget(head, 0, column);
  }
  // For March 2025, which begins on a Saturday, day 1 goes to row 1, column 5 and day 3 to row 2,
  // column 0; row 0 holds the weekday names.
  const QDate first(year_, month_, 1);
  int row = 1;
  int column = first.dayOfWeek() - 1;  // Monday = 0
  for (int day = 1; day <= first.daysInMonth(); ++day) {
    auto* button = new QPushButton(QString::number(day));
    button->setAutoDefault(false);
    button->setFixedWidth(chars_wide(button, 3));
    const QDate date(year_, month_, day);
    connect(button, &QPushButton::clicked, this, [this, date] { choose(date); });
    grid_->addWidget(button, row, column);
    if (++column == 7) {
      column = 0;
      ++row;
    }
  }
  // Months fill four to six week rows, so the window is fitted anew.
  adjustSize();
}

DatePicker* show_date_picker(QWidget* parent, const QString& current, DatePicker::Chosen chosen,
                             DatePicker::Today today) {
  auto* picker = new DatePicker(parent, current, std::move(chosen), std::move(today));
  picker->show();
  return picker;
}

DatePicker* show_date_picker(QWidget* parent, QLineEdit* variable) {
  // The entry may be destroyed while the picker is open; the choice is then dropped.
  QPointer<QLineEdit> target(variable);
  return show_date_picker(parent, variable->text(), [target](const QString& day) {
    if (target) target->setText(day);
  });
}

}  // namespace faehre::ui
