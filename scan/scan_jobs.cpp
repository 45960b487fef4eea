/*
 * Keeps scan jobs in the table scan_jobs and their single requests in scan_job_items. Creating a
 * job writes its row and one pending item per day and direction; a run then takes the pending
 * items, reports the outcome of each and sets the status of the job. Whenever items change or are
 * deleted, the counters of the job are recomputed from them on the same connection. Kinds and
 * statuses passed in for writing are checked against fixed lists before the database is opened.
 */
#include "scan/scan_jobs.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/errors.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/random_id.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> SCAN_KINDS = {"full", "update", "archive", "boundary"};
constexpr std::array<std::string_view, 3> ITEM_STATUSES = {"done", "failed", "pending"};
// Both finished states begin with "completed", and set_scan_job_status relies on that prefix to
// set finished_at. A new status with this prefix would count as finished too.
constexpr std::array<std::string_view, 5> JOB_STATUSES = {"paused", "pending", "running",
                                                          "completed", "completed_with_errors"};

constexpr const char* STALE_RUN_MESSAGE =
    "Vorheriger Programmlauf wurde unerwartet beendet; der Scan kann fortgesetzt werden.";

// Shared by the queries whose rows go to job_from_row. A field read there has to be listed here as
// well.
constexpr const char* JOB_COLUMNS =
    "id, scan_kind, start_date, requested_end_date, effective_end_date, status,"
    " total_requests, processed_requests, successful_requests, failed_requests,"
    " started_at, updated_at, finished_at, last_error";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Also serves as a pure check where the result is dropped; an empty text has to be sorted out by
// the caller beforehand if it is allowed.
Day require_day(const std::string& text) {
  const auto day = parse_iso_day(text);
  if (!day) throw InvalidInput("Ungültiges Datum: " + text);
  return *day;
}

// Going through sys_days handles month and year ends: the day before 1 January is 31 December.
Day day_before(const Day& day) { return Day{std::chrono::sys_days{day} - std::chrono::days{1}}; }

// Columns are fetched by name, so their order in the query does not matter, but each one named
// here must be selected.
ScanJob job_from_row(const sqlite::Row& row) {
  ScanJob job;
  job.id = row.text("id");
  job.scan_kind = row.text("scan_kind");
  job.start_date = row.text("start_date");
  job.requested_end_date = row.text("requested_end_date");
  job.effective_end_date = row.text("effective_end_date");
  job.status = row.text("status");
  job.total_requests = row.integer("total_requests");
  job.processed_requests = row.integer("processed_requests");
  job.successful_requests = row.integer("successful_requests");
  job.failed_requests = row.integer("failed_requests");
  job.started_at = row.text("started_at");
  job.updated_at = row.text("updated_at");
  job.finished_at = row.text("finished_at");
  job.last_error = row.text("last_error");
  return job;
}

// Expects the columns selected in pending_scan_items, again by name.
ScanItem item_from_row(const sqlite::Row& row) {
  ScanItem item;
  item.job_id = row.text("job_id");
  item.sequence_no = row.integer("sequence_no");
  item.travel_date = row.text("travel_date");
  item.origin = row.text("origin");
  item.destination = row.text("destination");
  item.status = row.text("status");
  item.result_count = row.integer("result_count");
  item.attempts = row.integer("attempts");
  item.last_error = row.text("last_error");
  item.updated_at = row.text("updated_at");
  return item;
}

// Reading through the caller's connection lets a writing operation fail on a
// missing job before it has written anything, and return the job as committed.
ScanJob read_job(sqlite::Connection& db, const std::string& job_id) {
  const auto row =
      db.query_one(std::string("SELECT ") + JOB_COLUMNS + " FROM scan_jobs WHERE id = ?1", job_id);
  if (!row) throw InvalidInput("Scanauftrag nicht gefunden: " + job_id);
  return job_from_row(*row);
}

