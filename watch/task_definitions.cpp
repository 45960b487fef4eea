/*
 * Holds the pure functions behind the scheduled tasks: which names and intervals are accepted, how
 * schedules and command lines are written, and how a task's definition becomes a JSON record. The
 * command builders return argument lists and run nothing themselves. On the reading side,
 * parse_task_definition collects optional texts from XML into a TaskDefinition, and task_info
 * settles what a missing or empty one means. The interval check guards both the client command and
 * the systemd expression.
 */
#include "watch/task_definitions.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "base/errors.h"
#include "core/harbors.h"
#include "core/text.h"

namespace faehre {
namespace {

// Inside a single-quoted PowerShell string two quotes stand for one literal quote, so a'b is
// written a''b; a lone quote would end the string early.
std::string doubled_quotes(std::string_view name) {
  std::string out;
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// Cuts a namespace prefix, so "t:Command" and "Command" compare equal.
std::string local_name(const char* qualified) {
  std::string_view name(qualified);
  const auto colon = name.rfind(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// expected must be given in lower case, as only value is folded. A missing value matches nothing,
// whichever word is asked for.
bool equals_ignoring_case(const std::optional<std::string>& value, const char* expected) {
  return value && casefold_ascii(trim(*value)) == expected;
}

}  // namespace

std::vector<std::string> owned_task_names() {
  std::vector<std::string> names = {CLIENT_TASK_NAME, BOUNDARY_TASK_NAME, DAILY_ARCHIVE_TASK_NAME};
  // Legacy names count as owned because delete_project_task refuses others, and installing the
  // check task removes the old ones through it.
  names.insert(names.end(), LEGACY_CLIENT_TASK_NAMES.begin(), LEGACY_CLIENT_TASK_NAMES.end());
  return names;
}

bool is_owned_task_name(std::string_view name) {
  const auto names = owned_task_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_legacy_task_name(std::string_view name) {
  return std::find(LEGACY_CLIENT_TASK_NAMES.begin(), LEGACY_CLIENT_TASK_NAMES.end(), name) !=
         LEGACY_CLIENT_TASK_NAMES.end();
}

void require_allowed_interval(int minutes) {
  if (std::find(ALLOWED_WATCH_INTERVALS.begin(), ALLOWED_WATCH_INTERVALS.end(), minutes) ==
      ALLOWED_WATCH_INTERVALS.end()) {
    throw InvalidInput("Das Prüfintervall ist nicht freigegeben.");
  }
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& arg : arguments) {
    if (!out.empty()) out.push_back(' ');
    // An empty argument needs quotes, or it would vanish from the line; one with a blank or tab
    // would be split in two.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) out.push_back('"');
    // Backslashes are counted rather than written at once, because their meaning depends on what
    // follows: they are literal unless a double quote comes after them.
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        // Each waiting backslash is doubled, then the quote gets its own: a\"b becomes a\\\"b,
        // which is read back as one backslash and one quote.
        out.append(backslashes * 2, '\\');
        backslashes = 0;
        out += "\\\"";
      } else {
        out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
      }
    }
    // Backslashes before the closing quote are doubled so they stay literal.
    out.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) out.push_back('"');
  }
  return out;
}

std::string local_clock_plus(std::chrono::system_clock::time_point now, int minutes) {
  // Wraps past midnight: 23:58 plus 5 minutes is 1443, modulo 1440 leaves 3, hence "00:03". The
  // result carries no date.
  const int total = (local_minute_of_day(now) + minutes) % (24 * 60);
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", (total / 60) % 24, total % 60);
  return buffer;
}

std::vector<std::string> build_client_task_command(int interval_minutes, const std::string& program,
                                                   std::chrono::system_clock::time_point now) {
  require_allowed_interval(interval_minutes);
  std::vector<std::string> command = {
      "schtasks.exe",   "/Create", "/TN",
      CLIENT_TASK_NAME, "/TR",     windows_command_line({program, "--client-check"})};
  // A day needs its own form, as schtasks takes at most 1439 minutes for a MINUTE schedule.
  if (interval_minutes == 1440) {
    command.insert(command.end(), {"/SC", "DAILY", "/ST", local_clock_plus(now, 5)});
  } else {
    command.insert(command.end(), {"/SC", "MINUTE", "/MO", std::to_string(interval_minutes)});
  }
  // /F replaces a task of the same name without asking, so installing again works; /RL LIMITED
  // runs it without elevated rights.
  command.insert(command.end(), {"/RL", "LIMITED", "/F"});
  return command;
}

std::vector<std::string> build_boundary_task_command(const std::string& executable,
                                                     std::chrono::system_clock::time_point now) {
  return {"schtasks.exe",
          "/Create",
          "/TN",
          BOUNDARY_TASK_NAME,
          "/TR",
          windows_command_line({executable, "--boundary-check"}),
          "/SC",
          "DAILY",
          "/ST",
          local_clock_plus(now, 15),
          "/RL",
          "LIMITED",
          "/F"};
}

std::vector<std::string> build_daily_archive_task_command(const std::string& executable,
                                                          const std::string& start_time) {
  // The parts are used only as a test; start_time itself goes into the command unchanged.
  if (!_clock_parts(start_time)) {
    throw InvalidInput("Die Uhrzeit der Tagesarchiv-Aufgabe ist ungültig.");
  }
  return {"schtasks.exe",
          "/Create",
          "/TN",
          DAILY_ARCHIVE_TASK_NAME,
          "/TR",
          windows_command_line({executable, "--daily-archive"}),
          "/SC",
          "DAILY",
          "/ST",
          start_time,
          "/RL",
          "LIMITED",
          "/F"};
}

std::vector<std::string> catch_up_command(std::string_view task_name) {
  // -ErrorAction Stop ends the script when the task is not found, so the later statements do not
  // run on an empty $task. Besides catch-up this sets two more things: the task does not wake the
  // computer, and it is limited to 30 minutes.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
          "$task=Get-ScheduledTask -TaskName '" + doubled_quotes(task_name) +
              "' -ErrorAction Stop;$task.Settings.StartWhenAvailable=$true;"
              "$task.Settings.WakeToRun=$false;$task.Settings.ExecutionTimeLimit='PT30M';"
              "Set-ScheduledTask -InputObject $task -ErrorAction Stop|Out-Null"};
}

