/*
 * Checks the store of scan jobs by calling its functions on a sandbox database and reading the
 * rows back. Creating a job writes one item per day and direction. Item updates then feed the
 * job's counters, while status changes, truncation and the stale check act on the job row. Tests
 * that need a state the functions would not produce, such as an old timestamp, write it by SQL
 * after the last status call, because each such call stamps the row anew. Refused and failing
 * calls are judged by comparing a full dump of three tables before and after.
 */
#include "scan/scan_jobs.h"

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <regex>

#include "base/errors.h"
#include "core/database.h"
#include "core/harbors.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using namespace std::chrono_literals;

// Compared as exact text with the last_error of each job that the stale check pauses, so a change
// of wording in the store must be repeated here.
constexpr const char* STALE_MESSAGE =
    "Vorheriger Programmlauf wurde unerwartet beendet; der Scan kann fortgesetzt werden.";

// Keeps the moment and drops whether the text had an offset. A text without one is read as local
// time, so pass Z or an offset to stay independent of the zone a test sets.
TimePoint utc(const char* text) { return parse_iso_timestamp(text).value().moment; }

// The helpers read and write by SQL instead of through the store's own functions, so an error in
// those functions cannot hide itself. They use paths::DB_PATH(), so they don't see a job created
// in another file.
class ScanJobsTest : public testing::Sandbox {
 protected:
  // Every row of the store and of the markers, to show that a refused call
  // left the file as it was.
  std::vector<std::string> snapshot() {
    // Each line starts with its table name, which keeps rows of different tables apart when two
    // dumps are compared as plain vectors.
    std::vector<std::string> rows;
    with_connection(paths::DB_PATH(), [&](sqlite::Connection& db) {
      for (const char* table : {"scan_jobs", "scan_job_items", "schema_meta"}) {
        // Without a fixed order SQLite may return the same rows in another sequence, and an
        // untouched store could then look changed.
        for (const auto& row : db.query(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
          std::string line = table;
          for (const auto& value : row.values()) line += "|" + sqlite::value_text(value);
          rows.push_back(line);
        }
      }
    });
    return rows;
  }

  void set_job_column(const std::string& id, const std::string& column, const std::string& value) {
    with_connection(paths::DB_PATH(), [&](sqlite::Connection& db) {
      // A column name cannot be a bound parameter, so it goes into the text as a quoted
      // identifier, while the id and the value are bound as ?1 and ?2. The value is written as it
      // is, even when it is no valid timestamp.
      db.execute("UPDATE scan_jobs SET " + sqlite::quote_identifier(column) + " = ?2 WHERE id = ?1",
                 id, value);
    });
  }

  std::vector<ScanItem> all_items(const std::string& id) {
    // Returns items of every status in sequence order, unlike pending_scan_items(), so the index
    // in the result equals sequence_no as long as the job's numbers run from 0 without gaps.
    std::vector<ScanItem> items;
    with_connection(paths::DB_PATH(), [&](sqlite::Connection& db) {
      for (const auto& row :
           db.query("SELECT * FROM scan_job_items WHERE job_id = ?1 ORDER BY sequence_no", id)) {
        // The values fill ScanItem by position, so their order must follow the order of its
        // fields.
        items.push_back({row.text("job_id"), row.integer("sequence_no"), row.text("travel_date"),
                         row.text("origin"), row.text("destination"), row.text("status"),
                         row.integer("result_count"), row.integer("attempts"),
                         row.text("last_error"), row.text("updated_at")});
      }
    });
    return items;
  }
};

// The cases cover a single day, a change of year and a leap day. The end date is inclusive:
// 2024-02-28 to 2024-03-01 gives 3 days and 36 items.
TEST_F(ScanJobsTest, CreatedJobHasTwelveItemsPerDayInDirectionOrder) {
  const struct {
    const char* start;
    const char* end;
    std::size_t days;
  } cases[] = {
      {"2025-05-01", "2025-05-03", 3},
      {"2025-05-01", "2025-05-01", 1},
      {"2024-12-31", "2025-01-01", 2},
      {"2024-02-28", "2024-03-01", 3},  // leap day
  };
  const auto& directions = all_directions();
  // Stops the test at once if the number of directions changes, since the totals and the index
  // arithmetic below are built on 12.
  ASSERT_EQ(directions.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const ScanJob job = create_scan_job("full", c.start, c.end);
    // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        job.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(job.scan_kind, "full");
    EXPECT_EQ(job.start_date, c.start);
    EXPECT_EQ(job.requested_end_date, c.end);
    EXPECT_EQ(job.status, "pending");
    EXPECT_EQ(job.total_requests, static_cast<std::int64_t>(12 * c.days));
    EXPECT_EQ(job.processed_requests + job.successful_requests + job.failed_requests, 0);
    EXPECT_TRUE(parse_iso_timestamp(job.started_at).value().has_offset);
    EXPECT_EQ(job.updated_at, job.started_at);
    // The joined text is empty only if all three fields are.
    EXPECT_EQ(job.effective_end_date + job.finished_at + job.last_error, "");

    const auto items = pending_scan_items(job.id);
    ASSERT_EQ(items.size(), 12 * c.days);
    EXPECT_EQ(all_items(job.id).size(), items.size());
    Day day = parse_iso_day(c.start).value();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Moves to the next day at items 12, 24 and so on. The step goes through sys_days, so
      // 2024-02-28 is followed by 02-29 and then 03-01.
      if (i > 0 && i % 12 == 0) day = Day{std::chrono::sys_days{day} + std::chrono::days{1}};
      EXPECT_EQ(items[i].sequence_no, static_cast<std::int64_t>(i));
      EXPECT_EQ(items[i].travel_date, iso_day(day));
      EXPECT_EQ(Direction(items[i].origin, items[i].destination), directions[i % 12]);
      EXPECT_EQ(items[i].status, "pending");
      EXPECT_EQ(items[i].updated_at, job.started_at);
    }
    // Ties the last item to the requested end, so a job that stops a day early or runs a day over
    // fails even if its days are consecutive.
    EXPECT_EQ(items.back().travel_date, c.end);
  }
  // The first item of the second day of a three-day job.
  const auto items = pending_scan_items(create_scan_job("update", "2025-05-01", "2025-05-03").id);
  EXPECT_EQ(items[12].travel_date, "2025-05-02");
  EXPECT_EQ(items[12].sequence_no, 12);
}

