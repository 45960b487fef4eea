/*
 * Runs the boundary check, the daily archive, the day-by-day boundary search and the single
 * timetable refresh against a gateway with scripted failures and a database in a temporary folder.
 * A test sets the known schedule end and the gateway's failures first, calls one task, then
 * compares what it returned with what it left behind: schema values, the task run history, mails
 * and the requests sent. Retries, pauses, the clock and the order of directions come in through
 * the options, so a stop or a refusal falls at a known step. A refused day (404) and a request
 * given up after errors are kept apart throughout, because only the second counts as an error.
 */
#include "scan/schedule_boundary.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/booking_store.h"
#include "core/gateway_endpoints.h"
#include "scan/timetable_refresh.h"
#include "tests/scan/scan_fixture.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;

using ScheduleTasksTest = ScanTest;

TEST_F(ScheduleTasksTest, UpdatePeriodIsTodayAndTheNextSixDays) {
  // The period crosses a year end: 28 December plus six days is 3 January, so both ends belong to
  // it and it covers seven days.
  const auto [first, last] =
      update_period(Day{std::chrono::year{2030}, std::chrono::month{12}, std::chrono::day{28}});
  EXPECT_EQ(iso_day(first), "2030-12-28");
  EXPECT_EQ(iso_day(last), "2031-01-03");
}

TEST_F(ScheduleTasksTest, WarningRecipientComesFromTheExplorerFileWhichIsNeverWritten) {
  const auto file = root() / "faehre_explorer_config.json";
  const struct {
    const char* name;
    // Without content no file is written, which is not the same as an existing file with an
    // unusable value.
    std::optional<std::string> content;
    std::string recipient;
  } cases[] = {
      {"missing file", std::nullopt, DEFAULT_WARNING_EMAIL},
      {"with byte-order mark", "\xEF\xBB\xBF{\"warning_email\": \" ich@example.org \"}",
       "ich@example.org"},
      {"empty key", R"({"warning_email": ""})", DEFAULT_WARNING_EMAIL},
      {"no text", R"({"warning_email": 12})", DEFAULT_WARNING_EMAIL},
      {"not JSON", "{warning_email", DEFAULT_WARNING_EMAIL},
      {"no object", R"(["ich@example.org"])", DEFAULT_WARNING_EMAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the file of the previous case, so that a case without content really starts with no
    // file.
    std::filesystem::remove(file);
    if (c.content) write_text(file, *c.content);
    EXPECT_EQ(explorer_warning_email(), c.recipient);
    // Reading must neither create a missing file nor rewrite an existing one; the byte-order mark
    // and the spaces are still there afterwards.
    EXPECT_EQ(std::filesystem::exists(file), c.content.has_value());
    if (c.content) {
      EXPECT_EQ(read_text(file), *c.content);
    }
  }
}

TEST_F(ScheduleTasksTest, BoundaryCheckScansTheDayAfterTheKnownEnd) {
  const struct {
    const char* name;
    int failing;  // 404 answers for the target day
    bool one_given_up;
    bool found;
    // The known end before the check is 2025-10-25, so it moves by one day when sailings are found
    // and otherwise stays.
    std::string end_after;
  } cases[] = {
      {"sailings published", 0, false, true, "2025-10-26"},
      {"every direction 404", 12, false, false, "2025-10-25"},
      // Empty answers beside a given-up request show no new day.
      {"eleven 404 and one given up", 11, true, false, "2025-10-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case gives it an empty database. The run history would otherwise grow
    // from case to case and the check for exactly one run would fail.
    TempDir other;
    paths::set_root(other.path());
    gateway_->clear_requests();
    set_schema_value("published_schedule_end", "2025-10-25");
    // Fails one direction with a 500, once. Together with the eleven 404 answers queued next, this
    // accounts for all twelve directions, so no sailing is seen in that case.
    if (c.one_given_up) gateway_->fail_timetable({"DEDAG", "DEWYK", "2025-10-26", 500, 1});
    if (c.failing > 0) gateway_->fail_timetable({"", "", "2025-10-26", 404, c.failing});
    ScanTaskOptions options = task_options();
    // Without retries the single 500 is final and the request is given up. A retry would find that
    // failure already used up.
    options.max_retries = 0;
    const BoundaryCheckResult result = check_for_new_schedule(options);

    EXPECT_EQ(result.target_date, "2025-10-26");
    EXPECT_EQ(result.scan.job.scan_kind, "boundary");
    EXPECT_EQ(result.new_schedule_available, c.found);
    // The marker is written on both outcomes, so "0" means checked and nothing found, while an
    // empty value means that no check has finished.
    EXPECT_EQ(schema_value("new_schedule_available"), c.found ? "1" : "0");
    EXPECT_EQ(schema_value("published_schedule_end"), c.end_after);
    EXPECT_FALSE(schema_value("last_boundary_check").empty());
    for (const auto& r : timetable_requests()) EXPECT_TRUE(r.starts_with("2025-10-26")) << r;
    const auto runs = task_run_history(BOUNDARY_TASK_NAME, 10, paths::DB_PATH());
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].summary,
              std::string("Prüftag 2025-10-26; ") +
                  (c.found ? "neuer Fahrplantag gefunden" : "noch kein neuer Fahrplantag"));
    // A 404 is a valid answer: twelve of them still make a successful run without errors. One
    // request given up is enough to turn the run into a failure.
    EXPECT_EQ(runs[0].success, c.one_given_up ? 0 : 1);
    EXPECT_EQ(runs[0].error_count, c.one_given_up ? 1 : 0);
    EXPECT_EQ(runs[0].changed_items, c.found ? 1 : 0);
    // The given-up direction counts as checked too, so the number is twelve in all three cases.
    EXPECT_EQ(runs[0].checked_items, 12);
  }
}