std::vector<std::string> runtime_info_command(std::string_view task_name) {
  // The format 's' gives sortable ISO-like times that do not depend on the user's regional
  // settings.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
          "$i=Get-ScheduledTaskInfo -TaskName '" + doubled_quotes(task_name) +
              "' -ErrorAction Stop;[pscustomobject]@{LastRunTime=$i.LastRunTime.ToString('s');"
              "NextRunTime=$i.NextRunTime.ToString('s');LastTaskResult=$i.LastTaskResult}|"
              "ConvertTo-Json -Compress"};
}

std::optional<TaskDefinition> parse_task_definition(std::string_view bytes) {
  std::string text;
  // FF FE marks little-endian and FE FF big-endian UTF-16. The two mark bytes are cut off before
  // conversion.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = utf16_to_utf8(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    text = utf16_to_utf8(bytes.substr(2), true);
  } else {
    text = to_valid_utf8(bytes);
  }
  pugi::xml_document doc;
  // The text is UTF-8 by now whatever the input was, so the parser is told so instead of detecting
  // an encoding.
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  TaskDefinition d;
  struct Walker : pugi::xml_tree_walker {
    // A local struct cannot use the function's variables, so the target is handed in by pointer
    // before the traversal.
    TaskDefinition* d = nullptr;
    bool for_each(pugi::xml_node& node) override {
      // Returning true keeps the traversal going; false would end it altogether.
      if (node.type() != pugi::node_element) return true;
      const std::string name = local_name(node.name());
      auto take = [&](std::optional<std::string>& slot) {
        // The first element in document order wins. One without text fills its slot with an empty
        // string, which is why task_info tests for empty as well as for missing.
        if (!slot) slot = node.text().get();
      };
      if (name == "Command") take(d->command);
      if (name == "Arguments") take(d->arguments);
      if (name == "Enabled") take(d->enabled);
      if (name == "Interval") take(d->interval);
      if (name == "DaysInterval") take(d->days_interval);
      if (name == "StartBoundary") take(d->start_boundary);
      if (name == "StartWhenAvailable") take(d->start_when_available);
      return true;
    }
  } walker;
  walker.d = &d;
  doc.traverse(walker);
  return d;
}

nlohmann::ordered_json task_info(std::string_view name, const TaskDefinition& d) {
  std::string action;
  for (const auto& part : {d.command, d.arguments}) {
    if (part && !part->empty()) {
      if (!action.empty()) action.push_back(' ');
      action += *part;
    }
  }
  std::string trigger = "Nach Aufgabenplan";
  // A repetition interval takes precedence over a day interval when both are present.
  if (d.interval && !d.interval->empty()) {
    trigger = "Wiederholung " + *d.interval;
  } else if (d.days_interval && !d.days_interval->empty()) {
    trigger = "Alle " + *d.days_interval + " Tag(e)";
  }
  // The defaults differ: a missing enabled text counts as enabled, a missing start_when_available
  // as off.
  return {{"name", std::string(name)},
          {"legacy", is_legacy_task_name(name)},
          {"enabled", !equals_ignoring_case(d.enabled, "false")},
          {"action", action},
          {"trigger", trigger},
          {"start", d.start_boundary.value_or("")},
          {"last_run", ""},
          {"next_run", ""},
          {"last_result", ""},
          {"start_when_available", equals_ignoring_case(d.start_when_available, "true")}};
}

std::string iso_duration_minutes(int minutes) {
  // The day test must come first, since 1440 also divides by 60 and would read PT24H. 90 fits
  // neither test and gives PT90M.
  if (minutes % 1440 == 0) return "P" + std::to_string(minutes / 1440) + "D";
  if (minutes % 60 == 0) return "PT" + std::to_string(minutes / 60) + "H";
  return "PT" + std::to_string(minutes) + "M";
}

std::string systemd_on_calendar(int interval_minutes, const std::string& daily_start) {
  require_allowed_interval(interval_minutes);
  if (interval_minutes == 1440) return "*-*-* " + daily_start + ":00";
  if (interval_minutes < 60) return "*:0/" + std::to_string(interval_minutes);
  // Relies on intervals from 60 minutes up being whole hours: 720 gives "*-*-* 0/12:00:00". A
  // change to these three shapes needs the same change in schedule_of.
  return "*-*-* 0/" + std::to_string(interval_minutes / 60) + ":00:00";
}

}  // namespace faehre
