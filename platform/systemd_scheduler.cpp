#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/errors.h"
#include "base/text.h"
#include "base/timestamps.h"
#include "platform/task_scheduler.h"
#include "platform/user_folders.h"
#include "platform/user_values.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds CREATE_LIMIT{30};
constexpr std::chrono::seconds QUERY_LIMIT{20};

// A catch-up task gets the 30-minute run limit; the others keep the
// scheduler's usual three days.
const char* run_limit(bool catch_up) { return catch_up ? "30min" : "72h"; }

// Prefers stderr, where systemctl explains failures, then stdout. The caller's text is used only
// when both are blank.
std::string failure_message(const RunResult& result, const std::string& fallback) {
  if (std::string err = trim(result.err); !err.empty()) return err;
  if (std::string out = trim(result.out); !out.empty()) return out;
  return fallback;
}

// Makes free text fit on one line of a unit file. A line break would end the value and start a new
// assignment, and a single % would begin a systemd specifier: "50%" is written as "50%%".
std::string unit_text_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out.push_back(' ');
    } else {
      out.push_back(c);
      if (c == '%') out.push_back('%');
    }
  }
  return out;
}

// An empty file gives an empty string, and one that cannot be opened gives nullopt. restore_file
// depends on the difference.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file_atomically(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out)
      throw PlatformError(win_error::WRITE_FAULT,
                          "Datei kann nicht geschrieben werden: " + temp.string());
  }
  fs::rename(temp, path);
}

// Takes what read_file returned before a change: content is written back, while nullopt means
// there was no file, so the new one is removed.
void restore_file(const fs::path& path, const std::optional<std::string>& content) {
  std::error_code ec;
  if (content) {
    write_file_atomically(path, *content);
  } else {
    fs::remove(path, ec);
  }
}

// The last value of key in section, as systemd lets later lines win.
std::optional<std::string> unit_value(std::string_view text, std::string_view section,
                                      std::string_view key) {
  std::optional<std::string> value;
  std::string current;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      current = t.substr(1, t.size() - 2);
      continue;
    }
    const auto eq = t.find('=');
    if (current == section && eq != std::string::npos && trim(t.substr(0, eq)) == key) {
      // Overwrites without stopping, so the last assignment stands. The split is at the first '=',
      // which leaves any further ones in the value.
      value = trim(t.substr(eq + 1));
    }
  }
  return value;
}

// Sets key=value in section, replacing earlier assignments; adds the section
// when it is missing.
std::string with_unit_value(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  std::string out;
  std::string current;
  bool placed = false;
  const std::string assignment = std::string(key) + "=" + std::string(value) + "\n";
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string t = trim(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      // The section ends at the next header, the last place where the assignment still belongs to
      // it. For Persistent=true, "[Timer]", "Persistent=false", "", "[Install]" becomes "[Timer]",
      // "", "Persistent=true", "[Install]".
      if (current == section && !placed) {
        out += assignment;
        placed = true;
      }
      current = t.substr(1, t.size() - 2);
      out += line + "\n";
      continue;
    }
    const auto eq = t.find('=');
    // Old assignments are dropped wherever the section appears, even after the new one was placed;
    // otherwise a later line would win over it. Commented-out assignments stay, because their key
    // begins with the comment sign.
    if (current == section && eq != std::string::npos && trim(t.substr(0, eq)) == key) continue;
    out += line + "\n";
  }
  if (!placed) {
    // Reaching the end without placing it means that the section is either the last one, so a line
    // is enough, or absent, so a header is needed first.
    if (current != section) out += "\n[" + std::string(section) + "]\n";
    out += assignment;
  }
  return out;
}

// A missing value is neither true nor false here. enable_catch_up relies on this: an absent key
// fails its check and gets written explicitly.
bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = casefold_ascii(*value);
  return v == "true" || v == "yes" || v == "1" || v == "on";
}

bool is_false(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = casefold_ascii(*value);
  return v == "false" || v == "no" || v == "0" || v == "off";
}