// Each refusal must come with its exact message and leave all three tables as they were. Dates are
// checked strictly, so 2025-5-1 is refused as well as 2025-02-30.
TEST_F(ScanJobsTest, RefusedCallsChangeNothing) {
  const ScanJob job = create_scan_job("full", "2025-05-01", "2025-05-02");
  // One finished item gives the job counters other than zero, so a refused call that recounts or
  // resets them shows up in the dump.
  update_scan_item(job.id, 3, "done", 7, 1);
  const auto before = snapshot();

  // The two-day job has items 0 to 23, which makes 24 the first number past its end. "fehlt" is an
  // id that no job has.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"reversed dates", [] { create_scan_job("full", "2025-05-03", "2025-05-02"); },
       "Das Scan-Ende liegt vor dem Scan-Beginn."},
      {"unknown kind", [] { create_scan_job("daily", "2025-05-01", "2025-05-01"); },
       "Unbekannte Scan-Art."},
      {"empty kind", [] { create_scan_job("", "2025-05-01", "2025-05-01"); },
       "Unbekannte Scan-Art."},
      {"kind in other case", [] { create_scan_job("Full", "2025-05-01", "2025-05-01"); },
       "Unbekannte Scan-Art."},
      {"start not ISO", [] { create_scan_job("full", "01.05.2025", "2025-05-02"); },
       "Ungültiges Datum: 01.05.2025"},
      {"impossible end", [] { create_scan_job("full", "2025-02-01", "2025-02-30"); },
       "Ungültiges Datum: 2025-02-30"},
      {"short day", [] { create_scan_job("full", "2025-5-1", "2025-05-02"); },
       "Ungültiges Datum: 2025-5-1"},
      {"unknown item status", [&] { update_scan_item(job.id, 4, "skipped", 1, 1); },
       "Unbekannter Scan-Elementstatus."},
      {"item status in other case", [&] { update_scan_item(job.id, 4, "DONE", 1, 1); },
       "Unbekannter Scan-Elementstatus."},
      {"item of unknown job", [] { update_scan_item("fehlt", 0, "done", 1, 1); },
       "Scanauftrag nicht gefunden: fehlt"},
      {"unknown item", [&] { update_scan_item(job.id, 24, "failed", 0, 11, "x"); },
       "Scan-Element nicht gefunden: " + job.id + "/24"},
      {"unknown job status", [&] { set_scan_job_status(job.id, "aborted"); },
       "Unbekannter Scanstatus."},
      {"status of unknown job", [] { set_scan_job_status("fehlt", "running"); },
       "Scanauftrag nicht gefunden: fehlt"},
      {"effective end not ISO", [&] { set_scan_job_status(job.id, "completed", "2025-13-01"); },
       "Ungültiges Datum: 2025-13-01"},
      {"unpublished day not ISO", [&] { truncate_scan_job_at_unpublished_day(job.id, "morgen"); },
       "Ungültiges Datum: morgen"},
      {"truncating unknown job",
       [] { truncate_scan_job_at_unpublished_day("fehlt", "2025-05-02"); },
       "Scanauftrag nicht gefunden: fehlt"},
      {"zero stale limit", [] { pause_stale_running_scan_jobs(0s); },
       "Die Frist für verwaiste Scanaufträge muss positiv sein."},
      {"negative stale limit", [] { pause_stale_running_scan_jobs(-1s); },
       "Die Frist für verwaiste Scanaufträge muss positiv sein."},
      {"unknown job", [] { get_scan_job("fehlt"); }, "Scanauftrag nicht gefunden: fehlt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only InvalidInput is caught. An exception of another type leaves the test and fails it, so
    // the type is checked along with the text.
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const InvalidInput& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Compared inside the loop with the one dump taken at the start, so the first case that writes
    // something is named by its trace.
    EXPECT_EQ(snapshot(), before);
  }
}

