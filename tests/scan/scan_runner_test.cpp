/*
 * Runs whole scans against the simulated gateway and compares what the run returned with the
 * stored job and items, the progress records, the requests the gateway received and the recorded
 * waits. Most tests take settings(), change a few fields and call run_scan(), which creates a job
 * or, with job_id set, continues one. Tests that loop over cases share the fixture, so they clear
 * its recordings or switch to a new root where an earlier case would show through. One test calls
 * the refresh rule directly.
 */
#include "scan/scan_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <regex>

#include "base/errors.h"
#include "core/harbors.h"
#include "scan/refresh_rule.h"
#include "tests/scan/scan_fixture.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;

// A Monday, and the day on which the fixture's clock stands at 09:00, so stored sailings of this
// day can be past or still to come.
constexpr const char* DAY = "2030-06-03";

// Reads from the current root's database, so call it before a test switches the root. Sorted by
// sequence number, index 0 is DEDAG-DEWYK and index 1 DEWYK-DEDAG on the first day.
std::vector<ScanItem> items_of(const std::string& job_id) {
  std::vector<ScanItem> items;
  with_connection(paths::DB_PATH(), [&](sqlite::Connection& db) {
    for (const auto& row :
         db.query("SELECT * FROM scan_job_items WHERE job_id = ?1 ORDER BY sequence_no", job_id)) {
      items.push_back({row.text("job_id"), row.integer("sequence_no"), row.text("travel_date"),
                       row.text("origin"), row.text("destination"), row.text("status"),
                       row.integer("result_count"), row.integer("attempts"), row.text("last_error"),
                       row.text("updated_at")});
    }
  });
  return items;
}

using ScanRunnerTest = ScanTest;

// The plain run without failures: one request per direction, each stored before the next, with a
// pause in every gap between two requests.
TEST_F(ScanRunnerTest, ArchiveDayRequestsEveryDirectionWithElevenPauses) {
  ScanSettings s = settings(DAY, DAY, "archive");
  s.detect_unpublished_boundary = false;
  s.wait = {};  // the real wait on the stop signal, kept short by the bounds
  s.delay_min_seconds = 0.001;
  s.delay_max_seconds = 0.002;
  const ScanResult result = run_scan(s);

  EXPECT_EQ(result.job.status, "completed");
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.completed, 12);
  EXPECT_EQ(result.total, 12);
  EXPECT_EQ(result.job.effective_end_date, DAY);
  EXPECT_FALSE(result.job.finished_at.empty());
  const auto items = items_of(result.job.id);
  std::vector<std::string> expected;
  for (const auto& item : items) {
    // Built from the items in sequence order, so the comparison below checks the order of the
    // requests as well as their number.
    expected.push_back(route_text(item));
    EXPECT_EQ(item.status, "done");
    EXPECT_EQ(item.attempts, 1);
  }
  EXPECT_EQ(timetable_requests(), expected);
  EXPECT_EQ(items.front().result_count, 2);  // Monday: 07:30 and 10:30

  const auto delays = records("delay");
  // Twelve requests leave eleven gaps.
  ASSERT_EQ(delays.size(), 11U);
  for (const auto& d : delays) {
    EXPECT_GE(d["seconds"].get<double>(), 0.001);
    EXPECT_LE(d["seconds"].get<double>(), 0.002);
  }
  // One pause between two requests, none after the last.
  std::vector<std::string> kinds;
  for (const auto& r : records_) kinds.push_back(r["kind"]);
  EXPECT_EQ(kinds.front(), "start");
  EXPECT_EQ(kinds.back(), "done");
  // The run ends with a stored answer, not with a pause that nothing follows.
  EXPECT_EQ(kinds[kinds.size() - 2], "saved");
  EXPECT_EQ(records("saved").front()["count"], 2);
  // The stored day must carry the scan's own source label, which differs from the one used for
  // unpublished days.
  EXPECT_EQ(query("SELECT source FROM timetable_coverage WHERE travel_date = ?1 AND origin = "
                  "'DEDAG' AND destination = 'DEWYK'",
                  DAY)
                .front()
                .text("source"),
            explorer_timetable_source());
}

