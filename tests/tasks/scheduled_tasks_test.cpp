#include "watch/scheduled_tasks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "tests/support/recording_tool.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char* NOT_OWNED = "Dieser systemd-Timer gehört nicht zum Tidora-Projekt.";
// Fed in as systemctl's error output and expected back word for word.
constexpr const char* NO_BUS = "Failed to connect to bus: No such file or directory";

class SystemdTasks : public testing::Sandbox {
 protected:
  // The base class comes first because user_dir() is needed for the new values. The old values are
  // saved before anything is overwritten.
  void SetUp() override {
    Sandbox::SetUp();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "TZ"}) {
      const char* value = ::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("HOME", (user_dir() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (user_dir() / "data").c_str(), 1);
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    systemctl_.emplace("systemctl");
  }

  // Undoes SetUp in reverse: the recorder goes first, then the environment is restored, and the
  // sandbox goes last.
  void TearDown() override {
    systemctl_.reset();
    // A variable that was unset is removed again, not set to an empty text; an empty TZ would mean
    // UTC instead of the system's zone.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::tzset();
    Sandbox::TearDown();
  }

  testing::RecordingTool& systemctl() { return *systemctl_; }
  fs::path unit_dir() const { return user_dir() / "config" / "systemd" / "user"; }
  fs::path stamp_dir() const { return user_dir() / "data" / "systemd" / "timers"; }
  std::string unit(const std::string& file) const { return testing::read_text(unit_dir() / file); }
  static std::string exe() { return current_executable().string(); }
  // The check task runs the headless program once the build has it beside us.
  static std::string client_exe() { return client_check_program(current_executable()).string(); }

  // 2025-06-02 is summer time in Berlin: UTC+2.
  static system_clock::time_point at(int h, int m, int s) {
    // at(23, 57, 40) is 21:57:40 UTC. For hours 0 and 1 the difference is negative and lands on
    // the previous UTC day, which is still the right instant.
    return sys_days{year{2025} / June / 2} + hours{h - 2} + minutes{m} + seconds{s};
  }

  // The legacy check task is normally gone; systemctl then refuses to disable it.
  void no_legacy_task() {
    // The arguments are the systemctl verb, its standard output, its error output and its exit
    // code.
    systemctl().answer("disable", "",
                       "Failed to disable unit: Unit file TidoraExplorer-Pruefung.timer does not "
                       "exist.",
                       1);
  }

 private:
  // nullopt marks a variable that was not set before the test.
  std::map<std::string, std::optional<std::string>> saved_;
  std::optional<testing::RecordingTool> systemctl_;
};

// Returns the message of an Error, or a marker text that fails the comparison when nothing was
// thrown. Exceptions of other types pass through to the test framework.
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no failure>";
}