// RAISE(ABORT) undoes just the statement that fired the trigger. Rows written earlier in the same
// step vanish only if the store runs the whole step in one transaction, and that is what the
// comparisons prove.
TEST_F(ScanJobsTest, DatabaseFailureRollsBackTheWholeStep) {
  const ScanJob job = create_scan_job("full", "2025-05-01", "2025-05-01");
  with_connection(paths::DB_PATH(), [](sqlite::Connection& db) {
    // The first trigger lets items 0 to 19 in and refuses number 20, which the one-day job above
    // never reaches. The second refuses the job row when the text "kaputt" arrives as its last
    // error.
    db.exec_script(
        "CREATE TRIGGER refuse_item BEFORE INSERT ON scan_job_items WHEN NEW.sequence_no = 20"
        " BEGIN SELECT RAISE(ABORT, 'Platte voll'); END;"
        "CREATE TRIGGER refuse_counters BEFORE UPDATE OF last_error ON scan_jobs"
        " WHEN NEW.last_error = 'kaputt' BEGIN SELECT RAISE(ABORT, 'Platte voll'); END;");
  });
  const auto before = snapshot();
  // Three days mean 36 items, so the insert breaks off in the second day. Neither the new job row
  // nor its first 20 items may remain.
  EXPECT_THROW(create_scan_job("full", "2025-05-01", "2025-05-03"), sqlite::SqliteError);
  EXPECT_EQ(snapshot(), before);
  // The item's error is also written to the job row, where the trigger refuses it. The item must
  // then still be pending with its old values.
  EXPECT_THROW(update_scan_item(job.id, 0, "failed", 0, 11, "kaputt"), sqlite::SqliteError);
  EXPECT_EQ(snapshot(), before);
}

