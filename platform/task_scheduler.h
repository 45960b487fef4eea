#pragma once
// The scheduler that starts our background tasks: systemd user timers driven
// through `systemctl --user`, the stand-in for the Windows Task Scheduler.
// Callers hand in task names they own; a name is checked again here before it
// becomes part of a unit file name.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace faehre::platform {

// What a task runs and when.
struct ScheduledTask {
  std::string name;
  std::string description;
  std::vector<std::string> command;  // program, then its arguments
  std::string on_calendar;
  bool catch_up = false;  // run a missed start as soon as possible, never wake the machine
};

// A task as the scheduler holds it.
struct ScheduledTaskState {
  std::string command_line;
  std::string on_calendar;
  bool enabled = true;
  bool catch_up = false;
  // Run-time values, empty unless asked for; times in local YYYY-MM-DDTHH:MM:SS.
  std::string last_run;
  std::string next_run;
  std::optional<long long> last_result;
};

// Failures carry the tool's error output, else its normal output, else the
// caller's fallback text; a tool past its time limit fails with a time-out.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;

  // Creates or overwrites the task and activates it; returns the tool's
  // trimmed success message. A failed activation leaves the previous state.
  virtual std::string install(const ScheduledTask& task, const std::string& failure_text) = 0;

  // Makes sure a missed start is caught up, the machine is not woken and a run
  // ends after 30 minutes. Does nothing when the task already says so.
  virtual void enable_catch_up(const std::string& name, const std::string& failure_text) = 0;

  // Nothing when the task does not exist.
  virtual std::optional<ScheduledTaskState> query(const std::string& name,
                                                  bool include_runtime) = 0;

  // True when the task was removed. A refusal fails unless missing_ok, which
  // turns it into false.
  virtual bool remove(const std::string& name, bool missing_ok,
                      const std::string& failure_text) = 0;
};

// Where the user's units and the timers' last-run stamps live; empty folders
// are resolved from the environment at each operation.
struct SystemdFolders {
  std::filesystem::path unit_dir;   // $XDG_CONFIG_HOME/systemd/user
  std::filesystem::path stamp_dir;  // $XDG_DATA_HOME/systemd/timers
};
SystemdFolders systemd_user_folders();

std::unique_ptr<TaskScheduler> make_systemd_scheduler(ProcessRunner& runner,
                                                      SystemdFolders folders = {});

// The systemd scheduler on the real process runner.
TaskScheduler& default_task_scheduler();

// Letters, digits and "-_.:", not starting with a dot; throws InvalidInput otherwise.
void require_unit_name(std::string_view name);

// One ExecStart= command line: words quoted and escaped so systemd reads back
// exactly these arguments, with "%" and "$" kept literal.
std::string systemd_exec_line(const std::vector<std::string>& argv);

std::string systemd_service_unit(const ScheduledTask& task);
std::string systemd_timer_unit(const ScheduledTask& task);

// The blocks of `systemctl show` output, one map of properties per unit.
std::vector<std::map<std::string, std::string>> parse_systemctl_show(std::string_view text);

// A timestamp property (text form "Tue 2025-06-03 10:15:00 CEST", raw
// microseconds or "@seconds") as local YYYY-MM-DDTHH:MM:SS; empty for "never".
std::string systemd_local_time(std::string_view value);

}  // namespace faehre::platform
