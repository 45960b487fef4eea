#include "watch/task_definitions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "tests/support/local_time_zone.h"

namespace faehre {
namespace {

using namespace std::chrono;

// Local wall time in a fixed zone, so "now + 5 minutes" is checkable.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override { time_zone_.emplace("Europe/Berlin"); }
  void TearDown() override { time_zone_.reset(); }
  // at(10, 0, 0) is 08:00 UTC, which reads as 10:00 in the zone set by SetUp.
  static system_clock::time_point at(int h, int m, int s) {
    // 2025-06-02 is summer time: UTC+2.
    return sys_days{year{2025} / June / 2} + hours{h - 2} + minutes{m} + seconds{s};
  }

 private:
  std::optional<testing::LocalTimeZone> time_zone_;
};

TEST_F(BerlinTime, ClientTaskCommands) {
  const std::string program = "C:\\Program Files\\Kojenwacht\\Kojenwacht.exe";
  // Five minutes after 23:57:40 is 00:02:40, so the start is 00:02 on the next day. The whole
  // command is one argument after /TR, and the path inside it needs its own quotes because of the
  // blank.
  const auto daily = build_client_task_command(1440, program, at(23, 57, 40));
  EXPECT_EQ(daily, (std::vector<std::string>{
                       "schtasks.exe", "/Create", "/TN", "TidoraReservierer-Pruefung", "/TR",
                       "\"C:\\Program Files\\Kojenwacht\\Kojenwacht.exe\" --client-check", "/SC",
                       "DAILY", "/ST", "00:02", "/RL", "LIMITED", "/F"}));
  // The slice starts behind /TR. A path without blanks stays unquoted, and a repeating task has no
  // /ST.
  const auto hourly = build_client_task_command(60, "C:\\K\\Kojenwacht.exe", at(10, 0, 0));
  EXPECT_EQ(std::vector<std::string>(hourly.begin() + 5, hourly.end()),
            (std::vector<std::string>{"C:\\K\\Kojenwacht.exe --client-check", "/SC", "MINUTE",
                                      "/MO", "60", "/RL", "LIMITED", "/F"}));
  // 5 divides an hour evenly and is still refused: the intervals are a fixed list, not a rule.
  for (int bad : {45, 0, -10, 5}) {
    try {
      build_client_task_command(bad, program);
      ADD_FAILURE() << bad;
    } catch (const InvalidInput& e) {
      EXPECT_STREQ(e.what(), "Das Prüfintervall ist nicht freigegeben.");
    }
  }
  // Index 9 is the value after /ST.
  EXPECT_EQ(build_boundary_task_command("C:\\E\\explorer.exe", at(23, 50, 59))[9], "00:05");
  // The time is checked but passed on as given, blanks included.
  EXPECT_EQ(build_daily_archive_task_command("x.exe", " 7:05 ")[9], " 7:05 ");
  for (const char* bad : {"24:00", "7.05", "", "12:60"}) {
    EXPECT_THROW(build_daily_archive_task_command("x.exe", bad), InvalidInput) << bad;
  }
}

TEST(TaskCommands, WindowsQuotingAndPowerShellNames) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // Quotes appear only around empty arguments or those with a blank or tab. Backslashes are
  // doubled only before a quote, including the closing one: the folder with spaces ends in two,
  // the plain one keeps its single backslash.
  const Case cases[] = {
      {{"a", "b c", ""}, R"(a "b c" "")"},
      {{"say \"hi\""}, R"("say \"hi\"")"},
      {{"C:\\dir with space\\"}, R"("C:\dir with space\\")"},
      {{"C:\\plain\\"}, R"(C:\plain\)"},
      {{"a\\\"b"}, R"(a\\\"b)"},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.expected);
  // Inside a PowerShell text in single quotes, a quote is written twice.
  const auto catch_up = catch_up_command("O'Brien's Aufgabe");
  ASSERT_EQ(catch_up.size(), 5u);
  EXPECT_EQ(catch_up[3], "-Command");
  // rfind with position 0 tests whether the script begins with this text.
  EXPECT_EQ(catch_up[4].rfind(
                "$task=Get-ScheduledTask -TaskName 'O''Brien''s Aufgabe' -ErrorAction Stop;", 0),
            0u);
  EXPECT_NE(catch_up[4].find("ExecutionTimeLimit='PT30M'"), std::string::npos);
  EXPECT_NE(runtime_info_command("a'b")[4].find("-TaskName 'a''b'"), std::string::npos);
}

