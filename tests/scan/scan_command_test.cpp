/*
 * Starts the real scan program as a child process against a simulated gateway and judges it by
 * exit code, output streams, database content and the requests the gateway saw. A test first sets
 * the known schedule end or creates a job, then prepares the gateway's answers, then runs the
 * program. Tests that interrupt a scan hold answers back at the gateway, so that a signal arrives
 * at a known point instead of after a guessed time. Usage errors end with 2, failed work with 1.
 */
#include "tools/faehre_scan/scan_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <sstream>

#include "core/timetable_store.h"
#include "tests/scan/scan_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/running_program.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;

// Adds the means to run the program to the gateway and database set-up of ScanTest. Tests that
// need to signal the program while it runs use RunningProgram with the same environment instead of
// scan().
class ScanCommandTest : public ScanTest {
 protected:
  // Short pauses instead of seconds; the client's own short pause stays.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
    // The delay setting is a MIN,MAX pair in seconds, here 0 to 10 milliseconds.
    return {{SCAN_DELAY_VARIABLE, "0,0.01"}, {SCAN_RETRY_WAIT_VARIABLE, "0"}};
  }
  ProgramResult scan(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {SCAN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, environment(), 60s);
  }
  std::vector<ScanItem> items(const std::string& job_id) const {
    std::vector<ScanItem> out;
    // Reads the table directly and read-only, so looking at a job cannot change the state under
    // test.
    sqlite::Connection c(paths::DB_PATH(), sqlite::OpenMode::ReadOnly);
    for (const auto& row :
         c.query("SELECT * FROM scan_job_items WHERE job_id = ?1 ORDER BY sequence_no", job_id)) {
      // The values are positional: their order must match the fields of ScanItem.
      out.push_back({row.text("job_id"), row.integer("sequence_no"), row.text("travel_date"),
                     row.text("origin"), row.text("destination"), row.text("status"),
                     row.integer("result_count"), row.integer("attempts"), row.text("last_error"),
                     row.text("updated_at")});
    }
    return out;
  }
};

// The program counts days from the local day, as here.
std::string real_day_from_today(int days) {
  // Adding to a day count instead of to the day field carries over month ends: 31 January plus 1
  // gives 1 February.
  return iso_day(
      Day{std::chrono::sys_days{local_day(system_clock().now())} + std::chrono::days{days}});
}