// The counters are always derived from the items, never adjusted, so they
// cannot drift from what the items say.
void recount(sqlite::Connection& db, const std::string& job_id) {
  // A comparison yields 1 or 0 in SQLite, so SUM counts the matching items; over no rows it is
  // NULL, which COALESCE turns into 0. Items done, done, failed and pending give total 4,
  // processed 3, successful 2 and failed 1. All four counters are set in one statement, so they
  // describe the same state of the items.
  db.execute(
      "UPDATE scan_jobs SET (total_requests, processed_requests, successful_requests,"
      " failed_requests) = (SELECT COUNT(*), COALESCE(SUM(status IN ('done', 'failed')), 0),"
      " COALESCE(SUM(status = 'done'), 0), COALESCE(SUM(status = 'failed'), 0)"
      " FROM scan_job_items WHERE job_id = ?1) WHERE id = ?1",
      job_id);
}

}  // namespace

// Every key is written, with unset texts as empty strings, so readers need not test for missing
// keys.
void to_json(nlohmann::ordered_json& j, const ScanJob& job) {
  j = nlohmann::ordered_json{{"id", job.id},
                             {"scan_kind", job.scan_kind},
                             {"start_date", job.start_date},
                             {"requested_end_date", job.requested_end_date},
                             {"effective_end_date", job.effective_end_date},
                             {"status", job.status},
                             {"total_requests", job.total_requests},
                             {"processed_requests", job.processed_requests},
                             {"successful_requests", job.successful_requests},
                             {"failed_requests", job.failed_requests},
                             {"started_at", job.started_at},
                             {"updated_at", job.updated_at},
                             {"finished_at", job.finished_at},
                             {"last_error", job.last_error}};
}

void to_json(nlohmann::ordered_json& j, const ScanItem& item) {
  j = nlohmann::ordered_json{{"job_id", item.job_id},
                             {"sequence_no", item.sequence_no},
                             {"travel_date", item.travel_date},
                             {"origin", item.origin},
                             {"destination", item.destination},
                             {"status", item.status},
                             {"result_count", item.result_count},
                             {"attempts", item.attempts},
                             {"last_error", item.last_error},
                             {"updated_at", item.updated_at}};
}

ScanJob create_scan_job(const std::string& scan_kind, const std::string& start_date,
                        const std::string& end_date, const fs::path& db_path) {
  // All checks come before initialize_database, so a refused call does not touch the database.
  // Equal dates are allowed and give a job of one day.
  const Day first = require_day(start_date);
  const Day last = require_day(end_date);
  if (last < first) throw InvalidInput("Das Scan-Ende liegt vor dem Scan-Beginn.");
  if (!one_of(SCAN_KINDS, scan_kind)) throw InvalidInput("Unbekannte Scan-Art.");

  initialize_database(db_path);
  const std::string id = random_uuid4();
  // One stamp serves the job and all its items, so a new job looks unchanged since its start.
  const std::string stamp = now_iso();
  const auto& directions = all_directions();
  // Both ends belong to the range, hence the + 1: the 1st to the 7th is a difference of 6 and
  // gives 7 days, with 12 directions 84 items.
  const auto days = (std::chrono::sys_days{last} - std::chrono::sys_days{first}).count() + 1;
  const auto total = static_cast<std::int64_t>(days) * static_cast<std::int64_t>(directions.size());

  return with_connection(db_path, [&](sqlite::Connection& db) {
    // The total is written directly because the loops below insert exactly that many items; the
    // other counters are 0 as every item starts as pending. The end that really applies is not
    // known yet and stays empty.
    db.execute(
        "INSERT INTO scan_jobs (id, scan_kind, start_date, requested_end_date,"
        " effective_end_date, status, total_requests, processed_requests, successful_requests,"
        " failed_requests, started_at, updated_at, finished_at, last_error)"
        " VALUES (?1, ?2, ?3, ?4, '', 'pending', ?5, 0, 0, 0, ?6, ?6, '', '')",
        id, scan_kind, start_date, end_date, total, stamp);
    // Prepared once and bound anew for each item, which saves parsing the statement for every row
    // of a long range.
    auto insert = db.prepare(
        "INSERT INTO scan_job_items (job_id, sequence_no, travel_date, origin, destination,"
        " status, result_count, attempts, last_error, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, 0, '', ?6)");
    // Numbers start at 0 and run through all directions of a day before the next day, so sequence
    // order is also date order. With 12 directions, item 12 is the first one of the second day.
    std::int64_t sequence_no = 0;
    for (auto day = std::chrono::sys_days{first}; day <= std::chrono::sys_days{last};
         day += std::chrono::days{1}) {
      const std::string travel_date = iso_day(Day{day});
      for (const auto& [origin, destination] : directions) {
        insert.bind(id, sequence_no++, travel_date, origin, destination, stamp).execute();
      }
    }
    return read_job(db, id);
  });
}