// Byte order mark FF FE, then each character followed by a zero byte. This works for ASCII input
// only.
std::string utf16le_with_bom(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(TaskDefinitions, ReadingTheXml) {
  // Holds both a repetition and a day interval; the repetition decides the trigger text. There is
  // no Enabled element, which counts as enabled, and TRUE in capitals must be understood.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers><TimeTrigger><Repetition><Interval>PT10M</Interval></Repetition>
    <StartBoundary>2025-06-02T10:05:00</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></TimeTrigger></Triggers>
  <Settings><StartWhenAvailable>TRUE</StartWhenAvailable></Settings>
  <Actions><Exec><Command>"C:\K\Kojenwacht.exe"</Command><Arguments>--client-check</Arguments></Exec></Actions>
</Task>)";
  auto d = parse_task_definition(utf16le_with_bom(xml));
  ASSERT_TRUE(d.has_value());
  const auto info = task_info(CLIENT_TASK_NAME, *d);
  EXPECT_EQ(info.dump(),
            R"({"name":"TidoraReservierer-Pruefung","legacy":false,"enabled":true,)"
            R"("action":"\"C:\\K\\Kojenwacht.exe\" --client-check","trigger":"Wiederholung PT10M",)"
            R"("start":"2025-06-02T10:05:00","last_run":"","next_run":"","last_result":"",)"
            R"("start_when_available":true})");

  // Element names are matched without their prefix or namespace. The byte FF is not valid UTF-8
  // and comes out as the replacement character.
  auto daily = parse_task_definition(
      "<t:Task xmlns:t='urn:x'><t:Settings><t:Enabled>False</t:Enabled></t:Settings>"
      "<t:DaysInterval>2</t:DaysInterval><t:Command>k \xff</t:Command></t:Task>");
  ASSERT_TRUE(daily.has_value());
  // The legacy mark follows from the task's name; nothing in the XML says so.
  const auto legacy = task_info("TidoraExplorer-Pruefung", *daily);
  EXPECT_EQ(legacy["trigger"], "Alle 2 Tag(e)");
  EXPECT_EQ(legacy["enabled"], false);
  EXPECT_EQ(legacy["legacy"], true);
  EXPECT_EQ(legacy["action"], "k \uFFFD");
  EXPECT_EQ(legacy["start_when_available"], false);

  // An empty task shows the defaults: enabled, with a general trigger text.
  const auto bare = task_info("X", *parse_task_definition("<Task/>"));
  EXPECT_EQ(bare["trigger"], "Nach Aufgabenplan");
  EXPECT_EQ(bare["enabled"], true);
  // Malformed or empty XML gives no value instead of an exception.
  EXPECT_FALSE(parse_task_definition("<Task><unclosed></Task>").has_value());
  EXPECT_FALSE(parse_task_definition("").has_value());
}

TEST(TaskDefinitions, OwnedNamesAndSystemdCalendars) {
  EXPECT_EQ(owned_task_names(),
            (std::vector<std::string>{"TidoraReservierer-Pruefung", "TidoraExplorer-Fahrplangrenze",
                                      "TidoraExplorer-Tagesarchiv", "TidoraExplorer-Pruefung"}));
  EXPECT_FALSE(is_owned_task_name("Fremde-Aufgabe"));
  struct Case {
    int minutes;
    const char* calendar;
    const char* duration;
  };
  // The time 07:05 matters for the daily case only. Durations use the largest whole unit, so 60
  // minutes is PT1H and 1440 is P1D.
  const Case cases[] = {
      {1440, "*-*-* 07:05:00", "P1D"},  {720, "*-*-* 0/12:00:00", "PT12H"},
      {360, "*-*-* 0/6:00:00", "PT6H"}, {180, "*-*-* 0/3:00:00", "PT3H"},
      {120, "*-*-* 0/2:00:00", "PT2H"}, {60, "*-*-* 0/1:00:00", "PT1H"},
      {30, "*:0/30", "PT30M"},          {20, "*:0/20", "PT20M"},
      {10, "*:0/10", "PT10M"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemd_on_calendar(c.minutes, "07:05"), c.calendar);
    EXPECT_EQ(iso_duration_minutes(c.minutes), c.duration);
  }
  EXPECT_THROW(systemd_on_calendar(15, "07:05"), InvalidInput);
}

}  // namespace
}  // namespace faehre
