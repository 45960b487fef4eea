#pragma once
// Names, command lines and definitions of the scheduled tasks this system
// owns. The Windows forms (schtasks/PowerShell, task XML) are kept as pure
// functions beside the systemd unit texts that Linux runs.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamps.h"

namespace faehre {

inline constexpr const char* CLIENT_TASK_NAME = "TidoraReservierer-Pruefung";
inline constexpr const char* BOUNDARY_TASK_NAME = "TidoraExplorer-Fahrplangrenze";
inline constexpr const char* DAILY_ARCHIVE_TASK_NAME = "TidoraExplorer-Tagesarchiv";
inline const std::vector<std::string> LEGACY_CLIENT_TASK_NAMES = {"TidoraExplorer-Pruefung"};

// Check task, boundary task, daily archive, then the legacy names.
std::vector<std::string> owned_task_names();
bool is_owned_task_name(std::string_view name);
bool is_legacy_task_name(std::string_view name);

// Fails with the German refusal for any interval outside the nine.
void require_allowed_interval(int minutes);

// Joins arguments by the Windows C runtime's rules.
std::string windows_command_line(const std::vector<std::string>& arguments);

// HH:MM of a local time with seconds cut, plus the given minutes.
std::string local_clock_plus(std::chrono::system_clock::time_point now, int minutes);

std::vector<std::string> build_client_task_command(
    int interval_minutes, const std::string& program,
    std::chrono::system_clock::time_point now = system_clock().now());
std::vector<std::string> build_boundary_task_command(
    const std::string& executable,
    std::chrono::system_clock::time_point now = system_clock().now());
std::vector<std::string> build_daily_archive_task_command(const std::string& executable,
                                                          const std::string& start_time = "23:55");

// PowerShell invocations with the task name's single quotes doubled.
std::vector<std::string> catch_up_command(std::string_view task_name);
std::vector<std::string> runtime_info_command(std::string_view task_name);

// The first elements of a task definition, namespaces ignored.
struct TaskDefinition {
  std::optional<std::string> command, arguments, enabled, interval, days_interval, start_boundary,
      start_when_available;
};

// UTF-16 with byte-order mark or UTF-8 (invalid bytes replaced); nothing when
// the XML does not parse.
std::optional<TaskDefinition> parse_task_definition(std::string_view bytes);

// The task information record with its fixed keys; run-time values empty.
nlohmann::ordered_json task_info(std::string_view name, const TaskDefinition& definition);

// ISO 8601 duration of a minute interval as a scheduler writes it: PT10M, PT1H, PT12H, P1D.
std::string iso_duration_minutes(int minutes);

// systemd OnCalendar expression for an interval; a daily run starts at the
// given HH:MM.
std::string systemd_on_calendar(int interval_minutes, const std::string& daily_start);

}  // namespace faehre
