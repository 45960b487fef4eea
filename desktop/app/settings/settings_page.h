#pragma once
// The page "Einstellungen": the personal account with automatic save, the
// operating mode, database maintenance for experts, and the account setup
// panel that stands on the bookings page while no account is stored.

#include <QWidget>

namespace faehre::ui {

class WindowServices;

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPage(WindowServices& window, QWidget* parent = nullptr);

  void apply_operating_mode(bool expert);
  // Fills or empties the account setup panel in `slot` (the bookings
  // page's top slot) by whether a personal account is stored.
  void update_account_panel(QWidget* slot);

 private:
  WindowServices& window_;
};

}  // namespace faehre::ui