TEST_F(ScheduleTasksTest, DailyArchiveRereadsTodayAndCountsTheNewChanges) {
  write_text(root() / "faehre_explorer_config.json", R"({"warning_email": "ich@example.org"})");
  // Yesterday's state of today: 07:30 was still booked out, 10:30 unknown.
  store("2030-06-03", "DEDAG", "DEWYK", {sailing("07:30", "1021", "DEP30", "ausgebucht")}, "alt",
        now_ - 12h);
  // Counted after the old state is stored, so the difference below holds only the changes added by
  // the archive run itself.
  const auto changes_before = query("SELECT COUNT(*) AS n FROM sailing_changes")[0].integer("n");
  // The count of -1 keeps this direction failing, so the one retry allowed below fails as well and
  // the request is given up.
  gateway_->fail_timetable({"DEHGE", "DE72C", "2030-06-03", 500, -1});
  ScanTaskOptions options = task_options();
  options.max_retries = 1;
  const ScanResult result = archive_current_day(options);

  EXPECT_EQ(result.job.scan_kind, "archive");
  EXPECT_EQ(result.job.start_date, "2030-06-03");
  // One failed direction does not end the scan: the rest are still read, and the job completes
  // with errors instead of stopping.
  EXPECT_EQ(result.job.status, "completed_with_errors");
  const auto changes =
      query("SELECT COUNT(*) AS n FROM sailing_changes")[0].integer("n") - changes_before;
  EXPECT_GT(changes, 0);
  const auto runs = task_run_history(DAILY_ARCHIVE_TASK_NAME, 10, paths::DB_PATH());
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].summary,
            "Tagesarchiv 2030-06-03: alle zwölf Fahrtrichtungen neu gelesen; bestehende "
            "Verbindungsstände ersetzt; " +
                std::to_string(changes) + " Änderungen");
  // The changes found are recorded although the run is no success: the single error sets success
  // to 0 but does not hide what the other directions brought.
  EXPECT_EQ(runs[0].changed_items, changes);
  EXPECT_EQ(runs[0].checked_items, 12);
  EXPECT_EQ(runs[0].error_count, 1);
  EXPECT_EQ(runs[0].success, 0);
  // Exactly one mail goes out, and its recipient is the address from the explorer file written at
  // the start, not the default.
  ASSERT_EQ(mails_.sent.size(), 1U);
  EXPECT_EQ(mails_.sent[0].recipient, "ich@example.org");
}