// Giving up on one request costs one item and not the run. The second case adds a mail that cannot
// be sent, which must change neither the job's state nor its counters.
TEST_F(ScanRunnerTest, GivenUpRequestIsFailedMailedAndTheScanGoesOn) {
  const struct {
    const char* name;
    int max_retries;
    std::optional<std::string> mail_failure;
  } cases[] = {{"ten retries", 10, std::nullopt}, {"two retries, mail fails", 2, "SMTP weg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the gateway, the recordings and the database. The archive scan asks for the
    // day again although the first case has stored it.
    gateway_->clear_requests();
    records_.clear();
    mails_.sent.clear();
    mails_.failure = c.mail_failure;
    // The first try plus all retries get a 500, so the answers run out exactly when the runner
    // gives up: 11 for ten retries, 3 for two.
    gateway_->fail_timetable({"DEWYK", "DEDAG", DAY, 500, c.max_retries + 1});
    ScanSettings s = settings(DAY, DAY, "archive");
    s.retry_wait_seconds = 0;
    s.max_retries = c.max_retries;
    const ScanResult result = run_scan(s);

    EXPECT_EQ(result.job.status, "completed_with_errors");
    EXPECT_EQ(result.job.failed_requests, 1);
    EXPECT_EQ(result.job.successful_requests, 11);
    const auto items = items_of(result.job.id);
    const ScanItem& failed = items[1];
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.attempts, c.max_retries + 1);
    // The route and the number of retries are fixed text. Of the gateway's own error only the 500
    // is required.
    const std::regex message(std::string("2030-06-03 DEWYK-DEDAG: nach ") +
                             std::to_string(c.max_retries) +
                             " Wiederholungen fehlgeschlagen: .*500.*");
    EXPECT_TRUE(std::regex_match(failed.last_error, message)) << failed.last_error;
    ASSERT_EQ(result.errors.size(), 1U);
    EXPECT_EQ(result.errors.front(), failed.last_error);
    // Eleven directions need one request each and the failing one max_retries + 1: 22 in the first
    // case, 14 in the second.
    EXPECT_EQ(timetable_requests().size(), static_cast<std::size_t>(11 + c.max_retries + 1));

    const auto waits = records("retry_wait");
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(c.max_retries));
    // Retries are numbered from 1, so the last wait carries the maximum. No wait follows the final
    // failure.
    EXPECT_EQ(waits.back()["retry"], c.max_retries);
    ASSERT_EQ(records("error").size(), 1U);
    EXPECT_EQ(records("error").front()["message"], failed.last_error);

    // The recording sender keeps the message before it throws, so one mail is counted here in the
    // failing case too.
    ASSERT_EQ(mails_.sent.size(), 1U);
    EXPECT_EQ(mails_.sent[0].recipient, "warnung@example.org");
    EXPECT_EQ(mails_.sent[0].subject, "Tidora-Explorer: Fahrplanabruf endgültig fehlgeschlagen");
    EXPECT_EQ(mails_.sent[0].body,
              "Der Fahrplanserver hat auch nach zehn Wiederholungen nicht geantwortet.\n\n" +
                  failed.last_error);
    // A mail error turns into a progress record of its own and isn't added to the result's errors,
    // which were checked to hold one entry.
    const auto warnings = records("warning_error");
    if (c.mail_failure) {
      ASSERT_EQ(warnings.size(), 1U);
      EXPECT_EQ(warnings[0]["message"], *c.mail_failure);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// A day counts as unpublished only if all twelve directions answer 404. One request that failed
// for another reason leaves the question open, and the scan goes on to the last day.
TEST_F(ScanRunnerTest, BoundaryNeedsEveryDirectionEmptyAndNothingFailed) {
  const struct {
    const char* name;
    bool detect;
    bool one_fails;
    bool cut;
  } cases[] = {{"every direction 404", true, false, true},
               {"detection off", false, false, false},
               {"eleven 404 and one given up", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    // A new root for each case keeps the boundary marker and stored days of one case from reaching
    // the next.
    paths::set_root(other.path());
    gateway_->clear_requests();
    records_.clear();
    waits_.clear();
    sim::GatewaySimulator& sim = gateway_.sim();
    if (c.one_fails) sim.fail_timetable({"DEDAG", "DEWYK", "2030-06-04", 500, 1});
    // Empty harbors match any direction. With the 500 above, the day still gets twelve failing
    // answers: 1 + 11.
    sim.fail_timetable({"", "", "2030-06-04", 404, c.one_fails ? 11 : 12});
    ScanSettings s = settings("2030-06-03", "2030-06-05", "update");
    s.detect_unpublished_boundary = c.detect;
    // Without retries the single 500 is final at once and doesn't use up a second answer for the
    // same route.
    s.max_retries = 0;
    const ScanResult result = run_scan(s);

    EXPECT_EQ(result.boundary_found, c.cut);
    const auto requests = timetable_requests();
    const auto last_day = std::count_if(requests.begin(), requests.end(),
                                        [](const auto& r) { return r.starts_with("2030-06-05"); });
    if (c.cut) {
      EXPECT_EQ(result.job.status, "completed");
      // The first day and the unpublished one stay, 2 x 12, and the twelve items of 06-05 are
      // removed before any is requested.
      EXPECT_EQ(result.job.total_requests, 24);
      EXPECT_EQ(result.job.effective_end_date, "2030-06-03");
      EXPECT_EQ(schema_value("published_schedule_end"), "2030-06-03");
      EXPECT_EQ(last_day, 0);
      const auto boundary = records("boundary");
      ASSERT_EQ(boundary.size(), 1U);
      EXPECT_EQ(boundary[0]["unpublished_date"], "2030-06-04");
      EXPECT_EQ(boundary[0]["effective_end"], "2030-06-03");
      EXPECT_EQ(records("boundary_route_unavailable").size(), 12U);
      EXPECT_EQ(records("boundary_route_unavailable")[0]["status_code"], 404);
      EXPECT_EQ(waits_.size(), 23U);  // no pause after the cut
      // The unpublished day is stored too, as twelve empty results under a separate source, so it
      // can be told from a day the explorer scan found empty.
      EXPECT_EQ(query("SELECT COUNT(*) AS n FROM timetable_coverage WHERE travel_date = "
                      "'2030-06-04' AND result_count = 0 AND source = ?1",
                      unpublished_timetable_source())
                    .front()
                    .integer("n"),
                12);
    } else {
      EXPECT_EQ(result.job.total_requests, 36);
      EXPECT_EQ(result.job.effective_end_date, "2030-06-05");
      // With detection off the 404s alone don't make the job faulty: they count as answered
      // requests without sailings.
      EXPECT_EQ(result.job.status, c.one_fails ? "completed_with_errors" : "completed");
      EXPECT_EQ(last_day, 12);
      EXPECT_EQ(schema_value("published_schedule_end"), "");
    }
  }
}

// The item whose retry was interrupted must stay pending, so that the next run begins with it and
// not with the one after.
TEST_F(ScanRunnerTest, StopDuringRetryWaitEndsAtOnceAndResumeRetriesTheSameItem) {
  const ScanJob job = create_scan_job("archive", DAY, DAY);
  update_scan_item(job.id, 0, "pending", 0, 4);  // attempts of an earlier run
  gateway_->fail_timetable({"DEDAG", "DEWYK", DAY, 503, 1});

  // Can be fulfilled only once. The gateway fails a single request and the stop ends that wait, so
  // just one retry_wait record arrives.
  std::promise<void> waiting;
  ScanSettings s = settings("", "", "archive");
  s.job_id = job.id;
  s.wait = {};        // the stop signal's own wait, an hour long,
  s.clock = nullptr;  // on the system's clock
  s.progress = [&](const nlohmann::ordered_json& r) {
    {
      // Released before the promise is set, so the test thread doesn't wake up to a locked mutex
      // when it reads the records.
      std::lock_guard lock(mu_);
      records_.push_back(r);
    }
    if (r["kind"] == "retry_wait") waiting.set_value();
  };
  // run_scan() blocks in the wait, so it needs a thread of its own. The lambda uses s by
  // reference, and s lives until the result is fetched.
  auto run = std::async(std::launch::async, [&] { return run_scan(s); });
  // The stop must not come before the failed request, or the run would end without ever entering
  // the retry wait.
  ASSERT_EQ(waiting.get_future().wait_for(30s), std::future_status::ready);
  stop_.set();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the hour-long wait did not end";
  const ScanResult stopped = run.get();

  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.job.status, "paused");
  const auto wait = records("retry_wait").front();
  EXPECT_EQ(wait["seconds"], 3600.0);
  // The 4 attempts stored beforehand count on: the failed request ran as retry 4 and the wait
  // announces number 5.
  EXPECT_EQ(wait["retry"], 5);
  EXPECT_EQ(stopped.job.last_error, wait["error"].get<std::string>());
  EXPECT_NE(stopped.job.last_error.find("503"), std::string::npos);
  EXPECT_EQ(records("request").front()["retry"], 4);
  EXPECT_EQ(items_of(job.id)[0].status, "pending");
  EXPECT_EQ(timetable_requests().size(), 1U);

  // stop_ stays set after the first run and would end the second one at once, so that run gets its
  // own signal and a wait that asks it.
  StopSignal fresh;
  records_.clear();
  ScanSettings again = settings("", "", "archive");
  again.job_id = job.id;
  again.stop_event = &fresh;
  again.wait = [&fresh](double) { return fresh.is_set(); };
  const ScanResult resumed = run_scan(again);
  EXPECT_EQ(resumed.job.status, "completed");
  const auto first = records("request").front();
  EXPECT_EQ(first["origin"], "DEDAG");
  EXPECT_EQ(first["destination"], "DEWYK");
  // Again 4, so the try cut off by the stop was not added to the item. Success then stores 4 + 1 =
  // 5 attempts.
  EXPECT_EQ(first["retry"], 4);
  EXPECT_EQ(items_of(job.id)[0].attempts, 5);
  // One request before the stop and twelve after it.
  EXPECT_EQ(timetable_requests().size(), 13U);
}

// With no wait function given, the runner waits on the stop signal using the clock from the
// settings. The manual clock moves on by itself, so the hour passes without real time.
TEST_F(ScanRunnerTest, OwnWaitsPassOnTheGivenClock) {
  const ScanJob job = create_scan_job("archive", DAY, DAY);
  gateway_->fail_timetable({"DEDAG", "DEWYK", DAY, 503, 1});
  ScanSettings s = settings("", "", "archive");
  s.job_id = job.id;
  s.wait = {};  // the stop signal's own wait, here on the manual clock
  const ScanResult result = run_scan(s);

  EXPECT_EQ(result.job.status, "completed");
  const auto waits = clock_.waits();
  EXPECT_EQ(std::count(waits.begin(), waits.end(), std::chrono::nanoseconds(1h)), 1);
  EXPECT_GT(waits.size(), 1U);  // the pauses between requests as well
  // At least an hour, because the pauses between requests move the same clock.
  EXPECT_GE(clock_.now() - now_, 1h);
}

TEST_F(ScanRunnerTest, FullScanSkipsFreshAndPastRouteDaysWithoutPause) {
  // Fetched two hours ago, next departure ten hours after the fetch.
  store(DAY, "DEDAG", "DEIAM", {sailing("17:00")}, "alt", now_ - 2h);
  // Every departure already past.
  store(DAY, "DEWYK", "DEIAM", {sailing("06:15")}, "alt", now_ - 2h);
  // Stored without sailings: always requested again.
  store(DAY, "DEDAG", "DEWYK", {}, "alt", now_ - 1min);
  // At 09:00 the first route is two hours into its interval of 3 h, 30 percent of the 10 h from
  // 07:00 to 17:00, and so not yet due. The second has only a departure at 06:15, which is past.
  // The third has nothing stored that could justify a skip.
  const ScanResult result = run_scan(settings(DAY, DAY, "full"));

  EXPECT_EQ(result.job.status, "completed");
  const auto requests = timetable_requests();
  EXPECT_EQ(requests.size(), 10U);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "2030-06-03 DEDAG-DEIAM"), 0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "2030-06-03 DEWYK-DEIAM"), 0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "2030-06-03 DEDAG-DEWYK"), 1);
  EXPECT_EQ(waits_.size(), 9U);  // pauses follow requests only

  const auto skips = records("cache_skip");
  // Skips are reported in item order, the route with the future departure first.
  ASSERT_EQ(skips.size(), 2U);
  EXPECT_EQ(skips[0]["destination"], "DEIAM");
  EXPECT_EQ(skips[0]["due"], false);
  EXPECT_EQ(skips[0]["reason"], "vorhandene Daten liegen noch innerhalb der 30-Prozent-Frist");
  EXPECT_EQ(skips[0]["refresh_interval_seconds"], 3 * 3600);
  EXPECT_EQ(skips[0]["result_count"], 1);
  EXPECT_EQ(skips[1]["reason"], "alle gespeicherten Abfahrten sind bereits vorbei");
  const auto items = items_of(result.job.id);
  // A skipped item counts as done, with the stored number of sailings and no attempt, so the job
  // can still complete.
  EXPECT_EQ(items[2].status, "done");
  EXPECT_EQ(items[2].result_count, 1);
  EXPECT_EQ(items[2].attempts, 0);
}

