#pragma once
// The main window: header, toolbar, progress strip, the four pages, the
// status bar and the service-status line. All slow work runs as one job at a
// time on a thread of its own; results come back through the event queue.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "desktop/app/event_queue.h"
#include "desktop/app/window_services.h"

class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace faehre::ui {

class BookingsPage;
class HelpPage;
class PageHost;
class SettingsPage;
class TasksPage;

inline constexpr int EVENTS_PER_TICK = 25;
inline constexpr int POLL_MS = 100;
inline constexpr int BLINK_MS = 1000;
inline constexpr int FIRST_BOOKINGS_MS = 150;
inline constexpr int FIRST_POLICY_MS = 450;
inline constexpr int POLICY_EVERY_MS = 60000;
inline constexpr int SWITCH_OFF_CLOSE_MS = 50;
inline constexpr int PROGRESS_SIDE_BY_SIDE_FROM = 620;
inline constexpr const char* BUSY_MESSAGE = "Es läuft bereits ein Arbeitsschritt.";
inline constexpr const char* SAFETY_TEXT = "Liest nur – bucht, ändert und storniert nichts";
inline constexpr const char* POLICY_NOT_CHECKED = "Zentraler Betriebsstatus: noch nicht geprüft.";

class ReserviererApp : public QMainWindow, public WindowServices {
  Q_OBJECT

 public:
  // Builds the whole window hidden, then shows it. The single-instance handle
  // is kept for the life of the window.
  explicit ReserviererApp(std::intptr_t single_instance = 0, QWidget* parent = nullptr);
  ~ReserviererApp() override;

  void show_info(const QString& title, const QString& message) override;
  void show_warning(const QString& title, const QString& message) override;
  void show_error(const QString& title, const QString& message) override;
  void set_last_error(const QString& message) override;
  QString account_user_name() const override;
  void set_status(const QString& text) override;

  bool worker(const QString& label, Job job, std::function<void(std::any)> on_done) override;
  bool busy() const override { return busy_; }
  void post_progress(const CheckProgress& progress) override;

  bool expert_mode() const override { return expert_; }
  void set_expert_mode(bool expert) override;
  const AccountConfig& configuration() const override { return config_; }
  void replace_configuration(const AccountConfig& config) override;
  const std::string& installation_id() const override { return installation_id_; }
  int watch_interval_minutes() const override;

  void select_page(PageId page) override;
  void refresh_all() override;
  void refresh_role_ui() override;
  void refresh_bookings() override;
  void refresh_tasks() override;
  void refresh_watches() override;
  void update_account_panel() override;
  void register_table_manager(TableManager* manager) override;

  void read_bookings_online() override;
  void check_all_timetables() override;

  // One run of the event pump; returns how many events it handled.
  int poll_once();
  std::size_t pending_events() const { return events_->size(); }
  // Starts the policy thread now.
  void check_service_policy_background();

  QString status_text() const;
  QString service_status() const;
  const std::string& last_error() const { return last_error_; }
  PageHost* page_host() const { return host_; }
  QWidget* page(PageId id) const;
  HelpPage* help_page() const { return help_; }
  QFrame* progress_strip() const { return strip_; }
  QProgressBar* progress_bar() const { return bar_; }
  QLabel* progress_detail() const { return detail_; }
  QLabel* progress_work_label() const { return work_label_; }
  QWidget* toolbar() const { return toolbar_; }
  QWidget* header() const { return header_; }
  QLabel* safety_label() const { return safety_; }
  const std::vector<QPushButton*>& toolbar_buttons() const { return buttons_; }
  bool switch_off_notified() const { return switch_off_notified_; }

  // Job and policy threads still running; the process does not wait for them.
  static int running_background_threads();

  // Runs a UI action; what it throws is logged and reported through
  // show_error, so no failure leaves an event handler.
  void guarded(const std::function<void()>& action);
  void report_escaped(std::exception_ptr error);

 signals:
  void status_changed(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_header(QWidget* central);
  void build_toolbar(QWidget* central);
  void build_progress_strip(QWidget* central);
  void layout_toolbar();
  void layout_header();
  void layout_progress_strip();
  void fit_progress_detail();
  void schedule_poll();
  void handle(WindowEvent& event);
  void handle_progress(const CheckProgress& progress);
  void service_policy_done(const PolicyResult& policy);
  void hide_progress_strip();
  void log_line(const QString& message, const char* level, const QString& title);

  AccountConfig config_;
  bool expert_ = false;
  std::string installation_id_;
  std::string last_error_;
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  bool busy_ = false;
  std::vector<TableManager*> managers_;
  QTimer poll_timer_;
  QTimer blink_timer_;
  QTimer policy_timer_;
  bool switch_off_notified_ = false;
  bool closing_ = false;
  std::intptr_t single_instance_;

  // The check of all booked timetables.
  double check_start_ = 0.0;
  bool long_task_shown_ = false;

  QWidget* header_ = nullptr;
  QGridLayout* header_layout_ = nullptr;
  QLabel* safety_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QGridLayout* toolbar_layout_ = nullptr;
  std::vector<QPushButton*> buttons_;
  int toolbar_columns_ = 0;
  int card_pad_x_ = 6;
  QFrame* strip_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* work_label_ = nullptr;
  QLabel* detail_ = nullptr;
  PageHost* host_ = nullptr;
  BookingsPage* bookings_ = nullptr;
  SettingsPage* settings_ = nullptr;
  TasksPage* tasks_ = nullptr;
  HelpPage* help_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* service_line_ = nullptr;
};

double monotonic_seconds();

}  // namespace faehre::ui
