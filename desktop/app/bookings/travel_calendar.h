#pragma once
// The small month calendar "Reisekalender": booked days are buttons that
// select their journeys, cycling when several fall on one day.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <array>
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
  // Six weeks of seven days; each place has a label and a button, one shown.
  static constexpr int PLACES = 42;
  struct Place {
    QLabel* plain = nullptr;
    QPushButton* booked = nullptr;
    std::vector<int> positions;  // journeys on the day shown here
    QString style;
    QString tooltip;
  };
  void style_button(Place& place, bool selected, bool solid);

  QLabel* header_ = nullptr;
  std::array<Place, PLACES> places_;
  std::vector<QPushButton*> buttons_;
  QPushButton* active_ = nullptr;
  int index_ = -1;
  std::function<void(int)> on_pick_;
};

}  // namespace faehre::ui
