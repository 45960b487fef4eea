#pragma once
// Durable timetable scans: one job row per scan and one item row per day and
// direction, so that a stopped or ended run continues with the first item that
// is still pending. Everything lives in the timetable database.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/paths.h"

namespace faehre {

inline constexpr std::chrono::seconds DEFAULT_STALE_SCAN_AFTER = std::chrono::hours(2);

struct ScanJob {
  std::string id;
  std::string scan_kind;  // "full", "update", "archive" or "boundary"
  std::string start_date;
  std::string requested_end_date;
  std::string effective_end_date;  // empty until known
  std::string status;
  std::int64_t total_requests = 0;
  std::int64_t processed_requests = 0;  // done + failed
  std::int64_t successful_requests = 0;
  std::int64_t failed_requests = 0;
  std::string started_at;
  std::string updated_at;
  std::string finished_at;  // empty unless completed
  std::string last_error;
};

struct ScanItem {
  std::string job_id;
  std::int64_t sequence_no = 0;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string status;  // "pending", "done" or "failed"
  std::int64_t result_count = 0;
  std::int64_t attempts = 0;
  std::string last_error;
  std::string updated_at;
};

void to_json(nlohmann::ordered_json& j, const ScanJob& job);
void to_json(nlohmann::ordered_json& j, const ScanItem& item);

// Twelve pending items per day, in the order of all_directions, written in one
// transaction. Refuses reversed or unreadable dates and unknown kinds.
ScanJob create_scan_job(const std::string& scan_kind, const std::string& start_date,
                        const std::string& end_date,
                        const std::filesystem::path& db_path = paths::DB_PATH());

// Fails with "Scanauftrag nicht gefunden: {job_id}".
ScanJob get_scan_job(const std::string& job_id,
                     const std::filesystem::path& db_path = paths::DB_PATH());

// The pending, running or paused job (of the kind, when one is given) changed
// last; nothing when there is none.
std::optional<ScanJob> latest_incomplete_scan_job(
    const std::string& scan_kind = "", const std::filesystem::path& db_path = paths::DB_PATH());

// Pauses jobs left "running" without change for at least stale_after, i.e. by
// a run that ended without saying so; returns their ids.
std::vector<std::string> pause_stale_running_scan_jobs(
    std::chrono::seconds stale_after = DEFAULT_STALE_SCAN_AFTER,
    std::optional<TimePoint> current_time = std::nullopt,
    const std::filesystem::path& db_path = paths::DB_PATH());

// Pending items of the job in sequence order.
std::vector<ScanItem> pending_scan_items(const std::string& job_id,
                                         const std::filesystem::path& db_path = paths::DB_PATH());

// Records the outcome of one item and recounts the job's counters from its
// items; the job's last error becomes the item's (empty clears it).
ScanJob update_scan_item(const std::string& job_id, std::int64_t sequence_no,
                         const std::string& status, std::int64_t result_count = 0,
                         std::int64_t attempts = 0, const std::string& error = "",
                         const std::filesystem::path& db_path = paths::DB_PATH());

// finished_at is set for the completed states and cleared for all others;
// effective_end_date and error replace the stored values only when non-empty.
ScanJob set_scan_job_status(const std::string& job_id, const std::string& status,
                            const std::string& effective_end_date = "",
                            const std::string& error = "",
                            const std::filesystem::path& db_path = paths::DB_PATH());

// Cuts the job after the unpublished day (whose own items stay), ends it on the
// day before and records that day as the end of the published timetable.
ScanJob truncate_scan_job_at_unpublished_day(
    const std::string& job_id, const std::string& unpublished_day,
    const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