// Covers more than "enabled": a static or generated unit, for instance, has no enable link of its
// own to lose. States not listed, such as "disabled" or "masked", count as off.
bool enabled_state(std::string_view state) {
  for (const char* s : {"enabled", "enabled-runtime", "static", "indirect", "generated", "alias"}) {
    if (state == s) return true;
  }
  return false;
}

std::string local_text(time_t seconds) {
  return format_local(std::chrono::system_clock::from_time_t(seconds), "%Y-%m-%dT%H:%M:%S");
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// In shape a 9 stands for any digit and every other character for itself: "2025-06-03" fits
// "9999-99-99", "2025-6-3" does not. Only the form is tested, not whether the date exists.
bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Holds no task state of its own; unit files and the systemd manager are the only record, so
// changes made outside the program show up in the next query.
class SystemdScheduler final : public TaskScheduler {
 public:
  SystemdScheduler(ProcessRunner& runner, SystemdFolders folders)
      : runner_(runner), folders_(std::move(folders)) {}

  std::string install(const ScheduledTask& task, const std::string& failure_text) override {
    require_unit_name(task.name);
    const SystemdFolders where = folders();
    const fs::path service = where.unit_dir / (task.name + ".service");
    const fs::path timer = where.unit_dir / (task.name + ".timer");
    // Both texts are built before anything is written, so an invalid command throws while the old
    // units are still intact.
    const std::string service_text = systemd_service_unit(task);
    const std::string timer_text = systemd_timer_unit(task);
    const auto old_service = read_file(service);
    const auto old_timer = read_file(timer);
    write_file_atomically(service, service_text);
    write_file_atomically(timer, timer_text);

    // Returns both files to what was read above. After a failed enable the manager must reload as
    // well, because it has already loaded the new units; after a failed reload only the files are
    // put back.
    auto undo = [&] {
      restore_file(service, old_service);
      restore_file(timer, old_timer);
    };
    RunResult reload;
    try {
      reload = systemctl({"daemon-reload"}, CREATE_LIMIT);
    } catch (...) {
      undo();
      throw;
    }
    if (reload.exit_code != 0) {
      undo();
      throw Error(failure_message(reload, failure_text));
    }
    RunResult enable;
    try {
      // enable creates the link that starts the timer at later logins, and --now starts it in the
      // running session too.
      enable = systemctl({"enable", "--now", task.name + ".timer"}, CREATE_LIMIT);
    } catch (...) {
      undo();
      reload_quietly();
      throw;
    }
    if (enable.exit_code != 0) {
      undo();
      reload_quietly();
      throw Error(failure_message(enable, failure_text));
    }
    // systemctl reports the links it made on stderr; that is its success message.
    if (std::string out = trim(enable.out); !out.empty()) return out;
    return trim(enable.err);
  }

  void enable_catch_up(const std::string& name, const std::string& failure_text) override {
    require_unit_name(name);
    const SystemdFolders where = folders();
    const fs::path service = where.unit_dir / (name + ".service");
    const fs::path timer = where.unit_dir / (name + ".timer");
    const auto timer_text = read_file(timer);
    const auto service_text = read_file(service);
    if (!timer_text || !service_text) throw Error(failure_text);
    // A setting counts as right only when it is written out. A unit that leaves WakeSystem to its
    // default is therefore rewritten once and passes the next time.
    const bool timer_ok = is_true(unit_value(*timer_text, "Timer", "Persistent")) &&
                          is_false(unit_value(*timer_text, "Timer", "WakeSystem"));
    const bool service_ok =
        unit_value(*service_text, "Service", "TimeoutStartSec") == run_limit(true);
    // Units that already match cost no write and no systemctl call, so repeated calls are cheap.
    if (timer_ok && service_ok) return;
    if (!timer_ok) {
      // The two edits are chained in memory and written once, so the file never holds only one of
      // them.
      std::string text = with_unit_value(*timer_text, "Timer", "Persistent", "true");
      write_file_atomically(timer, with_unit_value(text, "Timer", "WakeSystem", "false"));
    }
    if (!service_ok) {
      write_file_atomically(
          service, with_unit_value(*service_text, "Service", "TimeoutStartSec", run_limit(true)));
    }
    const RunResult reload = systemctl({"daemon-reload"}, CREATE_LIMIT);
    if (reload.exit_code != 0) throw Error(failure_message(reload, failure_text));
  }

  std::optional<ScheduledTaskState> query(const std::string& name, bool include_runtime) override {
    require_unit_name(name);
    const SystemdFolders where = folders();
    fs::path timer = where.unit_dir / (name + ".timer");
    fs::path service = where.unit_dir / (name + ".service");

    std::string properties = "Id,LoadState,FragmentPath,UnitFileState";
    if (include_runtime) {
      properties += ",LastTriggerUSec,NextElapseUSecRealtime,ExecMainStatus,ExecMainExitTimestamp";
    }
    // One call asks for both units. The output has one block for each, told apart by Id below.
    const RunResult shown = systemctl(
        {"show", name + ".timer", name + ".service", "--property=" + properties}, QUERY_LIMIT);
    std::map<std::string, std::string> timer_props, service_props;
    // A nonzero exit is not an error here: the files on disk still answer for the command, the
    // calendar and the enabled state.
    const bool known = shown.exit_code == 0;
    if (known) {
      for (auto& block : parse_systemctl_show(shown.out)) {
        if (block["Id"] == name + ".timer") timer_props = block;
        if (block["Id"] == name + ".service") service_props = block;
      }
    }

    std::error_code ec;
    // The file in our own folder takes precedence. Without it, the timer must be loaded and name
    // its file, or the task counts as absent.
    if (!fs::exists(timer, ec)) {
      // Known to systemd from another unit folder.
      if (timer_props["LoadState"] != "loaded" || timer_props["FragmentPath"].empty()) {
        return std::nullopt;
      }
      timer = timer_props["FragmentPath"];
      if (!service_props["FragmentPath"].empty()) service = service_props["FragmentPath"];
    }
    const std::string timer_text = read_file(timer).value_or("");
    const std::string service_text = read_file(service).value_or("");

    ScheduledTaskState state;
    state.command_line = unit_value(service_text, "Service", "ExecStart").value_or("");
    state.on_calendar = unit_value(timer_text, "Timer", "OnCalendar").value_or("");
    state.catch_up = is_true(unit_value(timer_text, "Timer", "Persistent"));
    const std::string& file_state = timer_props["UnitFileState"];
    // An empty state says nothing about enabling, so it takes the same path as a failed systemctl
    // call.
    if (known && !file_state.empty()) {
      state.enabled = enabled_state(file_state);
    } else {
      // Without a user manager the link that enabling leaves tells the same.
      state.enabled = fs::exists(where.unit_dir / "timers.target.wants" / (name + ".timer"), ec);
    }
    if (include_runtime && known) {
      state.last_run = systemd_local_time(timer_props["LastTriggerUSec"]);
      state.next_run = systemd_local_time(timer_props["NextElapseUSecRealtime"]);
      const std::string status = trim(service_props["ExecMainStatus"]);
      const std::string exited = trim(service_props["ExecMainExitTimestamp"]);
      // systemd shows status 0 for a service that has not yet run, too. Only an exit timestamp
      // proves that the number is a result.
      if (!exited.empty() && exited != "n/a" && all_digits(status)) {
        state.last_result = std::stoll(status);
      }
    }
    return state;
  }

  bool remove(const std::string& name, bool missing_ok, const std::string& failure_text) override {
    require_unit_name(name);
    const SystemdFolders where = folders();
    // Disabling comes first, while the unit file still exists for systemctl to find; it also stops
    // the timer and removes its enable link.
    const RunResult disable = systemctl({"disable", "--now", name + ".timer"}, QUERY_LIMIT);
    if (disable.exit_code != 0) {
      // missing_ok turns a refusal by systemctl into false, but a timeout still throws from the
      // helper.
      if (missing_ok) return false;
      throw Error(failure_message(disable, failure_text));
    }
    std::error_code ec;
    fs::remove(where.unit_dir / (name + ".timer"), ec);
    fs::remove(where.unit_dir / (name + ".service"), ec);
    // Makes the manager forget the deleted units, which it would otherwise keep from its last
    // load.
    const RunResult reload = systemctl({"daemon-reload"}, QUERY_LIMIT);
    if (reload.exit_code != 0) {
      if (missing_ok) return false;
      throw Error(failure_message(reload, failure_text));
    }
    // Units that never failed are not loaded any more and make this complain.
    systemctl({"reset-failed", name + ".timer", name + ".service"}, QUERY_LIMIT, false);
    // systemd keeps the last trigger time of a persistent timer in this file. Left behind, it
    // would pass to a new task of the same name and could set off a catch-up run at once.
    fs::remove(where.stamp_dir / ("stamp-" + name + ".timer"), ec);
    return true;
  }

 private:
  // Fills each empty folder separately, so a caller may set just one. The defaults come from the
  // environment on each call.
  SystemdFolders folders() const {
    SystemdFolders defaults = systemd_user_folders();
    return {folders_.unit_dir.empty() ? defaults.unit_dir : folders_.unit_dir,
            folders_.stamp_dir.empty() ? defaults.stamp_dir : folders_.stamp_dir};
  }

  // Runs systemctl against the user's own manager. A timeout throws by default; with
  // time_out_fails false it is returned in the result, for steps whose outcome does not matter.
  // Exit codes are left for the caller to judge.
  RunResult systemctl(std::vector<std::string> args, std::chrono::seconds limit,
                      bool time_out_fails = true) {
    args.insert(args.begin(), {"systemctl", "--user"});
    RunResult result = runner_.run(args, limit);
    if (result.timed_out && time_out_fails) {
      throw Error("systemctl hat nicht innerhalb von " + std::to_string(limit.count()) +
                  " Sekunden geantwortet.");
    }
    return result;
  }

  // Used while another failure is being reported. It swallows its own errors so that they cannot
  // replace the first one.
  void reload_quietly() noexcept {
    try {
      systemctl({"daemon-reload"}, CREATE_LIMIT, false);
    } catch (...) {  // the caller reports the first failure
    }
  }

  // Held by reference, so the runner must outlive the scheduler.
  ProcessRunner& runner_;
  SystemdFolders folders_;
};

}  // namespace