TEST_F(ScanCommandTest, WithoutTaskOptionPrintsHelpAndEndsWithTwo) {
  // Without arguments the help goes to standard output, yet the exit code is still 2. An unknown
  // argument puts the usage line and the error on standard error instead.
  const auto none = scan({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.out.find("Hintergrundaufgaben des Tidora-Explorers"), std::string::npos);
  EXPECT_NE(none.out.find("--resume-job"), std::string::npos);
  EXPECT_NE(none.out.find("Einmalig den Tag nach der bekannten Fahrplangrenze prüfen."),
            std::string::npos);
  const auto unknown = scan({"--daily"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err,
            "Aufruf: faehre_scan [-h] [--boundary-check] [--daily-archive] [--discover-boundary] "
            "[--resume-job UUID]\nfaehre_scan: Fehler: unbekannte Argumente: --daily\n");
  // An empty job id is an argument error, found before any file is created.
  for (const char* id : {"", "  "}) {
    // An id of blanks alone counts as missing; it is not looked up as a job.
    const auto empty = scan({"--resume-job", id});
    EXPECT_EQ(empty.exit_code, 2) << empty.err;
    EXPECT_NE(empty.err.find("\nfaehre_scan: Fehler: Die UUID des Scanauftrags fehlt.\n"),
              std::string::npos)
        << empty.err;
  }
  EXPECT_FALSE(std::filesystem::exists(paths::DB_PATH()));
  EXPECT_FALSE(std::filesystem::exists(paths::RESERVATION_DB_PATH()));
}

TEST_F(ScanCommandTest, FailuresGoToTheErrorStream) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string message;
  } cases[] = {
      {"unknown job", {"--resume-job", "fehlt"}, {}, "Scanauftrag nicht gefunden: fehlt"},
      {"unreadable pacing",
       {"--resume-job", "fehlt"},
       {{SCAN_DELAY_VARIABLE, "kurz"}},
       "KOJENWACHT_SCAN_DELAY_SECONDS muss zwei Sekundenwerte der Form MIN,MAX enthalten."},
      {"no start day", {"--discover-boundary"}, {}, "keinen Starttag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's own settings go in first and the defaults only fill names it left out. The
    // unreadable pacing case thus keeps "kurz" and gains just the retry wait; adding the defaults
    // blindly would set the same variable twice.
    auto env = c.env;
    for (const auto& setting : environment()) {
      if (std::none_of(env.begin(), env.end(),
                       [&](const auto& e) { return e.first == setting.first; })) {
        env.push_back(setting);
      }
    }
    std::vector<std::string> argv = {SCAN_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_program(argv, env, 60s);
    // The arguments themselves are well formed here, so the code is 1 and not the 2 of a usage
    // error.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

TEST_F(ScanCommandTest, DiscoveryPrintsEveryRecordAsOneJsonLine) {
  const std::string day = real_day_from_today(30);
  // Discovery starts on the day after the known end. With the end at day 29 it begins at day 30,
  // the very day that is set to answer 404, and so needs to check a single day.
  set_schema_value("published_schedule_end", real_day_from_today(29));
  gateway_->fail_timetable({"", "", day, 404, -1});
  const auto result = scan({"--discover-boundary"});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::istringstream lines(result.out);
  std::vector<nlohmann::ordered_json> records;
  for (std::string line; std::getline(lines, line);) {
    // Parsing throws on a line that is not JSON, so any stray text on standard output fails the
    // test.
    records.push_back(nlohmann::ordered_json::parse(line));
  }
  // Two records for each of the 12 directions plus the two closing ones, 26 in all. The front and
  // back accesses below rely on this count.
  ASSERT_EQ(records.size(), 12U * 2 + 2);
  EXPECT_EQ(records.front()["kind"], "boundary_probe");
  EXPECT_EQ(records[records.size() - 2]["kind"], "boundary");
  EXPECT_EQ(records.back()["unpublished_date"], day);
  EXPECT_EQ(records.back()["checked_days"], 1);
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

TEST_F(ScanCommandTest, SigtermDuringAHeldRequestPausesTheJobAndResumeCompletesIt) {
  set_schema_value("published_schedule_end", real_day_from_today(1));
  const std::string held = TIMETABLE_PATH;
  // The delay is longer than any wait below, so the answer comes only through release_held() and
  // the signal is certain to hit an open request.
  gateway_->delay(held, 120s);
  std::string job_id;
  {
    RunningProgram program({SCAN_PROGRAM, "--boundary-check"}, environment());
    ASSERT_TRUE(gateway_->wait_for_requests_to(held, 1, 30s)) << program.err();
    program.send_signal(SIGTERM);
    // Wait until the program has noticed the signal before letting the answer go. Otherwise the
    // answer could win the race and the program might send a second request.
    ASSERT_TRUE(program.wait_for_error_output("Abbruchsignal empfangen", 10s)) << program.err();
    // The request in progress is answered and kept; no further one is made.
    gateway_->release_held();
    // The program handles the signal and returns this code itself, 143 on Linux. A process that
    // dies from a signal is reported as -1, as in the SIGKILL test.
    EXPECT_EQ(program.wait_for_exit(20s), 128 + SIGTERM) << program.err();
    sqlite::Connection c(paths::DB_PATH(), sqlite::OpenMode::ReadOnly);
    const auto jobs = c.query("SELECT id FROM scan_jobs");
    ASSERT_EQ(jobs.size(), 1U);
    job_id = jobs[0].text("id");
    EXPECT_NE(program.err().find("--resume-job " + job_id + " fortsetzen."), std::string::npos)
        << program.err();
  }
  // Lift the delay before resuming, or the resumed scan would hang on its first request.
  gateway_->delay(held, 0ms);
  gateway_->release_held();

  const ScanJob paused = get_scan_job(job_id);
  EXPECT_EQ(paused.status, "paused");
  // The held request was answered after the signal and counts as processed, which leaves 11 of the
  // 12 for the resumed run.
  EXPECT_EQ(paused.processed_requests, 1);
  EXPECT_EQ(timetable_requests().size(), 1U);
  const auto runs = task_run_history(BOUNDARY_TASK_NAME, 10, paths::DB_PATH());
  ASSERT_EQ(runs.size(), 1U);
  // A paused run is recorded as not successful but still gets its finishing time, so it does not
  // look like one that is still going.
  EXPECT_EQ(runs[0].success, 0);
  EXPECT_NE(runs[0].summary.find("angehalten"), std::string::npos) << runs[0].summary;
  EXPECT_NE(runs[0].finished_at, "");

  gateway_->clear_requests();
  const auto resumed = scan({"--resume-job", job_id});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(resumed.err, "");
  const ScanJob done = get_scan_job(job_id);
  EXPECT_EQ(done.status, "completed");
  EXPECT_EQ(done.successful_requests, 12);
  EXPECT_EQ(timetable_requests().size(), 11U);
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

TEST_F(ScanCommandTest, KilledScanLosesOnlyTheRequestInProgressAndResumes) {
  const std::string day = real_day_from_today(2);
  // Fresh data of one direction: the resumed run's refresh rule skips it,
  // whatever kind the job was made with.
  save_timetable(day, "DEIAM", "DEDAG", std::vector<GatewayTimetableRow>{sailing("12:00")},
                 "frisch", paths::DB_PATH(), std::chrono::system_clock::now());
  // The job is created here and not by the program, so its id is known before the start and the
  // run can be killed at a chosen item.
  const ScanJob job = create_scan_job("update", day, day);
  const std::string held = TIMETABLE_PATH;
  gateway_->delay(held, 120s);
  {
    RunningProgram program({SCAN_PROGRAM, "--resume-job", job.id}, environment());
    for (std::size_t n = 1; n <= 3; ++n) {
      // Wait for the nth request before releasing, since a release can only free an answer that is
      // already being held. The count runs on over the whole scan, so n grows with each round.
      ASSERT_TRUE(gateway_->wait_for_requests_to(held, n, 30s)) << program.err();
      gateway_->release_held();
    }
    // The fourth request is held: the program is in the middle of it.
    ASSERT_TRUE(gateway_->wait_for_requests_to(held, 4, 30s)) << program.err();
    program.send_signal(SIGKILL);
    // SIGKILL cannot be handled, so there is no exit code, and the program had no chance to write
    // a closing state.
    EXPECT_EQ(program.wait_for_exit(10s), -1);
  }
  gateway_->delay(held, 0ms);
  gateway_->release_held();

  auto after_kill = items(job.id);
  // Nobody could set the job to paused, so it still says "running". Resuming must accept that
  // state too.
  EXPECT_EQ(get_scan_job(job.id).status, "running");
  EXPECT_EQ(get_scan_job(job.id).processed_requests, 4);  // three fetched, one skipped
  // Four items are settled, so the fifth, at index 4, is the one whose request was cut off. It
  // must not be marked as done or failed.
  EXPECT_EQ(after_kill[4].status, "pending");
  const auto first_run = timetable_requests();
  ASSERT_EQ(first_run.size(), 4U);
  EXPECT_EQ(first_run[3], route_text(after_kill[4]));

  gateway_->clear_requests();
  const auto resumed = scan({"--resume-job", job.id});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  const ScanJob done = get_scan_job(job.id);
  EXPECT_EQ(done.status, "completed");
  // Three items fetched before the kill and eight after it make 11; the skipped one counts as
  // successful as well.
  EXPECT_EQ(done.successful_requests, 12);
  const auto second_run = timetable_requests();
  ASSERT_EQ(second_run.size(), 8U);
  // The resumed run starts with the interrupted item, so that direction is asked for twice in
  // total, once in each run.
  EXPECT_EQ(second_run.front(), route_text(after_kill[4]));
  for (const auto& item : items(job.id)) {
    EXPECT_EQ(item.status, "done");
    // The attempt cut off by the kill is not counted, so the interrupted item also ends with 1.
    // The skipped direction was never requested and stays at 0.
    EXPECT_EQ(item.attempts, item.sequence_no == 3 ? 0 : 1) << item.sequence_no;
  }
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

// Runs whose requests fail: the command must not end as if it had worked.
struct FailedRun {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::vector<std::string> args;
  // Called inside the test body, because the gateway it spoils does not exist yet when the table
  // is built.
  std::function<void(sim::GatewaySimulator&)> spoil;
  const char* task;  // the task run it records, or nullptr
  const char* line;  // part of the one line on stderr
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case;
// without it the raw bytes of the struct would be shown.
void PrintTo(const FailedRun& c, std::ostream* out) { *out << c.name; }

// Takes the parameter through WithParamInterface because ScanCommandTest already brings the test
// base class. TestWithParam would add a second one.
class FailedScanCommandTest : public ScanCommandTest,
                              public ::testing::WithParamInterface<FailedRun> {};

const FailedRun FAILED_RUNS[] = {
    {"BoundaryCheckWithTheGatewayStopped",
     {"--boundary-check"},
     [](sim::GatewaySimulator& g) { g.stop(); },
     BOUNDARY_TASK_NAME,
     "Alle 12 Fahrplanabrufe sind fehlgeschlagen; zuletzt: "},
    {"DailyArchiveRefusedEverywhere",
     {"--daily-archive"},
     [](sim::GatewaySimulator& g) {
       g.fail_timetable({"", "", "", 403, -1});
     },
     DAILY_ARCHIVE_TASK_NAME,
     "Alle 12 Fahrplanabrufe sind fehlgeschlagen; zuletzt: "},
    {"DailyArchiveWithOneDirectionFailing",
     {"--daily-archive"},
     [](sim::GatewaySimulator& g) {
       // A single failing direction is enough for exit code 1, even though the other 11 were
       // fetched.
       g.fail_timetable({"DEDAG", "DEWYK", "", 503, -1});
     },
     DAILY_ARCHIVE_TASK_NAME,
     "1 von 12 Fahrplanabrufen sind fehlgeschlagen; zuletzt: "},
    {"DiscoveryWithTheGatewayStopped",
     {"--discover-boundary"},
     [](sim::GatewaySimulator& g) { g.stop(); },
     nullptr,
     "nach 0 Wiederholungen fehlgeschlagen: "},
    // A refusal is no sign of an unpublished day.
    {"DiscoveryRefusedEverywhere",
     {"--discover-boundary"},
     [](sim::GatewaySimulator& g) {
       g.fail_timetable({"", "", "", 403, -1});
     },
     nullptr,
     "nach 0 Wiederholungen fehlgeschlagen: "},
};

TEST_P(FailedScanCommandTest, EndsWithOneGermanLineAndExitOne) {
  const FailedRun& c = GetParam();
  const std::string known_end = real_day_from_today(3);
  // Gives discovery its starting day and serves as the reference for the check at the end: a
  // failed run must leave the known end as it was.
  set_schema_value("published_schedule_end", known_end);
  // A given-up request sends a warning: to a closed loopback port, never outside.
  write_text(paths::MAIL_CONFIG_PATH(), nlohmann::ordered_json{{"smtp_server", "127.0.0.1"},
                                                               {"smtp_port", free_loopback_port()}}
                                            .dump());
  // After the set-up and before the program starts, so even its first request meets the failure.
  c.spoil(gateway_.sim());

  std::vector<std::string> argv = {SCAN_PROGRAM};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  auto env = environment();
  // With no retries the first failure is final, which is why the discovery messages speak of 0
  // repetitions. The variable is not part of environment(), so appending it creates no duplicate.
  env.emplace_back(SCAN_MAX_RETRIES_VARIABLE, "0");
  const auto result = run_program(argv, env, 60s);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(result.err.starts_with("faehre_scan: ")) << result.err;
  // One newline in total, together with the check that the text ends in one, means exactly one
  // line. A warning or a second message would break this.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
  // Discovery records no task run, so its cases have nothing to look up here.
  if (c.task != nullptr) {
    const auto runs = task_run_history(c.task, 10, paths::DB_PATH());
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].success, 0);
    EXPECT_GT(runs[0].error_count, 0);
  }
  EXPECT_EQ(schema_value("published_schedule_end"), known_end);
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

INSTANTIATE_TEST_SUITE_P(Scan, FailedScanCommandTest, ::testing::ValuesIn(FAILED_RUNS),
                         [](const ::testing::TestParamInfo<FailedRun>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace faehre::testing

namespace faehre::testing {
namespace {

// Far below the endless answer, far above what the scan needs for itself (with
// the sanitizer's shadow memory and quarantine when it runs under one).
#ifdef __SANITIZE_ADDRESS__
constexpr long MAX_SCAN_RSS_KB = 768 * 1024;
#else
// In kilobytes, so this is 128 MiB, eight times the 16 MiB at which an answer is discarded.
constexpr long MAX_SCAN_RSS_KB = 128 * 1024;
#endif

TEST_F(ScanCommandTest, HostileTimetableAnswersEndInGermanWithBoundedMemory) {
  // Without a known end, discovery would stop for want of a starting day and never ask the
  // gateway.
  set_schema_value("published_schedule_end", real_day_from_today(29));
  const struct {
    sim::HostileMode mode;
    std::string error;
  } cases[] = {
      {sim::HostileMode::endless,
       "Die Antwort des Buchungsservers ist zu groß (mehr als 16 MiB) und wurde verworfen."},
      {sim::HostileMode::deep,
       "Die Antwort des Buchungsservers ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, "
       "Spalte 65)."},
      {sim::HostileMode::redirect,
       "Der Buchungsserver hat die Anfrage umgeleitet (HTTP 302); eine Umleitung wird nicht als "
       "Antwort genommen."},
  };
  for (const auto& c : cases) {
    const std::string label(hostile_mode_name(c.mode));
    gateway_->answer_hostile(TIMETABLE_PATH, c.mode);
    const auto result = scan({"--discover-boundary"});
    EXPECT_EQ(result.exit_code, 1) << label;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << label << ": " << result.err;
    // The message alone would not show that reading stopped early; the peak memory of the child
    // process does.
    EXPECT_LT(result.max_rss_kb, MAX_SCAN_RSS_KB) << label;
  }
}

}  // namespace
}  // namespace faehre::testing