// systemd's own offline checks, where systemd is installed.
std::optional<std::string> analyze_problems(const std::vector<std::string>& args) {
  // Three outcomes: nullopt without the tool, so callers skip the check; a text beginning with
  // "exit" when it failed; otherwise its trimmed error output, empty when it had nothing to say.
  const auto tool = platform::find_program("systemd-analyze");
  if (tool.empty()) return std::nullopt;
  std::vector<std::string> argv = {tool.front().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = platform::run_program(argv, seconds(30));
  if (result.exit_code != 0) return "exit " + std::to_string(result.exit_code) + ": " + result.err;
  return trim(result.err);
}

TEST_F(SystemdTasks, InstallWritesCheckUnitsForEveryInterval) {
  struct Case {
    int minutes;
    const char* calendar;
  };
  // Only the daily case depends on the clock: 23:57:40 plus five minutes is 00:02:40, past
  // midnight, and the seconds are dropped. The other intervals are fixed patterns, hourly steps
  // down to 60 minutes and minute steps below that.
  const Case cases[] = {
      {1440, "*-*-* 00:02:00"}, {720, "*-*-* 0/12:00:00"},
      {360, "*-*-* 0/6:00:00"}, {180, "*-*-* 0/3:00:00"},
      {120, "*-*-* 0/2:00:00"}, {60, "*-*-* 0/1:00:00"},
      {30, "*:0/30"},           {20, "*:0/20"},
      {10, "*:0/10"},
  };
  no_legacy_task();
  systemctl().answer("enable", "", "Created symlink timers.target.wants/x.timer.\n");
  // The service text is the same for every interval, because the schedule stands only in the
  // timer.
  const std::string service =
      "[Unit]\nDescription=Kojenwacht: Prüfung der gewünschten Fahrten\n\n"
      "[Service]\nType=oneshot\nExecStart=" +
      client_exe() + " --client-check\nTimeoutStartSec=30min\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    // The recorder collects calls across rounds, so each interval starts with an empty list.
    systemctl().forget_calls();
    EXPECT_EQ(
        install_client_watch_task(c.minutes, platform::default_task_scheduler(), at(23, 57, 40)),
        "Created symlink timers.target.wants/x.timer.");
    EXPECT_EQ(unit("TidoraReservierer-Pruefung.service"), service);
    EXPECT_EQ(unit("TidoraReservierer-Pruefung.timer"),
              std::string("[Unit]\nDescription=Kojenwacht: Prüfung der gewünschten Fahrten\n\n"
                          "[Timer]\nOnCalendar=") +
                  c.calendar +
                  "\nPersistent=true\nAccuracySec=1s\nWakeSystem=false\n"
                  "Unit=TidoraReservierer-Pruefung.service\n\n[Install]\nWantedBy=timers.target\n");
    // The reload comes before enable so that systemd knows the new files. The old Explorer timer
    // is disabled last, and its refusal here does not fail the install.
    EXPECT_EQ(systemctl().calls(),
              (Calls{{"--user", "daemon-reload"},
                     {"--user", "enable", "--now", "TidoraReservierer-Pruefung.timer"},
                     {"--user", "disable", "--now", "TidoraExplorer-Pruefung.timer"}}));
    // Only the exit code counts for the calendar; the tool may print remarks.
    if (auto problems = analyze_problems({"calendar", c.calendar})) {
      EXPECT_EQ(problems->rfind("exit", 0), std::string::npos) << *problems;
    }
    // Both files are handed over together, since the timer names the service as its unit.
    if (auto problems =
            analyze_problems({"verify", (unit_dir() / "TidoraReservierer-Pruefung.timer").string(),
                              (unit_dir() / "TidoraReservierer-Pruefung.service").string()})) {
      EXPECT_EQ(*problems, "");
    }
  }
}

TEST_F(SystemdTasks, RefusedIntervalWritesAndRunsNothing) {
  // 45 is not one of the permitted intervals, and the check comes before the folder is created or
  // systemctl is called.
  EXPECT_EQ(failure_of([] { install_client_watch_task(45); }),
            "Das Prüfintervall ist nicht freigegeben.");
  EXPECT_FALSE(fs::exists(unit_dir()));
  EXPECT_TRUE(systemctl().calls().empty());
}

