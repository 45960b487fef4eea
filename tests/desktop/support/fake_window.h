/*
 * Implements the window's services by writing down each request in public members that tests read
 * directly. Refresh and navigation requests change nothing on the page; a test that wants new rows
 * must call the page itself. State the page asks for, such as mode, configuration and interval, is
 * held here and set by the test.
 */
#pragma once
// A stand-in for the main window in page tests: runs jobs on a thread like
// the window does, hands results back on the UI thread, and records what the
// page reported.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "core/config.h"
#include "desktop/app/window_services.h"

namespace faehre::ui::testing {

class FakeWindow : public QObject, public WindowServices {
  Q_OBJECT

 public:
  FakeWindow();
  ~FakeWindow() override;

  void show_info(const QString& title, const QString& message) override;
  void show_warning(const QString& title, const QString& message) override;
  void show_error(const QString& title, const QString& message) override;
  void set_status(const QString& text) override;

  // Returns false without running the job when another one is still open.
  bool worker(const QString& label, Job job, std::function<void(std::any)> on_done) override;
  bool busy() const override { return busy_; }
  void post_progress(const CheckProgress& progress) override;

  bool expert_mode() const override { return expert_; }
  void set_expert_mode(bool expert) override;
  const AccountConfig& configuration() const override { return config_; }
  void replace_configuration(const AccountConfig& config) override { config_ = config; }
  const std::string& installation_id() const override { return installation_id_; }
  // Independent of the configuration: replacing that leaves this value as it was.
  int watch_interval_minutes() const override { return interval_; }

  void select_page(PageId page) override { selected.push_back(page); }
  void refresh_all() override { ++refresh_all_calls; }
  void refresh_role_ui() override { ++role_ui_calls; }
  void refresh_bookings() override { ++refresh_bookings_calls; }
  void refresh_tasks() override { ++refresh_tasks_calls; }
  void refresh_watches() override { ++refresh_watches_calls; }
  void update_account_panel() override { ++account_panel_calls; }
  void register_table_manager(TableManager* manager) override { managers.push_back(manager); }
  void read_bookings_online() override { ++read_online_calls; }
  void check_all_timetables() override { ++check_all_calls; }
  void set_last_error(const QString& message) override { last_error = message; }
  QString account_user_name() const override { return user_name; }

  // What the page did, for the test to look at.
  QString status;
  // The status member holds the latest text, while these lists keep every message in order.
  QStringList infos, warnings, errors;  // "title: message"
  QStringList job_labels;
  QString last_error;
  std::vector<CheckProgress> progress;
  std::vector<PageId> selected;
  // Borrowed pointers; the window doesn't delete them.
  std::vector<TableManager*> managers;
  QString user_name;  // what the settings page's user name field holds
  // The role counter rises both on refresh_role_ui and on set_expert_mode, so a test that switches
  // the mode has to allow for its own call.
  int refresh_all_calls = 0, role_ui_calls = 0, refresh_bookings_calls = 0, refresh_tasks_calls = 0,
      refresh_watches_calls = 0, account_panel_calls = 0, read_online_calls = 0,
      check_all_calls = 0;

  void set_interval(int minutes) { interval_ = minutes; }
  void set_installation_id(std::string id) { installation_id_ = std::move(id); }

 private:
  AccountConfig config_;
  bool expert_ = false;
  // A plain bool is enough because the job threads don't touch it; it is cleared by the queued
  // result on the window's thread.
  bool busy_ = false;
  int interval_ = 1440;
  std::string installation_id_ = "00000000-0000-4000-8000-000000000000";
  // Finished threads stay in the list until the destructor joins them.
  std::vector<std::thread> jobs_;
};

}  // namespace faehre::ui::testing