// Processed means done plus failed. The counters have to follow an item in both directions, also
// when it returns to pending.
TEST_F(ScanJobsTest, ItemUpdatesRecountTheJob) {
  const ScanJob job = create_scan_job("archive", "2025-05-01", "2025-05-01");

  ScanJob after = update_scan_item(job.id, 5, "done", 14, 1);
  EXPECT_EQ(after.processed_requests, 1);
  EXPECT_EQ(after.successful_requests, 1);
  EXPECT_EQ(after.failed_requests, 0);
  EXPECT_EQ(after.total_requests, 12);
  EXPECT_EQ(after.last_error, "");
  EXPECT_EQ(after.status, "pending");  // items never move the job's state

  after = update_scan_item(job.id, 6, "failed", 0, 11, "Zeitüberschreitung");
  EXPECT_EQ(after.processed_requests, 2);
  EXPECT_EQ(after.successful_requests, 1);
  EXPECT_EQ(after.failed_requests, 1);
  EXPECT_EQ(after.last_error, "Zeitüberschreitung");

  // A later item without error clears the job's last error; the item's own
  // record stays.
  after = update_scan_item(job.id, 7, "done", 0, 2);
  EXPECT_EQ(after.processed_requests, 3);
  EXPECT_EQ(after.last_error, "");
  const auto items = all_items(job.id);
  EXPECT_EQ(items[5].result_count, 14);
  EXPECT_EQ(items[5].attempts, 1);
  EXPECT_EQ(items[6].status, "failed");
  EXPECT_EQ(items[6].attempts, 11);
  EXPECT_EQ(items[6].last_error, "Zeitüberschreitung");
  // Item and job get the same timestamp from one update.
  EXPECT_EQ(items[7].updated_at, after.updated_at);

  // Back to pending counts as not processed.
  after = update_scan_item(job.id, 6, "pending");
  // Items 5 and 7 are still done, so processed falls from 3 to 2 and failed from 1 to 0.
  EXPECT_EQ(after.processed_requests, 2);
  EXPECT_EQ(after.failed_requests, 0);

  const auto pending = pending_scan_items(job.id);
  std::vector<std::int64_t> numbers;
  for (const auto& item : pending) numbers.push_back(item.sequence_no);
  // Item 6 is back in its old place by sequence number, not at the end, so a resumed scan keeps
  // the order of days and directions.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 6, 8, 9, 10, 11}));
}

// Both final states set finished_at and a return to running clears it. The optional end date and
// error replace the stored values only when they are not empty.
TEST_F(ScanJobsTest, JobStatusSetsAndClearsFinishedAt) {
  const ScanJob job = create_scan_job("full", "2025-05-01", "2025-05-02");

  ScanJob after = set_scan_job_status(job.id, "running");
  EXPECT_EQ(after.status, "running");
  EXPECT_EQ(after.finished_at, "");

  after = set_scan_job_status(job.id, "paused", "", "Fahrplanserver antwortet nicht");
  EXPECT_EQ(after.last_error, "Fahrplanserver antwortet nicht");

  after = set_scan_job_status(job.id, "completed", "2025-05-02");
  EXPECT_FALSE(after.finished_at.empty());
  // One timestamp serves both columns, so a finished job was last updated at the moment it ended.
  EXPECT_EQ(after.finished_at, after.updated_at);
  EXPECT_EQ(after.effective_end_date, "2025-05-02");
  EXPECT_EQ(after.last_error, "Fahrplanserver antwortet nicht");  // an empty error keeps it

  after = set_scan_job_status(job.id, "running");
  EXPECT_EQ(after.finished_at, "");
  EXPECT_EQ(after.effective_end_date, "2025-05-02");  // an empty end keeps it

  after = set_scan_job_status(job.id, "completed_with_errors", "2025-05-01", "ein Abruf fehlte");
  EXPECT_FALSE(after.finished_at.empty());
  EXPECT_EQ(after.effective_end_date, "2025-05-01");
  EXPECT_EQ(after.last_error, "ein Abruf fehlte");
  EXPECT_EQ(get_scan_job(job.id).status, "completed_with_errors");
}