TEST_F(SystemdTasks, FailedInstallReportsToolTextAndKeepsTheOldUnits) {
  struct Case {
    const char* failing;
    const char* out;
    const char* err;
    const char* message;
  };
  // The message comes from the stream that has text, trimmed: first the error output, then the
  // standard output. With only blanks in both, the fixed text is used.
  const Case cases[] = {
      {"daemon-reload", "", NO_BUS, NO_BUS},
      {"enable", "nur Ausgabe\n", "", "nur Ausgabe"},
      {"enable", "", "  \n", "Aufgabenanlage fehlgeschlagen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // Each round starts with an old timer and no service, so a failed install has to restore the
    // one and remove the other.
    testing::write_text(unit_dir() / "TidoraReservierer-Pruefung.timer", "alt\n");
    fs::remove(unit_dir() / "TidoraReservierer-Pruefung.service");
    // Clears the failure left by the first round. It must come before the next line, which sets
    // the reload to fail again when that is the case under test.
    systemctl().answer("daemon-reload", "", "", 0);
    systemctl().answer(c.failing, c.out, c.err, 1);
    EXPECT_EQ(failure_of([] { install_client_watch_task(10); }), c.message);
    EXPECT_EQ(unit("TidoraReservierer-Pruefung.timer"), "alt\n");
    EXPECT_FALSE(fs::exists(unit_dir() / "TidoraReservierer-Pruefung.service"));
  }
}

TEST_F(SystemdTasks, ListingReadsUnitsAndShowOutput) {
  no_legacy_task();
  install_client_watch_task(10);
  // Two blocks split by a blank line, the timer's and the service's. The times come in both forms
  // systemctl may give: as text with a zone, and as microseconds since 1970, where
  // 1748852100000000 is 08:15 UTC and so 10:15 in Berlin.
  const std::string shown =
      "Id=TidoraReservierer-Pruefung.timer\nLoadState=loaded\nUnitFileState=enabled\n"
      "LastTriggerUSec=Mon 2025-06-02 10:05:00 CEST\nNextElapseUSecRealtime=1748852100000000\n\n"
      "Id=TidoraReservierer-Pruefung.service\nLoadState=loaded\nUnitFileState=static\n"
      "ExecMainStatus=2\nExecMainExitTimestamp=Mon 2025-06-02 10:05:03 CEST\n";
  systemctl().answer("show", shown);
  systemctl().forget_calls();

  // Of these four names only the first yields a record: the second repeats it, the archive task
  // has no units here and the last is foreign.
  const auto records = list_project_tasks(
      {CLIENT_TASK_NAME, CLIENT_TASK_NAME, DAILY_ARCHIVE_TASK_NAME, "../Fremd"}, true);
  ASSERT_EQ(records.size(), 1u);
  // Comparing the dumps checks the order of the keys as well as the values.
  EXPECT_EQ(records[0].dump(), nlohmann::ordered_json({{"name", "TidoraReservierer-Pruefung"},
                                                       {"legacy", false},
                                                       {"enabled", true},
                                                       {"action", client_exe() + " --client-check"},
                                                       {"trigger", "Wiederholung PT10M"},
                                                       {"start", ""},
                                                       {"last_run", "2025-06-02T10:05:00"},
                                                       {"next_run", "2025-06-02T10:15:00"},
                                                       {"last_result", 2},
                                                       {"start_when_available", true},
                                                       {"trigger_text", "alle 10 Minuten"}})
                                   .dump());
  const auto calls = systemctl().calls();
  ASSERT_EQ(calls.size(), 2u);  // the repeated and the foreign name ask nothing
  EXPECT_EQ(calls[0], (std::vector<std::string>{
                          "--user", "show", "TidoraReservierer-Pruefung.timer",
                          "TidoraReservierer-Pruefung.service",
                          "--property=Id,LoadState,FragmentPath,UnitFileState,LastTriggerUSec,"
                          "NextElapseUSecRealtime,ExecMainStatus,ExecMainExitTimestamp"}));
  // The archive name is the project's own, so systemctl is asked about it although nothing is
  // installed.
  EXPECT_EQ(calls[1][2], "TidoraExplorer-Tagesarchiv.timer");

  systemctl().forget_calls();
  // With false the run times and the exit status are not requested; their fields stay in the
  // record as empty texts.
  const auto quick = list_project_tasks({CLIENT_TASK_NAME}, false);
  ASSERT_EQ(quick.size(), 1u);
  EXPECT_EQ(quick[0]["last_run"], "");
  EXPECT_EQ(quick[0]["last_result"], "");
  EXPECT_EQ(systemctl().calls().at(0).back(), "--property=Id,LoadState,FragmentPath,UnitFileState");

  // A daily task, read without a user manager: the unit files and the link
  // that enabling leaves are all there is.
  install_client_watch_task(1440, platform::default_task_scheduler(), at(9, 0, 0));
  // A failing show must not break the listing, which then rests on the files alone.
  systemctl().answer("show", "", NO_BUS, 1);
  auto daily = list_project_tasks({CLIENT_TASK_NAME}).at(0);
  EXPECT_EQ(daily["trigger"], "Alle 1 Tag(e)");
  // Read back from the timer file: installed at 09:00, the start is five minutes later.
  EXPECT_EQ(daily["start"], "09:05");
  // The recorder's enable creates no link, so the task counts as disabled until the next step puts
  // a file in its place.
  EXPECT_EQ(daily["enabled"], false);
  EXPECT_EQ(daily["next_run"], "");
  testing::write_text(unit_dir() / "timers.target.wants" / "TidoraReservierer-Pruefung.timer", "");
  EXPECT_EQ(list_project_tasks({CLIENT_TASK_NAME}).at(0)["enabled"], true);
  // Both names belong to the project, but without unit files there is nothing to list.
  EXPECT_TRUE(list_project_tasks({BOUNDARY_TASK_NAME, "TidoraExplorer-Pruefung"}).empty());
}

TEST(SystemdText, TimestampsAndShowBlocks) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // A text time is taken as it stands, a bare number as microseconds and a number after @ as
  // seconds, so the second and third cases are the same instant. Zero and anything unreadable give
  // an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"Mon 2025-06-02 10:05:00 CEST", "2025-06-02T10:05:00"},
      {"1748852100000000", "2025-06-02T10:15:00"},
      {"@1748852100", "2025-06-02T10:15:00"},
      {"n/a", ""},
      {"", ""},
      {"0", ""},
      {"irgendwann", ""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(platform::systemd_local_time(value), expected) << value;
  }
  ::unsetenv("TZ");
  ::tzset();
  // Covers three edges: only the first equals sign splits key from value, a carriage return is
  // dropped, and a run of blank lines does not create an empty block.
  const auto blocks = platform::parse_systemctl_show("A=1\nB=x=y\r\n\n\nA=2\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].at("B"), "x=y");
  EXPECT_EQ(blocks[1].at("A"), "2");
}

TEST_F(SystemdTasks, DeleteRunsTheStepsInOrder) {
  no_legacy_task();
  install_client_watch_task(30);
  // Planted by hand, because the recorder never runs the timer that would leave this file.
  testing::write_text(stamp_dir() / "stamp-TidoraReservierer-Pruefung.timer", "");
  // Replaces the refusal set by no_legacy_task(), so this time the disable succeeds.
  systemctl().answer("disable", "", "Removed timers.target.wants/x.timer.");
  // A unit that never failed cannot be reset; that refusal must not fail the deletion.
  systemctl().answer("reset-failed", "", "Unit not loaded.", 1);
  systemctl().forget_calls();

  EXPECT_TRUE(delete_project_task(CLIENT_TASK_NAME));
  // The timer is disabled while systemd still knows its unit, and the reload afterwards lets the
  // manager drop the removed files.
  EXPECT_EQ(systemctl().calls(),
            (Calls{{"--user", "disable", "--now", "TidoraReservierer-Pruefung.timer"},
                   {"--user", "daemon-reload"},
                   {"--user", "reset-failed", "TidoraReservierer-Pruefung.timer",
                    "TidoraReservierer-Pruefung.service"}}));
  EXPECT_FALSE(fs::exists(unit_dir() / "TidoraReservierer-Pruefung.timer"));
  EXPECT_FALSE(fs::exists(unit_dir() / "TidoraReservierer-Pruefung.service"));
  EXPECT_FALSE(fs::exists(stamp_dir() / "stamp-TidoraReservierer-Pruefung.timer"));
}

TEST_F(SystemdTasks, DeleteRefusalsAndMissingTasks) {
  // Names reach file paths, so foreign ones are refused before any call, even with the flag that
  // tolerates missing tasks.
  for (const char* foreign : {"Fremde-Aufgabe", "../../.bashrc", ""}) {
    EXPECT_EQ(failure_of([&] { delete_project_task(foreign, true); }), NOT_OWNED);
  }
  EXPECT_TRUE(systemctl().calls().empty());

  const std::string missing =
      "Failed to disable unit: Unit file TidoraExplorer-Tagesarchiv.timer does not exist.";
  systemctl().answer("disable", "", missing + "\n", 1);
  EXPECT_EQ(failure_of([] { delete_project_task(DAILY_ARCHIVE_TASK_NAME); }), missing);
  // With true, a task that does not exist gives false instead of an error.
  EXPECT_FALSE(delete_project_task(DAILY_ARCHIVE_TASK_NAME, true));
  // Without any output from systemctl there is nothing to quote, so a fixed text is reported.
  systemctl().answer("disable", "", "", 1);
  EXPECT_EQ(failure_of([] { delete_project_task(DAILY_ARCHIVE_TASK_NAME); }),
            "Löschen fehlgeschlagen.");
  systemctl().answer("disable", "", NO_BUS, 1);
  EXPECT_EQ(failure_of([] { delete_project_task(CLIENT_TASK_NAME); }), NO_BUS);
}

TEST_F(SystemdTasks, ExplorerTasksAndCatchUp) {
  // The time is trimmed and padded for systemd: " 7:05 " becomes 07:05:00.
  install_daily_archive_task(" 7:05 ");
  EXPECT_NE(unit("TidoraExplorer-Tagesarchiv.timer").find("OnCalendar=*-*-* 07:05:00\n"),
            std::string::npos);
  EXPECT_NE(unit("TidoraExplorer-Tagesarchiv.service")
                .find("ExecStart=" + exe() + " --daily-archive\nTimeoutStartSec=72h\n"),
            std::string::npos);
  // Called at 23:50:59, the task is expected at 00:05, past midnight and with the seconds at zero.
  // Persistent=false is the starting point for the catch-up step further down.
  install_boundary_task(platform::default_task_scheduler(), at(23, 50, 59));
  const std::string timer = unit("TidoraExplorer-Fahrplangrenze.timer");
  EXPECT_NE(timer.find("OnCalendar=*-*-* 00:05:00\nPersistent=false\n"), std::string::npos);
  EXPECT_NE(unit("TidoraExplorer-Fahrplangrenze.service").find(" --boundary-check\n"),
            std::string::npos);

  systemctl().forget_calls();
  // An invalid time is refused before systemctl is called.
  EXPECT_EQ(failure_of([] { install_daily_archive_task("24:00"); }),
            "Die Uhrzeit der Tagesarchiv-Aufgabe ist ungültig.");
  EXPECT_TRUE(systemctl().calls().empty());
  // This answer holds for both installs below, each of which has its own fixed text. The boundary
  // units from above have to survive the failed install, since the catch-up step works on them.
  systemctl().answer("enable", "", "", 1);
  EXPECT_EQ(failure_of([] { install_daily_archive_task(); }),
            "Tagesarchiv-Aufgabe konnte nicht angelegt werden.");
  EXPECT_EQ(failure_of([] { install_boundary_task(); }),
            "Grenzprüfung konnte nicht angelegt werden.");

  // Catch-up rewrites what is missing once; an up-to-date task runs nothing.
  systemctl().forget_calls();
  enable_task_catch_up(BOUNDARY_TASK_NAME);
  EXPECT_NE(unit("TidoraExplorer-Fahrplangrenze.timer").find("Persistent=true\n"),
            std::string::npos);
  EXPECT_NE(unit("TidoraExplorer-Fahrplangrenze.service").find("TimeoutStartSec=30min\n"),
            std::string::npos);
  // Changing an existing timer needs a reload only; it is not enabled again.
  EXPECT_EQ(systemctl().calls(), (Calls{{"--user", "daemon-reload"}}));
  enable_task_catch_up(BOUNDARY_TASK_NAME);
  // The count stays at one, so the second call ran nothing.
  EXPECT_EQ(systemctl().calls().size(), 1u);
  // The client task was never installed in this test, so there are no units to change.
  EXPECT_EQ(failure_of([] { enable_task_catch_up(CLIENT_TASK_NAME); }),
            "Nachholprüfung konnte nicht aktiviert werden.");
  EXPECT_EQ(failure_of([] { enable_task_catch_up("Fremd"); }), NOT_OWNED);
}

TEST(SystemdText, ExecStartQuoting) {
  struct Case {
    std::vector<std::string> argv;
    const char* line;
  };
  // Percent signs are doubled everywhere, because systemd expands them as specifiers. Dollar signs
  // are doubled only in the arguments and stay single in the program path. A semicolon standing
  // alone would separate two commands and gets a backslash; inside a word, quotes are enough.
  const Case cases[] = {
      {{"/opt/k/Kojenwacht", "--client-check"}, "/opt/k/Kojenwacht --client-check"},
      {{"/opt/mit Leer/k", "a b", ""}, R"("/opt/mit Leer/k" "a b" "")"},
      {{"/opt/100%$x/k", "$HOME", "50%"}, "/opt/100%%$x/k $$HOME 50%%"},
      {{"/opt/k", "sag \"hi\"", "a\\b", ";", "x;y"}, R"(/opt/k "sag \"hi\"" "a\\b" \; "x;y")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::systemd_exec_line(c.argv), c.line);
  // systemd reads a leading minus as a prefix of the command, not as part of the path.
  EXPECT_THROW(platform::systemd_exec_line({"-relative", "x"}), InvalidInput);
  // A unit name becomes a file name, so separators, a leading dot, blanks and an empty name are
  // refused.
  for (const char* bad : {"../x", "a/b", ".hidden", "a b", ""}) {
    EXPECT_THROW(platform::require_unit_name(bad), InvalidInput) << bad;
  }

  // systemd itself finds the program behind the quoted path.
  testing::TempDir dir;
  // The path holds a blank, a percent sign and a dollar sign, the characters that need care in
  // ExecStart.
  const fs::path program = dir.path() / "mit Leer" / "100%$x" / "Kojenwacht";
  // The file has to exist and be executable, because verify looks for the program of the service.
  testing::write_text(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  const platform::ScheduledTask task{
      "Probe", "Probe", {program.string(), "--client-check"}, "*:0/10", true};
  testing::write_text(dir.path() / "Probe.service", platform::systemd_service_unit(task));
  testing::write_text(dir.path() / "Probe.timer", platform::systemd_timer_unit(task));
  if (auto problems = analyze_problems({"verify", (dir.path() / "Probe.timer").string(),
                                        (dir.path() / "Probe.service").string()})) {
    EXPECT_EQ(*problems, "");
  }
}

TEST(ScheduledTasks, CheckProgramPrefersTheTaskRunner) {
  testing::TempDir dir;
  // This file is never created: the desktop program is returned unchecked when no task runner is
  // found.
  const fs::path desktop = dir.path() / "Kojenwacht";
  EXPECT_EQ(client_check_program(desktop), desktop);
  fs::create_directories(dir.path() / "Kojenwacht-Pruefung" / "Kojenwacht-Pruefung");
  EXPECT_EQ(client_check_program(desktop), desktop);  // a folder is no program
  // The folder has to go first, since the file takes the same path.
  fs::remove(dir.path() / "Kojenwacht-Pruefung" / "Kojenwacht-Pruefung");
  testing::write_text(dir.path() / "Kojenwacht-Pruefung" / "Kojenwacht-Pruefung", "");
  EXPECT_EQ(client_check_program(desktop),
            dir.path() / "Kojenwacht-Pruefung" / "Kojenwacht-Pruefung");
}

}  // namespace
}  // namespace faehre
