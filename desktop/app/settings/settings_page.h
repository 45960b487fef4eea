#pragma once
// The page "Einstellungen": the personal account with automatic save, the
// operating mode, database maintenance for experts, and the account setup
// panel that stands on the bookings page while no account is stored.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace faehre {
struct CredentialCandidate;
}

namespace faehre::ui {

class AccountSetupPanel;
class WindowServices;

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int SAVE_DELAY_MS = 350;

  explicit SettingsPage(WindowServices& window, QWidget* parent = nullptr);

  void apply_operating_mode(bool expert);
  // Fills or empties the account setup panel in `slot` (the bookings
  // page's top slot) by whether a personal account is stored.
  void update_account_panel(QWidget* slot);
  // Switches to this page with the focus on the user name.
  void open_account_settings();

  void schedule_settings_save();
  // True when the configuration was saved.
  bool save_settings();
  void test_booking_account();
  void reload_credential();
  void backup_database();
  void check_database();
  void restore_database();

  // The open-file dialog of the restore; tests put their choice here.
  std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                        const QString& filter)>
      choose_file;

  // For the tests and the renders.
  QLineEdit* user_field() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QSpinBox* history_days() const { return days_; }
  QCheckBox* show_password() const { return show_password_; }
  QCheckBox* expert_check() const { return expert_; }
  QLabel* credential_status() const { return credential_status_; }
  QGroupBox* maintenance_box() const { return maintenance_; }
  AccountSetupPanel* account_panel() const { return panel_; }
  bool save_pending() const { return save_timer_.isActive(); }
  bool password_edited() const { return password_edited_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_account_box(QVBoxLayout* layout);
  void arrange_account(bool narrow);
  // True when a password was found.
  bool fill_credential_fields();
  void load_credential_fields();
  void take_over(const CredentialCandidate& candidate);
  void expert_toggled(bool on);

  struct Placement {
    QWidget* widget;
    int row, column, column_span;
    Qt::Alignment align;
    int narrow_row;
  };

  WindowServices& window_;
  QGroupBox* account_box_ = nullptr;
  QGridLayout* account_grid_ = nullptr;
  std::vector<Placement> placements_;
  bool narrow_ = false;
  int wide_min_width_ = 0;
  QTimer save_timer_;
  bool password_edited_ = false;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QSpinBox* days_ = nullptr;
  QCheckBox* show_password_ = nullptr;
  QLabel* credential_status_ = nullptr;
  QGroupBox* maintenance_ = nullptr;
  QCheckBox* expert_ = nullptr;
  QLabel* expert_label_ = nullptr;
  QPointer<QWidget> slot_;
  AccountSetupPanel* panel_ = nullptr;
};

}  // namespace faehre::ui