// A stopped task has not done its work: its run is no success, and the
// boundary check changes none of its markers.
TEST_F(ScheduleTasksTest, StoppedTasksAreRecordedAsStoppedRuns) {
  set_schema_value("published_schedule_end", "2030-06-03");
  // Both tasks share one database here. The history is looked up by task name, so each task still
  // finds exactly one run.
  for (const char* task : {BOUNDARY_TASK_NAME, DAILY_ARCHIVE_TASK_NAME}) {
    SCOPED_TRACE(task);
    ScanTaskOptions options = task_options();
    options.wait = [this](double) { return true; };  // stopped in the first pause
    // The boundary check wraps its scan result in a larger one, the archive returns it directly;
    // from here on both are held to the same rules.
    const ScanResult result = std::string(task) == BOUNDARY_TASK_NAME
                                  ? check_for_new_schedule(options).scan
                                  : archive_current_day(options);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.job.status, "paused");
    const auto runs = task_run_history(task, 10, paths::DB_PATH());
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].success, 0);
    // The stop comes in the pause after the first direction, so one of twelve has been checked.
    EXPECT_EQ(runs[0].checked_items, 1);
    // The summary names the paused job by its id, which ties the run in the history to that scan
    // job.
    EXPECT_NE(runs[0].summary.find("angehalten, Scanauftrag " + result.job.id + " pausiert"),
              std::string::npos)
        << runs[0].summary;
  }
  EXPECT_EQ(schema_value("published_schedule_end"), "2030-06-03");
  // Still empty, not "0": a stopped check must not look like one that finished and found nothing.
  EXPECT_EQ(schema_value("last_boundary_check"), "");
  EXPECT_EQ(schema_value("new_schedule_available"), "");
}

TEST_F(ScheduleTasksTest, FailedTaskIsRecordedAsFailedRun) {
  ScanTaskOptions options = task_options();
  // A negative delay is refused as invalid input. The exception reaches the caller, but the run
  // must be in the history all the same.
  options.delay_min_seconds = -1;
  EXPECT_THROW(archive_current_day(options), InvalidInput);
  const auto runs = task_run_history(DAILY_ARCHIVE_TASK_NAME, 10, paths::DB_PATH());
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].success, 0);
  EXPECT_EQ(runs[0].error_count, 1);
  // The error text takes the place of the usual summary, and the run is closed with an end time,
  // so it does not look as if it were still going.
  EXPECT_EQ(runs[0].summary, "Die Scan-Verzögerungsgrenzen sind ungültig.");
  EXPECT_FALSE(runs[0].finished_at.empty());
}

TEST_F(ScheduleTasksTest, DiscoveryWalksForwardUntilTheFirstEmptyAnswer) {
  // The search starts on the day after this one, 2030-06-04.
  set_schema_value("published_schedule_end", "2030-06-03");
  // Day 1: the first direction is refused, the second answers. Day 2: one
  // retry. Day 3: nothing published anywhere.
  gateway_->fail_timetable({"DEDAG", "DEWYK", "2030-06-04", 404, 1});
  // Fails only once, so the retry gets an answer and the day still counts as published.
  gateway_->fail_timetable({"DEDAG", "DEWYK", "2030-06-05", 503, 1});
  gateway_->fail_timetable({"", "", "2030-06-06", 404, -1});
  ScanTaskOptions options = task_options();
  // Keeping the table order makes DEDAG-DEWYK the first direction asked, which the failures queued
  // for it rely on. A shuffled order could get its answer from another direction and never meet
  // them.
  options.shuffle = [](std::vector<Direction>&) {};  // table order
  options.wait = [this](double seconds) {
    waits_.push_back(seconds);
    return records("delay").size() == 1;  // stop during the first pause
  };

  const DiscoveryResult stopped = discover_schedule_boundary(options);
  EXPECT_TRUE(stopped.stopped);
  // Day 1 counts as checked once the second direction answers; a single 404 does not make a day
  // unpublished.
  EXPECT_EQ(stopped.checked_days, 1);
  EXPECT_EQ(stopped.next_date, "2030-06-05");
  // The progress is already stored when the search stops. The second call below depends on it to
  // go on at 2030-06-05 instead of probing day 1 again.
  EXPECT_EQ(schema_value("published_schedule_end"), "2030-06-04");
  EXPECT_EQ(schema_value("boundary_probe_next_date"), "2030-06-05");
  ASSERT_EQ(records("boundary_route_unavailable").size(), 1U);
  EXPECT_EQ(records("boundary_route_unavailable")[0]["status_code"], 404);
  // An answer found while probing is kept as timetable coverage, with its own source text that
  // tells it from an ordinary read.
  EXPECT_EQ(query("SELECT source FROM timetable_coverage WHERE travel_date = '2030-06-04'")
                .at(0)
                .text("source"),
            SOURCE_URL() + " (zufällige Fahrplangrenzen-Suche)");

  // Clears the log of the first call, so that the first probe and the number of retries below
  // belong to the second call alone.
  records_.clear();
  options.wait = [this](double seconds) {
    waits_.push_back(seconds);
    return false;
  };
  const DiscoveryResult found = discover_schedule_boundary(options);
  EXPECT_FALSE(found.stopped);
  EXPECT_EQ(records("boundary_probe").front()["date"], "2030-06-05");
  EXPECT_EQ(records("retry_wait").size(), 1U);
  // The count starts anew with each call: 2030-06-05, answered after one retry, and 2030-06-06,
  // refused in every direction. The end is therefore 2030-06-05.
  EXPECT_EQ(found.checked_days, 2);
  EXPECT_EQ(found.unpublished_date, "2030-06-06");
  EXPECT_EQ(found.effective_end, "2030-06-05");
  EXPECT_EQ(found.route, all_directions().back());  // all twelve refused: the last one tried
  EXPECT_EQ(schema_value("published_schedule_end"), "2030-06-05");
  EXPECT_EQ(schema_value("boundary_probe_next_date"), "2030-06-06");
  // Compares the text itself, so the order of the keys matters too. A finished search has no next
  // date in its JSON, and the route is written as a pair of codes.
  EXPECT_EQ(nlohmann::ordered_json(found).dump(),
            R"({"stopped":false,"checked_days":2,"unpublished_date":"2030-06-06",)"
            R"("effective_end":"2030-06-05","route":["DE72C","DEHGE"]})");
}