// The rule takes 30 percent of the time from the fetch to the next departure and adds it to the
// fetch time. Here that is 10 h from 08:00 to 18:00, so 3 h or 10800 s, due at 11:00.
TEST_F(ScanRunnerTest, RefreshRuleFollowsThirtyPercentOfTheRemainingTime) {
  const TimePoint fetch = local(2030, 6, 3, 8, 0);
  // The sailing at 07:00 left before the fetch and "spät" is no time, so 18:00 decides alone. All
  // three still count as stored results.
  store(DAY, "DEDAG", "DEWYK", {sailing("18:00"), sailing("07:00"), sailing("spät")}, "t", fetch);
  store(DAY, "DEWYK", "DEDAG", {}, "t", fetch);
  store(DAY, "DEDAG", "DEIAM", {sailing("18:00")}, "t", fetch);
  with_connection(db(), [](sqlite::Connection& c) {
    // Makes the fetch time unreadable for the one stored route to DEIAM. With no start for the
    // interval, the rule asks for a new fetch.
    c.execute("UPDATE timetable_coverage SET fetched_at = 'gestern' WHERE destination = 'DEIAM'");
  });
  // The limit is inclusive: not due at 10:59, due at 11:00. Once every readable departure is past,
  // a route is not due again.
  const struct {
    const char* name;
    const char* origin;
    const char* destination;
    TimePoint now;
    bool due;
    const char* reason;
    std::int64_t interval;
    std::int64_t count;
  } cases[] = {
      {"nothing stored", "DEIAM", "DEDAG", fetch, true, "noch keine Fahrplandaten gespeichert", 0,
       0},
      {"stored empty", "DEWYK", "DEDAG", fetch, true, "noch keine Fahrplandaten gespeichert", 0, 0},
      {"unreadable fetch time", "DEDAG", "DEIAM", fetch, true,
       "Abrufzeitpunkt der vorhandenen Daten ist unbekannt", 0, 1},
      {"at 10:59", "DEDAG", "DEWYK", local(2030, 6, 3, 10, 59), false,
       "vorhandene Daten liegen noch innerhalb der 30-Prozent-Frist", 10800, 3},
      {"at 11:00", "DEDAG", "DEWYK", local(2030, 6, 3, 11, 0), true,
       "30 Prozent der Restzeit bis zur nächsten Abfahrt sind erreicht", 10800, 3},
      {"all departed", "DEDAG", "DEWYK", local(2030, 6, 3, 18, 1), false,
       "alle gespeicherten Abfahrten sind bereits vorbei", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RefreshDecision d = full_scan_refresh_decision(DAY, c.origin, c.destination, c.now);
    EXPECT_EQ(d.due, c.due);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.refresh_interval_seconds, c.interval);
    EXPECT_EQ(d.result_count, c.count);
    // An interval exists only together with a next departure and a due time. The other decisions
    // leave both empty.
    if (c.interval > 0) {
      EXPECT_EQ(d.next_due_at, "2030-06-03T11:00:00+02:00");
      EXPECT_EQ(d.next_departure, "2030-06-03T18:00:00+02:00");
    } else {
      EXPECT_EQ(d.next_due_at, "");
      EXPECT_FALSE(d.next_departure.has_value());
    }
  }
}

