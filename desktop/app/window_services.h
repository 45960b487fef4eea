#pragma once
// What a page may ask of the main window. `ReserviererApp` implements it; the
// page tests use a small fake, so a page never needs the whole window.

#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include <QString>

namespace faehre {
struct AccountConfig;
}

namespace faehre::ui {

class TableManager;

enum class PageId { bookings, settings, tasks, help };

// One step of the booked-timetable check, posted from the job thread.
struct CheckProgress {
  std::int64_t processed = 0;
  std::int64_t total = 0;
  double started_monotonic = 0.0;  // seconds of the steady clock
  std::string date;                // ISO day of the route day just checked
  std::string origin;
  std::string destination;
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The three reporting operations: status bar and log always, a dialog only
  // in expert mode.
  virtual void show_info(const QString& title, const QString& message) = 0;
  virtual void show_warning(const QString& title, const QString& message) = 0;
  virtual void show_error(const QString& title, const QString& message) = 0;
  virtual void set_status(const QString& text) = 0;

  // One background job at a time. `job` runs on its own thread and must not
  // touch a widget; `on_done` runs on the UI thread with its result. While a
  // job runs the request is refused with the busy message and false returned.
  using Job = std::function<std::any()>;
  virtual bool worker(const QString& label, Job job, std::function<void(std::any)> on_done) = 0;
  virtual bool busy() const = 0;
  // Thread-safe: a job's progress, handed to the UI thread by the event queue.
  virtual void post_progress(const CheckProgress& progress) = 0;

  virtual bool expert_mode() const = 0;
  // The settings page's check button: saves nothing itself; the window
  // rebuilds the help text and applies the mode to every page.
  virtual void set_expert_mode(bool expert) = 0;
  virtual const AccountConfig& configuration() const = 0;
  // The record every save returns replaces the loaded one.
  virtual void replace_configuration(const AccountConfig& config) = 0;
  virtual const std::string& installation_id() const = 0;
  // The interval chosen on the tasks page, in minutes.
  virtual int watch_interval_minutes() const = 0;

  virtual void select_page(PageId page) = 0;
  virtual void refresh_all() = 0;
  virtual void refresh_role_ui() = 0;
  // Single parts of refresh_all, for pages that changed one store.
  virtual void refresh_bookings() = 0;
  virtual void refresh_tasks() = 0;  // in the background
  virtual void refresh_watches() = 0;
  // The account setup panel on the bookings page, shown while no personal
  // account is stored.
  virtual void update_account_panel() = 0;
  // Table managers in the order the pages create them; the window applies the
  // operating mode to their buttons and widths.
  virtual void register_table_manager(TableManager* manager) = 0;

  // The toolbar's online reading and the check of all booked timetables,
  // which the bookings page also starts.
  virtual void read_bookings_online() = 0;
  virtual void check_all_timetables() = 0;
  // The last error that the error report takes, for failures shown only in the status bar.
  virtual void set_last_error(const QString& message) = 0;

  // The personal account's user name as entered on the settings page; a new
  // wish is recorded with it.
  virtual QString account_user_name() const = 0;
};

}  // namespace faehre::ui