SystemdFolders systemd_user_folders() {
  fs::path data;
  // Only an absolute XDG_DATA_HOME counts; a relative one would depend on the working directory.
  // Otherwise HOME decides: "/home/x" gives the stamp folder /home/x/.local/share/systemd/timers.
  if (auto xdg = get_environment("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    data = *xdg;
  } else {
    const auto home = get_environment("HOME");
    data = fs::path(home && !home->empty() ? *home : "/") / ".local" / "share";
  }
  return {user_config_folder() / "systemd" / "user", data / "systemd" / "timers"};
}

std::unique_ptr<TaskScheduler> make_systemd_scheduler(ProcessRunner& runner,
                                                      SystemdFolders folders) {
  return std::make_unique<SystemdScheduler>(runner, std::move(folders));
}

// Created at the first call and then shared. The empty folders make it look up the user's defaults
// for each operation.
TaskScheduler& default_task_scheduler() {
  static SystemdScheduler scheduler(default_process_runner(), {});
  return scheduler;
}

// Names are joined to folder paths and written into the timer unit without escaping, so slashes,
// spaces, line breaks and % are refused. The limit of 200 leaves room for the added prefixes and
// suffixes within the usual 255 bytes of a file name.
void require_unit_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 200 && name.front() != '.';
  for (char c : name) {
    ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
                c == ':');
  }
  if (!ok) throw InvalidInput("Ungültiger Aufgabenname: " + std::string(name));
}