// The unpublished day keeps its items, as they record that it was asked for, while later days are
// deleted. The job then ends on the day before.
TEST_F(ScanJobsTest, TruncationKeepsTheUnpublishedDayAndMarksTheBoundary) {
  const ScanJob job = create_scan_job("full", "2025-05-01", "2025-05-07");
  ASSERT_EQ(job.total_requests, 84);
  update_scan_item(job.id, 0, "done", 3, 1);
  update_scan_item(job.id, 1, "failed", 0, 11, "weg");
  update_scan_item(job.id, 50, "done", 2, 1);  // 2025-05-05, cut off

  // Of seven days, 05-01 to 05-04 stay: 4 x 12 = 48 items. Item 50 goes together with its "done",
  // so processed falls from 3 to 2.
  const ScanJob after = truncate_scan_job_at_unpublished_day(job.id, "2025-05-04");
  EXPECT_EQ(after.total_requests, 48);
  EXPECT_EQ(after.processed_requests, 2);
  EXPECT_EQ(after.successful_requests, 1);
  EXPECT_EQ(after.failed_requests, 1);
  EXPECT_EQ(after.effective_end_date, "2025-05-03");
  EXPECT_EQ(after.requested_end_date, "2025-05-07");
  EXPECT_EQ(after.status, "pending");
  const auto items = all_items(job.id);
  ASSERT_EQ(items.size(), 48u);
  EXPECT_EQ(items.back().travel_date, "2025-05-04");
  EXPECT_EQ(items.back().sequence_no, 47);
  EXPECT_EQ(schema_value("published_schedule_end"), "2025-05-03");
  EXPECT_EQ(schema_value("last_boundary_check"), after.updated_at);

  // A boundary on the first day leaves that day's items and ends the job before it.
  const ScanJob single = create_scan_job("boundary", "2025-10-26", "2025-10-26");
  // The effective end may lie before the job's start date. The date also takes the marker back
  // from 2025-05-03 to 2025-10-25's value, since each truncation overwrites it.
  const ScanJob cut = truncate_scan_job_at_unpublished_day(single.id, "2025-10-26");
  EXPECT_EQ(cut.total_requests, 12);
  EXPECT_EQ(cut.effective_end_date, "2025-10-25");
  EXPECT_EQ(schema_value("published_schedule_end"), "2025-10-25");
  EXPECT_EQ(all_items(job.id).size(), 48u);  // other jobs untouched
}

// The latest job is the one with the newest updated_at, not the one created last. Finished jobs
// don't count, with or without errors, even though theirs is the newest here.
TEST_F(ScanJobsTest, LatestIncompleteJobByKind) {
  EXPECT_FALSE(latest_incomplete_scan_job().has_value());

  const ScanJob paused_full = create_scan_job("full", "2025-05-01", "2025-05-01");
  const ScanJob done_archive = create_scan_job("archive", "2025-05-01", "2025-05-01");
  const ScanJob old_archive = create_scan_job("archive", "2025-04-01", "2025-04-01");
  const ScanJob finished_full = create_scan_job("full", "2025-05-02", "2025-05-02");
  set_scan_job_status(paused_full.id, "paused");
  set_scan_job_status(done_archive.id, "completed");
  set_scan_job_status(finished_full.id, "completed_with_errors");
  // Set after the status calls, which would overwrite these values with the current time. The jobs
  // are created within moments of each other, so fixed times make the order certain.
  set_job_column(paused_full.id, "updated_at", "2025-05-03T10:00:00+02:00");
  set_job_column(old_archive.id, "updated_at", "2025-05-01T10:00:00+02:00");
  set_job_column(done_archive.id, "updated_at", "2025-05-09T10:00:00+02:00");
  set_job_column(finished_full.id, "updated_at", "2025-05-09T10:00:00+02:00");

  // An empty kind means any kind. The expected ids point into the ScanJob constants above, which
  // outlive the table.
  const struct {
    const char* kind;
    const char* expected;  // id, or nullptr for none
  } cases[] = {
      {"", paused_full.id.c_str()},
      {"full", paused_full.id.c_str()},
      {"archive", old_archive.id.c_str()},
      {"update", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto found = latest_incomplete_scan_job(c.kind);
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->id, c.expected);
    } else {
      EXPECT_FALSE(found.has_value());
    }
  }

  set_scan_job_status(old_archive.id, "running");
  // 05-04 is later than the paused job's 05-03, so the running archive job now comes first.
  set_job_column(old_archive.id, "updated_at", "2025-05-04T10:00:00+02:00");
  EXPECT_EQ(latest_incomplete_scan_job()->id, old_archive.id);
}

