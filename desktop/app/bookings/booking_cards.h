#pragma once
// The strip of booking cards between the previous and next buttons: a window
// of at most `limit` cards around the selected journey.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/booking_store.h"

namespace faehre::ui {

class BookingCards : public QWidget {
  Q_OBJECT

 public:
  explicit BookingCards(QWidget* parent = nullptr);

  // Rebuilds the cards; pressing one calls on_pick with its position.
  void rebuild(const std::vector<BookingJourney>& bookings, int index);
  void set_on_pick(std::function<void(int)> on_pick) { on_pick_ = std::move(on_pick); }

  int limit() const { return limit_; }
  // Called with the new limit when the width crosses a breakpoint.
  void set_on_limit_changed(std::function<void()> changed) { on_limit_ = std::move(changed); }

  const std::vector<QPushButton*>& cards() const { return cards_; }
  // Shown while there are no bookings.
  QLabel* empty_label() const { return empty_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int limit_ = 1;
  std::vector<QPushButton*> pool_;   // made once, as many as the widest strip
  std::vector<QPushButton*> cards_;  // the shown ones, left to right
  QLabel* empty_ = nullptr;
  std::function<void(int)> on_pick_;
  std::function<void()> on_limit_;
};

}  // namespace faehre::ui