// The schema is set up first, so that asking in a new database ends in the "not found" error and
// not in one about a missing table.
ScanJob get_scan_job(const std::string& job_id, const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) { return read_job(db, job_id); });
}

std::optional<ScanJob> latest_incomplete_scan_job(const std::string& scan_kind,
                                                  const fs::path& db_path) {
  initialize_database(db_path);
  // An empty kind makes the first half of the OR true for every row and so switches the filter
  // off. The kind is not checked against SCAN_KINDS; an unknown one simply finds no job.
  return with_connection(db_path, [&](sqlite::Connection& db) -> std::optional<ScanJob> {
    // rowid breaks ties between jobs changed within the same second: the
    // younger one wins.
    const auto row = db.query_one(
        std::string("SELECT ") + JOB_COLUMNS +
            " FROM scan_jobs WHERE status IN ('pending', 'running', 'paused')"
            " AND (?1 = '' OR scan_kind = ?1) ORDER BY updated_at DESC, rowid DESC LIMIT 1",
        scan_kind);
    if (!row) return std::nullopt;
    return job_from_row(*row);
  });
}

std::vector<std::string> pause_stale_running_scan_jobs(std::chrono::seconds stale_after,
                                                       std::optional<TimePoint> current_time,
                                                       const fs::path& db_path) {
  // With a limit of zero or less, even a job updated this very moment would count as abandoned.
  if (stale_after <= std::chrono::seconds::zero()) {
    throw InvalidInput("Die Frist für verwaiste Scanaufträge muss positiv sein.");
  }
  initialize_database(db_path);
  // The same moment measures the age of the jobs and stamps the paused ones.
  const TimePoint now = current_time.value_or(system_clock().now());
  const std::string stamp = iso_timestamp(now);

  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::vector<std::string> paused;
    const auto running = db.query("SELECT id, updated_at FROM scan_jobs WHERE status = 'running'");
    for (const auto& row : running) {
      const auto updated = parse_iso_timestamp(row.text("updated_at"));
      // Without a readable time the age is unknown, so the job is left running.
      if (!updated) continue;
      // The limit itself already counts as stale: with two hours, a job last changed 1:59:59 ago
      // keeps running and one changed 2:00:00 ago is paused.
      if (now - updated->moment < stale_after) continue;
      const std::string id = row.text("id");
      // The status is tested again in the UPDATE, so a job that has left "running" since the query
      // keeps its new state. The count of changed rows then decides whether its id is reported.
      const int changed = db.execute(
          "UPDATE scan_jobs SET status = 'paused', last_error = ?2, updated_at = ?3,"
          " finished_at = '' WHERE id = ?1 AND status = 'running'",
          id, STALE_RUN_MESSAGE, stamp);
      if (changed > 0) paused.push_back(id);
    }
    return paused;
  });
}

// An unknown job gives an empty list, just like a job with nothing left to do; get_scan_job tells
// the two apart.
std::vector<ScanItem> pending_scan_items(const std::string& job_id, const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::vector<ScanItem> items;
    const auto rows = db.query(
        "SELECT job_id, sequence_no, travel_date, origin, destination, status, result_count,"
        " attempts, last_error, updated_at FROM scan_job_items"
        " WHERE job_id = ?1 AND status = 'pending' ORDER BY sequence_no",
        job_id);
    items.reserve(rows.size());
    for (const auto& row : rows) items.push_back(item_from_row(row));
    return items;
  });
}

// The writing operations below continue a job that an initialising operation
// created, so they leave the schema alone.