// A running job is stale once its updated_at is at least the limit old. Other states are left
// alone however old they are, and so is a running job whose time cannot be read.
TEST_F(ScanJobsTest, StaleRunningJobsArePaused) {
  // A POSIX zone rule: UTC+1, and UTC+2 from the last Sunday in March to the last Sunday in
  // October. It fixes how timestamps without an offset are read.
  const testing::LocalTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  const TimePoint now = utc("2025-06-02T12:00:00Z");
  const struct {
    const char* status;
    const char* updated_at;
    bool paused;
  } cases[] = {
      {"running", "2025-06-02T10:01:00+00:00", false},  // 1 h 59 min
      {"running", "2025-06-02T10:00:00+00:00", true},   // exactly 2 h
      {"running", "2025-06-02T12:00:00+02:00", true},   // 2 h, with offset
      {"running", "2025-06-02T09:00:00Z", true},
      {"running", "2025-06-02T12:00:00", true},   // local summer time: 10:00 UTC
      {"running", "2025-06-02T12:00:01", false},  // local: 1 h 59 min 59 s
      {"running", "nicht lesbar", false},         // skipped
      {"paused", "2025-05-01T00:00:00+00:00", false},
      {"pending", "2025-05-01T00:00:00+00:00", false},
      {"completed", "2025-05-01T00:00:00+00:00", false},
  };
  std::vector<std::string> ids;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const ScanJob job = create_scan_job("full", "2025-06-01", "2025-06-01");
    set_scan_job_status(job.id, c.status);
    set_job_column(job.id, "updated_at", c.updated_at);
    ids.push_back(job.id);
    if (c.paused) expected.push_back(job.id);
  }

  auto paused = pause_stale_running_scan_jobs(2h, now);
  // The order of the returned ids is not part of the check.
  std::sort(paused.begin(), paused.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paused, expected);

  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].updated_at);
    const ScanJob job = get_scan_job(ids[i]);
    if (cases[i].paused) {
      EXPECT_EQ(job.status, "paused");
      EXPECT_EQ(job.last_error, STALE_MESSAGE);
      // The given moment, 12:00 UTC, written in local summer time, which shows that the job is
      // stamped with the passed time and not with the system's.
      EXPECT_EQ(job.updated_at, "2025-06-02T14:00:00+02:00");
      EXPECT_EQ(job.finished_at, "");
    } else {
      EXPECT_EQ(job.status, cases[i].status);
      EXPECT_EQ(job.updated_at, cases[i].updated_at);
    }
  }
  // Nothing left to pause; a shorter limit reaches the younger jobs too.
  EXPECT_TRUE(pause_stale_running_scan_jobs(2h, now).empty());
  // The two jobs aged 1 h 59 min and 1 h 59 min 59 s. Those paused before are no longer running,
  // and the unreadable one is skipped again.
  EXPECT_EQ(pause_stale_running_scan_jobs(1h, now).size(), 2u);
}

// The file is the last parameter, so calls that reach it must spell out the empty defaults before
// it.
TEST_F(ScanJobsTest, OperationsUseTheGivenFile) {
  const testing::TempDir elsewhere;
  const auto file = elsewhere.path() / "eigene.sqlite3";
  const ScanJob job = create_scan_job("full", "2025-05-01", "2025-05-01", file);
  EXPECT_EQ(update_scan_item(job.id, 0, "done", 1, 1, "", file).processed_requests, 1);
  EXPECT_EQ(pending_scan_items(job.id, file).size(), 11u);
  EXPECT_EQ(latest_incomplete_scan_job("", file)->id, job.id);
  truncate_scan_job_at_unpublished_day(job.id, "2025-05-01", file);
  EXPECT_EQ(schema_value("published_schedule_end", file), "2025-04-30");

  // Has to come before the next two calls, which use the default path themselves.
  EXPECT_FALSE(std::filesystem::exists(paths::DB_PATH()));
  EXPECT_FALSE(latest_incomplete_scan_job().has_value());  // the default file starts empty
  EXPECT_THROW(get_scan_job(job.id), InvalidInput);
}

}  // namespace
}  // namespace faehre
