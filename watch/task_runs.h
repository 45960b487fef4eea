#pragma once
// The record every background run leaves in task_runs: started, finished and
// what came of it. A run that is killed keeps an empty finished_at and success 0.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/sqlite.h"

namespace faehre {

struct TaskRun {
  std::int64_t id = 0;
  std::string task_name;
  std::string started_at;
  std::string finished_at;
  std::int64_t success = 0;
  std::int64_t checked_items = 0;
  std::int64_t changed_items = 0;
  std::int64_t error_count = 0;
  std::string summary;
};

nlohmann::ordered_json to_json(const TaskRun& run);

// Returns the id of the new row.
std::int64_t start_task_run(const std::string& task_name,
                            const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());
// The same on an open, initialised connection outside a transaction; the row
// is committed before it returns, so a run that dies later still shows.
std::int64_t start_task_run(sqlite::Connection& db, const std::string& task_name);

void finish_task_run(std::int64_t run_id, bool success, std::int64_t checked_items,
                     std::int64_t changed_items, std::int64_t error_count,
                     const std::string& summary,
                     const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());
// The same on an open connection; anything the connection had not committed
// is rolled back first, as a failed step's writes must be.
void finish_task_run(sqlite::Connection& db, std::int64_t run_id, bool success,
                     std::int64_t checked_items, std::int64_t changed_items,
                     std::int64_t error_count, const std::string& summary);

// A run recorded at once, started and finished, in one commit: for a run that
// is over before anyone could see it running. Anything the connection had not
// committed is rolled back first. Returns the id of the new row.
std::int64_t record_task_run(sqlite::Connection& db, const std::string& task_name,
                             const std::string& started_at, bool success,
                             std::int64_t checked_items, std::int64_t changed_items,
                             std::int64_t error_count, const std::string& summary);

// Newest first; an empty name means every task. The limit is held to 1..5000.
std::vector<TaskRun> task_run_history(
    const std::string& task_name = "", int limit = 100,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

}  // namespace faehre
