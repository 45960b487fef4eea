#pragma once
// The record every background run leaves in task_runs: started, finished and
// what came of it. A run that is killed keeps an empty finished_at and success 0.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/paths.h"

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

void finish_task_run(std::int64_t run_id, bool success, std::int64_t checked_items,
                     std::int64_t changed_items, std::int64_t error_count,
                     const std::string& summary,
                     const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

// Newest first; an empty name means every task. The limit is held to 1..5000.
std::vector<TaskRun> task_run_history(
    const std::string& task_name = "", int limit = 100,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

}  // namespace faehre