// Quotes an argument list so that systemd splits it back into the same arguments. For example
// /opt/a b, 50%, $X and ; become "/opt/a b" 50%% $$X \; on one line.
std::string systemd_exec_line(const std::vector<std::string>& argv) {
  // A leading "-", "@", "+" … would change how systemd runs the program.
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    throw InvalidInput("Das Programm der Aufgabe braucht einen absoluten Pfad.");
  }
  std::string line;
  bool program = true;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    // A bare semicolon separates commands in ExecStart, so an argument consisting of just that
    // needs the backslash.
    if (arg == ";") {
      line += "\\;";
      continue;
    }
    // An empty argument needs quotes, or it would vanish between the spaces. Each character
    // escaped with a backslash below is in this set, so those escapes appear inside quotes.
    const bool quote = arg.empty() || arg.find_first_of(" \t\n\r\"'\\;") != std::string::npos;
    if (quote) line.push_back('"');
    for (char c : arg) {
      if (c == '\\' || c == '"') {
        line.push_back('\\');
        line.push_back(c);
      } else if (c == '\n' || c == '\r' || c == '\t') {
        line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      } else if (c == '%' || (c == '$' && !program)) {
        // Specifiers everywhere, variables in the arguments only: both doubled stay literal.
        line.append(2, c);
      } else {
        line.push_back(c);
      }
    }
    if (quote) line.push_back('"');
    program = false;
  }
  return line;
}