// Missing or invalid dates and an unknown kind are refused before a job is stored. Later errors
// find a job already there and must leave it paused, so that it can be resumed.
TEST_F(ScanRunnerTest, RefusedOrBrokenRunsLeaveNoHalfWork) {
  const auto job_rows = [this] {
    // query() opens the file read-only and so cannot create it. A missing file here means that no
    // job was written.
    if (!std::filesystem::exists(paths::DB_PATH())) return std::vector<sqlite::Row>{};
    return query("SELECT status, last_error, processed_requests FROM scan_jobs");
  };
  const struct {
    const char* name;
    std::function<void(ScanSettings&)> change;
    std::string message;
    bool job_left_paused;
  } cases[] = {
      {"no dates", [](ScanSettings& s) { s.end_date.clear(); },
       "Für einen neuen Scan werden Start- und Enddatum benötigt.", false},
      {"reversed dates", [](ScanSettings& s) { s.start_date = "2030-06-04"; },
       "Das Scan-Ende liegt vor dem Scan-Beginn.", false},
      {"unknown kind", [](ScanSettings& s) { s.scan_kind = "daily"; }, "Unbekannte Scan-Art.",
       false},
      {"negative pause", [](ScanSettings& s) { s.delay_min_seconds = -1; },
       "Die Scan-Verzögerungsgrenzen sind ungültig.", true},
      {"maximum below minimum",
       [](ScanSettings& s) {
         s.delay_min_seconds = 5;
         s.delay_max_seconds = 4;
       },
       "Die Scan-Verzögerungsgrenzen sind ungültig.", true},
      {"failing progress",
       [](ScanSettings& s) {
         // Throws at the first record, before the gateway gets a request, so the check for no
         // requests holds for this case too.
         s.progress = [](const nlohmann::ordered_json&) { throw Error("Anzeige kaputt"); };
       },
       "Anzeige kaputt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    paths::set_root(other.path());
    ScanSettings s = settings(DAY, DAY, "archive");
    c.change(s);
    try {
      run_scan(s);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(timetable_requests().empty());
    const auto jobs = job_rows();
    if (c.job_left_paused) {
      ASSERT_EQ(jobs.size(), 1U);
      EXPECT_EQ(jobs[0].text("status"), "paused");
      // The caller gets the original message, while the job keeps it behind a prefix that marks
      // the scan as interrupted.
      EXPECT_EQ(jobs[0].text("last_error"), "Scan unterbrochen: " + c.message);
      EXPECT_EQ(jobs[0].integer("processed_requests"), 0);
    } else {
      EXPECT_TRUE(jobs.empty());
    }
  }
}

}  // namespace
}  // namespace faehre::testing
