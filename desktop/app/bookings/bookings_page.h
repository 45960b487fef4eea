#pragma once
// The page "Gebuchte Fahrten": booking cards, travel calendar, the sailings
// table of the selected journey and the wishing of full sailings.

#include <QWidget>

namespace faehre::ui {

class WindowServices;

class BookingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit BookingsPage(WindowServices& window, QWidget* parent = nullptr);

  // Re-reads the stored bookings, keeping the selected journey.
  void refresh_bookings();
  // Columns of the sailings table for the operating mode.
  void apply_operating_mode(bool expert);
  // The once-a-second blink of wished sailings and the active calendar day.
  void blink();
  // The top slot where the settings page puts the account setup panel while
  // no personal account is stored.
  QWidget* account_panel_slot();

 private:
  WindowServices& window_;
  QWidget* account_panel_slot_ = nullptr;
};

}  // namespace faehre::ui
