/*
 * Writes and reads the task_runs table through which background runs are logged. A run is either
 * opened with start_task_run and closed later by its id with finish_task_run, or written in one go
 * with record_task_run. The overloads taking a path open the database, initialise it and pass the
 * work to those taking a connection. Each write commits on its own, so it must not be placed
 * inside a caller's larger transaction.
 */
#include "watch/task_runs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/database.h"

namespace faehre {

// success goes out as the stored number, not as a JSON boolean.
nlohmann::ordered_json to_json(const TaskRun& run) {
  return {{"id", run.id},
          {"task_name", run.task_name},
          {"started_at", run.started_at},
          {"finished_at", run.finished_at},
          {"success", run.success},
          {"checked_items", run.checked_items},
          {"changed_items", run.changed_items},
          {"error_count", run.error_count},
          {"summary", run.summary}};
}

std::int64_t start_task_run(sqlite::Connection& db, const std::string& task_name) {
  db.execute("INSERT INTO task_runs (task_name, started_at) VALUES (?1, ?2)", task_name, now_iso());
  // Must be read before anything else is inserted on this connection, as it reports the latest
  // insert.
  const std::int64_t id = db.last_insert_rowid();
  db.commit();
  return id;
}

std::int64_t start_task_run(const std::string& task_name, const std::filesystem::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return start_task_run(db, task_name);
  });
}

void finish_task_run(sqlite::Connection& db, std::int64_t run_id, bool success,
                     std::int64_t checked_items, std::int64_t changed_items,
                     std::int64_t error_count, const std::string& summary) {
  // Without this, the commit below would also make a failed step's half-done writes permanent.
  // Callers therefore have to commit the work they want to keep before finishing the run.
  db.rollback();
  // An id that matches no row updates nothing, and that is not reported.
  db.execute(
      "UPDATE task_runs SET finished_at = ?1, success = ?2, checked_items = ?3,"
      " changed_items = ?4, error_count = ?5, summary = ?6 WHERE id = ?7",
      now_iso(), success ? 1 : 0, checked_items, changed_items, error_count, summary, run_id);
  db.commit();
}

void finish_task_run(std::int64_t run_id, bool success, std::int64_t checked_items,
                     std::int64_t changed_items, std::int64_t error_count,
                     const std::string& summary, const std::filesystem::path& db_path) {
  with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    finish_task_run(db, run_id, success, checked_items, changed_items, error_count, summary);
  });
}

std::int64_t record_task_run(sqlite::Connection& db, const std::string& task_name,
                             const std::string& started_at, bool success,
                             std::int64_t checked_items, std::int64_t changed_items,
                             std::int64_t error_count, const std::string& summary) {
  // Drops pending writes for the same reason as in finish_task_run.
  db.rollback();
  // started_at comes from the caller and should have the form of now_iso, because the history
  // sorts by this column.
  db.execute(
      "INSERT INTO task_runs (task_name, started_at, finished_at, success, checked_items,"
      " changed_items, error_count, summary) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      task_name, started_at, now_iso(), success ? 1 : 0, checked_items, changed_items, error_count,
      summary);
  const std::int64_t id = db.last_insert_rowid();
  db.commit();
  return id;
}

std::vector<TaskRun> task_run_history(const std::string& task_name, int limit,
                                      const std::filesystem::path& db_path) {
  initialize_database(db_path);
  // 0 or a negative limit becomes 1, 9000 becomes 5000. SQLite would take a negative LIMIT as no
  // limit at all.
  const int clamped = std::clamp(limit, 1, 5000);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    // The id settles the order of runs with the same started_at, the later insert first.
    const auto rows = db.query(
        "SELECT id, task_name, started_at, finished_at, success, checked_items, changed_items,"
        " error_count, summary FROM task_runs WHERE ?1 = '' OR task_name = ?1"
        " ORDER BY started_at DESC, id DESC LIMIT ?2",
        task_name, clamped);
    std::vector<TaskRun> runs;
    runs.reserve(rows.size());
    for (const auto& row : rows) {
      // The values are assigned by position, so their order has to follow the fields of TaskRun.
      runs.push_back({row.integer("id"), row.text("task_name"), row.text("started_at"),
                      row.text("finished_at"), row.integer("success"), row.integer("checked_items"),
                      row.integer("changed_items"), row.integer("error_count"),
                      row.text("summary")});
    }
    return runs;
  });
}

}  // namespace faehre