TEST_F(ScheduleTasksTest, DiscoveryWithoutAnyStoredDayHasNoStart) {
  // With neither a stored end nor a stored day there is nothing to count from, and the call must
  // fail before it asks the gateway.
  EXPECT_THROW(discover_schedule_boundary(task_options()), InvalidInput);
  EXPECT_TRUE(timetable_requests().empty());
}

TEST_F(ScheduleTasksTest, RefreshTimetableRefusesBookedDaysBeforeAnyRequest) {
  const std::filesystem::path reservations = paths::RESERVATION_DB_PATH();
  ASSERT_TRUE(save_booking_journey("B-1", "2030-06-04", "10:30", "Dagebüll", "Wyk", "Gebucht",
                                   false, true, "online-readonly", "ref", "Online", reservations));
  // The second booking lies in the timetable database, the first in the reservation database. Both
  // places have to be looked at, or one of the two days would be read.
  ASSERT_TRUE(save_booking_journey("B-2", "2030-06-05", "10:30", "Dagebüll", "Wyk", "Gebucht",
                                   false, true, "online-readonly", "ref", "Online", db()));
  GatewayWorkOptions options;
  options.make_client = quiet_clients();
  for (const char* day : {"2030-06-04", "2030-06-05"}) {
    SCOPED_TRACE(day);
    try {
      // Forcing the read does not get round the refusal.
      refresh_timetable(day, "DEDAG", "DEWYK", true, AccountConfig{}, db(), options);
      // Unlike FAIL, this does not leave the test, so the second day is still tried.
      ADD_FAILURE() << "accepted";
    } catch (const RoleViolation& e) {
      EXPECT_STREQ(e.what(),
                   "Der Fahrplan einer gebuchten Fahrt muss mit refresh_booked_timetable über "
                   "das persönliche Konto gelesen werden.");
    }
    EXPECT_FALSE(has_coverage(day, "DEDAG", "DEWYK", db()));
  }
  EXPECT_EQ(gateway_->request_count(), 0U);
}

TEST_F(ScheduleTasksTest, RefreshTimetableReadsOnlineOnlyWhenUncoveredOrForced) {
  GatewayWorkOptions options;
  options.make_client = quiet_clients();
  options.clock = &clock_;
  store("2030-06-04", "DEDAG", "DEWYK", {sailing("07:30")}, "alt");

  auto [cached, online] =
      refresh_timetable("2030-06-04", "DEDAG", "DEWYK", false, AccountConfig{}, db(), options);
  // The stored day is returned as it is, with its one sailing, and the gateway is not asked.
  EXPECT_FALSE(online);
  EXPECT_EQ(cached.size(), 1U);
  EXPECT_TRUE(timetable_requests().empty());

  auto [fetched, read] =
      refresh_timetable("2030-06-04", "DEDAG", "DEWYK", true, AccountConfig{}, db(), options);
  EXPECT_TRUE(read);
  // The forced read replaces the stored state: two sailings instead of one, and the source is no
  // longer "alt".
  EXPECT_EQ(fetched.size(), 2U);
  EXPECT_EQ(fetched[0].source, SOURCE_URL());
  // Only the direction asked for is read, with a single request.
  EXPECT_EQ(timetable_requests(), std::vector<std::string>{"2030-06-04 DEDAG-DEWYK"});
}

}  // namespace
}  // namespace faehre::testing