ScanJob update_scan_item(const std::string& job_id, std::int64_t sequence_no,
                         const std::string& status, std::int64_t result_count,
                         std::int64_t attempts, const std::string& error, const fs::path& db_path) {
  if (!one_of(ITEM_STATUSES, status)) throw InvalidInput("Unbekannter Scan-Elementstatus.");
  const std::string stamp = now_iso();
  return with_connection(db_path, [&](sqlite::Connection& db) {
    // Called only for its exception: a missing job is reported as such and not as a missing item.
    read_job(db, job_id);
    // The given values replace the stored ones, so attempts must be the new total and not an
    // increment. Setting "pending" puts the item back among those that pending_scan_items returns.
    const int changed = db.execute(
        "UPDATE scan_job_items SET status = ?3, result_count = ?4, attempts = ?5,"
        " last_error = ?6, updated_at = ?7 WHERE job_id = ?1 AND sequence_no = ?2",
        job_id, sequence_no, status, result_count, attempts, error, stamp);
    // Without this the job would take over the error of an item it does not have.
    if (changed == 0) {
      throw InvalidInput("Scan-Element nicht gefunden: " + job_id + "/" +
                         std::to_string(sequence_no));
    }
    // Has to follow the item update, as it counts the statuses stored at that point.
    recount(db, job_id);
    db.execute("UPDATE scan_jobs SET last_error = ?2, updated_at = ?3 WHERE id = ?1", job_id, error,
               stamp);
    return read_job(db, job_id);
  });
}

ScanJob set_scan_job_status(const std::string& job_id, const std::string& status,
                            const std::string& effective_end_date, const std::string& error,
                            const fs::path& db_path) {
  if (!one_of(JOB_STATUSES, status)) throw InvalidInput("Unbekannter Scanstatus.");
  // Only validates; the text is stored as it was given.
  if (!effective_end_date.empty()) require_day(effective_end_date);
  const std::string stamp = now_iso();
  const bool completed = status.starts_with("completed");
  return with_connection(db_path, [&](sqlite::Connection& db) {
    read_job(db, job_id);
    // An empty error keeps the stored one, so this call cannot clear it; update_scan_item with an
    // empty error does. finished_at has no such exception: a completed job set back to "running"
    // loses its finishing time.
    db.execute(
        "UPDATE scan_jobs SET status = ?2, updated_at = ?3, finished_at = ?4,"
        " effective_end_date = CASE WHEN ?5 = '' THEN effective_end_date ELSE ?5 END,"
        " last_error = CASE WHEN ?6 = '' THEN last_error ELSE ?6 END WHERE id = ?1",
        job_id, status, stamp, completed ? stamp : std::string(), effective_end_date, error);
    return read_job(db, job_id);
  });
}

ScanJob truncate_scan_job_at_unpublished_day(const std::string& job_id,
                                             const std::string& unpublished_day,
                                             const fs::path& db_path) {
  // Computed before the connection is opened, so an unreadable date changes nothing. For the 10th
  // as unpublished day this gives the 9th, while the items of the 10th remain and those from the
  // 11th on are deleted.
  const std::string end_day = iso_day(day_before(require_day(unpublished_day)));
  const std::string stamp = now_iso();
  ScanJob job = with_connection(db_path, [&](sqlite::Connection& db) {
    read_job(db, job_id);
    // ISO dates order as text.
    db.execute("DELETE FROM scan_job_items WHERE job_id = ?1 AND travel_date > ?2", job_id,
               unpublished_day);
    // Deleting items lowers the total, and also the other counters if finished items were among
    // them.
    recount(db, job_id);
    db.execute("UPDATE scan_jobs SET effective_end_date = ?2, updated_at = ?3 WHERE id = ?1",
               job_id, end_day, stamp);
    return read_job(db, job_id);
  });
  // Written only after the job was changed successfully: for an unknown job the lambda throws, and
  // neither of the two database-wide values is touched.
  set_schema_value("published_schedule_end", end_day, db_path);
  // Uses the stamp that the job received as updated_at, so the two times agree.
  set_schema_value("last_boundary_check", stamp, db_path);
  return job;
}

}  // namespace faehre
