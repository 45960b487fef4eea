#pragma once
// Installing, listing and deleting the scheduled tasks this system owns. Only
// owned task names ever reach the scheduler.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task_scheduler.h"
#include "watch/task_definitions.h"

namespace faehre {

// The separate task runner when it lies beside the installing program
// (Kojenwacht-Pruefung/Kojenwacht-Pruefung), else the installing program.
std::filesystem::path client_check_program(const std::filesystem::path& installing_program);

// Creates or overwrites the check task (daily at now + 5 minutes for 1440,
// else every interval), enables catch-up and removes the legacy tasks.
// Returns the scheduler's trimmed success message.
std::string install_client_watch_task(
    int interval_minutes, platform::TaskScheduler& scheduler = platform::default_task_scheduler(),
    std::chrono::system_clock::time_point now = system_clock().now());

void enable_task_catch_up(std::string_view task_name,
                          platform::TaskScheduler& scheduler = platform::default_task_scheduler());

// Task information records (task_info keys) of the named tasks that exist;
// repeated names count once.
std::vector<nlohmann::ordered_json> list_project_tasks(
    const std::vector<std::string>& names = owned_task_names(), bool include_runtime = true,
    platform::TaskScheduler& scheduler = platform::default_task_scheduler());

bool delete_project_task(std::string_view task_name, bool missing_ok = false,
                         platform::TaskScheduler& scheduler = platform::default_task_scheduler());

// The explorer's daily tasks, without catch-up.
std::string install_boundary_task(
    platform::TaskScheduler& scheduler = platform::default_task_scheduler(),
    std::chrono::system_clock::time_point now = system_clock().now());
std::string install_daily_archive_task(
    const std::string& start_time = "23:55",
    platform::TaskScheduler& scheduler = platform::default_task_scheduler());

}  // namespace faehre
