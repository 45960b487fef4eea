#pragma once
// The small month calendar "Reisekalender": booked days are buttons that
// select their journeys, cycling when several fall on one day.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <vector>

#include "core/booking_store.h"

namespace faehre::ui {

class TravelCalendar : public QGroupBox {
  Q_OBJECT

 public:
  explicit TravelCalendar(QWidget* parent = nullptr);

  // Shows the month of the current journey (index into bookings, or -1).
  void rebuild(const std::vector<BookingJourney>& bookings, int index, const Day& today);
  void set_on_pick(std::function<void(int)> on_pick) { on_pick_ = std::move(on_pick); }

  // The selected journey's day, target of the blink; nullptr when none.
  QPushButton* active_day() const { return active_; }
  // Solid relief when on, flat when off.
  void set_active_relief(bool solid);

  QLabel* header() const { return header_; }
  const std::vector<QPushButton*>& day_buttons() const { return buttons_; }

 private:
  void clear_days();

  QLabel* header_ = nullptr;
  std::vector<QWidget*> cells_;
  std::vector<QPushButton*> buttons_;
  QPushButton* active_ = nullptr;
  std::function<void(int)> on_pick_;
};

}  // namespace faehre::ui
