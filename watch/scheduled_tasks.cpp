/*
 * Turns the project's tasks into requests for a TaskScheduler and turns the scheduler's state back
 * into the JSON records of task_info. Installing writes the schedule with systemd_on_calendar and
 * listing reads it back with schedule_of, so the two must agree on the shape of the expression.
 * Deleting a task or enabling its catch-up throws for a name that is not owned, while listing
 * passes over such a name. Nothing is kept here between calls; the state lies behind the scheduler
 * that is passed in.
 */
#include "watch/scheduled_tasks.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/errors.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform_words.h"

namespace faehre {
namespace fs = std::filesystem;
namespace {

std::string not_owned() {
  return std::string(platform_words().this_task) + " gehört nicht zum Tidora-Projekt.";
}

// Called before the scheduler is touched, so a refused name has no effect. The name must match in
// full, case included.
void require_owned(std::string_view name) {
  if (!is_owned_task_name(name)) throw InvalidInput(not_owned());
}

// The schedule our own OnCalendar expressions stand for; other expressions
// read as neither.
struct Schedule {
  // At most one of the two members is set.
  std::optional<int> every_minutes;
  std::optional<std::string> daily_start;
};

// The trailing %c catches leftover text: it would raise sscanf's count, so comparing with the
// exact count refuses an expression that goes on after its expected end. "*:0/10" gives 10
// minutes, "*-*-* 0/12:00:00" gives 12 * 60 = 720.
Schedule schedule_of(const std::string& calendar) {
  int a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(calendar.c_str(), "*:0/%d%c", &a, &tail) == 1 && a > 0) return {a, {}};
  if (std::sscanf(calendar.c_str(), "*-*-* 0/%d:00:00%c", &a, &tail) == 1 && a > 0) {
    return {a * 60, {}};
  }
  // Fourteen characters are the six of "*-*-* " plus eight for the time, which makes the fixed cut
  // below correct: "*-*-* 07:05:00" yields "07:05". The numbers read into a and b serve only as
  // proof that digits stand there.
  if (calendar.size() == 14 &&
      std::sscanf(calendar.c_str(), "*-*-* %2d:%2d:00%c", &a, &b, &tail) == 2) {
    return {{}, calendar.substr(6, 5)};
  }
  return {};
}

nlohmann::ordered_json record(const std::string& name, const platform::ScheduledTaskState& state) {
  TaskDefinition d;
  // The state is dressed up as a parsed definition so that task_info can build the record. The
  // flags become text because task_info compares text.
  d.command = state.command_line;
  d.enabled = state.enabled ? "true" : "false";
  d.start_when_available = state.catch_up ? "true" : "false";
  const Schedule schedule = schedule_of(state.on_calendar);
  if (schedule.every_minutes) d.interval = iso_duration_minutes(*schedule.every_minutes);
  if (schedule.daily_start) {
    d.days_interval = "1";
    d.start_boundary = *schedule.daily_start;
  }
  nlohmann::ordered_json info = task_info(name, d);
  info["trigger_text"] = schedule.every_minutes ? trigger_text(*schedule.every_minutes)
                         : schedule.daily_start ? trigger_text(1440)
                                                : "";
  info["last_run"] = state.last_run;
  info["next_run"] = state.next_run;
  // Without a result, the empty text set by task_info stays in the record.
  if (state.last_result) info["last_result"] = *state.last_result;
  return info;
}

// start must already be HH:MM, since systemd_on_calendar pastes it unchanged into the expression.
std::string install_daily(platform::TaskScheduler& scheduler, const char* name,
                          const char* description, const char* option, const std::string& start,
                          const char* failure_text) {
  platform::ScheduledTask task{name,
                               description,
                               {current_executable().string(), option},
                               systemd_on_calendar(1440, start),
                               false};
  return scheduler.install(task, failure_text);
}

}  // namespace

fs::path client_check_program(const fs::path& installing_program) {
  const fs::path runner =
      installing_program.parent_path() / "Kojenwacht-Pruefung" / "Kojenwacht-Pruefung";
  // With the error_code overload a path that cannot be examined counts as no runner instead of
  // throwing, and the installing program is used.
  std::error_code ec;
  return fs::is_regular_file(runner, ec) ? runner : installing_program;
}

std::string install_client_watch_task(int interval_minutes, platform::TaskScheduler& scheduler,
                                      std::chrono::system_clock::time_point now) {
  // Checked first, so a refused interval changes nothing in the scheduler.
  require_allowed_interval(interval_minutes);
  platform::ScheduledTask task{
      CLIENT_TASK_NAME,
      "Kojenwacht: Prüfung der gewünschten Fahrten",
      {client_check_program(current_executable()).string(), "--client-check"},
      systemd_on_calendar(interval_minutes, local_clock_plus(now, 5)),
      true};
  const std::string output = scheduler.install(task, "Aufgabenanlage fehlgeschlagen.");
  enable_task_catch_up(CLIENT_TASK_NAME, scheduler);
  // The legacy tasks go last: if an earlier step throws, they are still there. A missing one is no
  // error, as missing_ok is true.
  for (const auto& legacy : LEGACY_CLIENT_TASK_NAMES) delete_project_task(legacy, true, scheduler);
  return output;
}

void enable_task_catch_up(std::string_view task_name, platform::TaskScheduler& scheduler) {
  require_owned(task_name);
  scheduler.enable_catch_up(std::string(task_name),
                            "Nachholprüfung konnte nicht aktiviert werden.");
}

std::vector<nlohmann::ordered_json> list_project_tasks(const std::vector<std::string>& names,
                                                       bool include_runtime,
                                                       platform::TaskScheduler& scheduler) {
  std::vector<std::string> seen;
  std::vector<nlohmann::ordered_json> records;
  for (const auto& name : names) {
    // Results keep the order of names. Foreign names are remembered too, before the ownership
    // test.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    // Nothing else is ever listed, so a foreign name cannot reach a unit path.
    if (!is_owned_task_name(name)) continue;
    if (auto state = scheduler.query(name, include_runtime))
      records.push_back(record(name, *state));
  }
  return records;
}

bool delete_project_task(std::string_view task_name, bool missing_ok,
                         platform::TaskScheduler& scheduler) {
  // missing_ok excuses only an absent task, not a foreign name.
  require_owned(task_name);
  return scheduler.remove(std::string(task_name), missing_ok, "Löschen fehlgeschlagen.");
}

std::string install_boundary_task(platform::TaskScheduler& scheduler,
                                  std::chrono::system_clock::time_point now) {
  return install_daily(scheduler, BOUNDARY_TASK_NAME, "Kojenwacht: Prüfung der Fahrplangrenze",
                       "--boundary-check", local_clock_plus(now, 15),
                       "Grenzprüfung konnte nicht angelegt werden.");
}

std::string install_daily_archive_task(const std::string& start_time,
                                       platform::TaskScheduler& scheduler) {
  const auto parts = _clock_parts(start_time);
  if (!parts) throw InvalidInput("Die Uhrzeit der Tagesarchiv-Aufgabe ist ungültig.");
  char start[8];
  // Two-digit padding keeps the expression at the length schedule_of expects: hour 7 and minute 5
  // become "07:05".
  std::snprintf(start, sizeof start, "%02d:%02d", parts->first, parts->second);
  return install_daily(scheduler, DAILY_ARCHIVE_TASK_NAME, "Kojenwacht: Tagesarchiv des Fahrplans",
                       "--daily-archive", start,
                       "Tagesarchiv-Aufgabe konnte nicht angelegt werden.");
}

}  // namespace faehre