// A oneshot service counts as starting until its command exits, so TimeoutStartSec limits the
// whole run and not just the launch.
std::string systemd_service_unit(const ScheduledTask& task) {
  return "[Unit]\nDescription=" + unit_text_value(task.description) +
         "\n\n[Service]\nType=oneshot\nExecStart=" + systemd_exec_line(task.command) +
         "\nTimeoutStartSec=" + run_limit(task.catch_up) + "\n";
}

std::string systemd_timer_unit(const ScheduledTask& task) {
  // The name goes into the Unit= line as it is, so it is checked here too and not only in install.
  require_unit_name(task.name);
  return "[Unit]\nDescription=" + unit_text_value(task.description) +
         "\n\n[Timer]\nOnCalendar=" + unit_text_value(task.on_calendar) +
         "\nPersistent=" + (task.catch_up ? "true" : "false") +
         "\nAccuracySec=1s\nWakeSystem=false\nUnit=" + task.name +
         ".service\n\n[Install]\nWantedBy=timers.target\n";
}

std::vector<std::map<std::string, std::string>> parse_systemctl_show(std::string_view text) {
  std::vector<std::map<std::string, std::string>> blocks;
  // Tells whether the last block still accepts lines. A new block starts at the first assignment
  // after a blank line, so several blank lines in a row create no empty blocks.
  bool open = false;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      open = false;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!open) {
      blocks.emplace_back();
      open = true;
    }
    // Split at the first '=' only, since values such as command lines may contain more. A repeated
    // key keeps its last value.
    blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return blocks;
}

std::string systemd_local_time(std::string_view value) {
  const std::string v = trim(value);
  // These stand for "no such time". The "0" must be caught before the digit test, which would turn
  // it into a date in 1970.
  if (v.empty() || v == "n/a" || v == "0" || v == "infinity") return "";
  // Bare digits are microseconds since 1970, digits after '@' are seconds: 1748938500000000 and
  // @1748938500 both mean 10:15:00 on 3 June 2025 in Central European Summer Time.
  if (all_digits(v)) return local_text(static_cast<time_t>(std::stoll(v) / 1000000));
  if (v.size() > 1 && v[0] == '@' && all_digits(std::string_view(v).substr(1))) {
    return local_text(static_cast<time_t>(std::stoll(v.substr(1))));
  }
  // "Tue 2025-06-03 10:15:00 CEST": systemctl writes the local time of the
  // zone we started it in.
  std::istringstream words(v);
  std::string previous;
  for (std::string word; words >> word; previous = word) {
    // Looks for a date directly followed by a time, so the weekday and the zone name may be there
    // or not. The example gives "2025-06-03T10:15:00"; text without such a pair gives an empty
    // string.
    if (has_shape(previous, "9999-99-99") && has_shape(word, "99:99:99")) {
      return previous + "T" + word;
    }
  }
  return "";
}

}  // namespace faehre::platform
