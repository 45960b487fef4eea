#pragma once
// The paced, resumable scan over a date range: one gateway request per pending
// item of a scan job, every outcome committed at once, a long wait before a
// retry, a random pause between requests, given-up requests reported by mail,
// and the end of the published timetable detected on the way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/gateway_client.h"
#include "core/paths.h"
#include "core/random_pause.h"
#include "scan/scan_jobs.h"

namespace faehre {

class MailSender;

// The recipient of final-failure warnings when the explorer configuration
// names none.
extern const char* const DEFAULT_WARNING_EMAIL;

inline constexpr const char* SCAN_WARNING_SUBJECT =
    "Tidora-Explorer: Fahrplanabruf endgültig fehlgeschlagen";

// Set by one thread to stop a scan running on another; it also ends a wait in
// progress at once.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void set();
  bool is_set() const;
  std::stop_token token() const;
  // Waits up to `seconds` (none when zero or less) on the clock; true when
  // the signal is set.
  bool wait(double seconds, const Clock& clock = system_clock()) const;

 private:
  std::stop_source source_;
};

// A progress record: a JSON object whose first key is `kind`.
using ScanProgress = std::function<void(const nlohmann::ordered_json& record)>;
// Waits the given seconds; true when the run is to stop.
using ScanWait = std::function<bool(double seconds)>;
using ScanClientFactory =
    std::function<std::unique_ptr<GatewayClient>(AccountRole role, const std::string& target)>;

// How any scan runs, whatever it scans: progress, stop, retries, pacing and
// the outside parts. Every member has an initializer so callers can name just
// what they set; empty functions take the production defaults (gateway
// client, the stop signal's timed wait, a seeded uniform draw, SMTP; a null
// clock is the system's).
struct ScanRunOptions {
  ScanProgress progress{};
  StopSignal* stop_event = nullptr;  // nullptr: a signal of the run's own
  double retry_wait_seconds = 3600.0;
  int max_retries = 10;
  double delay_min_seconds = 2.0;
  double delay_max_seconds = 10.0;
  ScanClientFactory client_factory{};
  ScanWait wait{};
  const Clock* clock = nullptr;
  PauseDraw random_pause{};
  MailSender* mail_sender = nullptr;
};

struct ScanSettings : ScanRunOptions {
  std::string start_date{};  // ISO; both dates only for a new job
  std::string end_date{};
  std::string credential_target{};  // empty: the configured schedule account
  std::string scan_kind = "full";   // the refresh rule applies only to "full"
  std::string job_id{};             // empty: a new job for the dates
  std::string warning_email = DEFAULT_WARNING_EMAIL;
  bool detect_unpublished_boundary = true;
};

struct ScanResult {
  ScanJob job;
  std::vector<std::string> errors;  // final failures of this run
  bool stopped = false;
  bool boundary_found = false;
  std::int64_t completed = 0;  // the job's processed requests
  std::int64_t total = 0;      // the job's total requests
};

void to_json(nlohmann::ordered_json& j, const ScanResult& result);

// "{source_url} (Explorer-Fahrplankonto)" and the form for a refused day.
std::string explorer_timetable_source();
std::string unpublished_timetable_source();

// Starts a new job for the dates, or resumes settings.job_id with its pending
// items. A stop leaves the job "paused" (stopped true); any other failure
// that escapes leaves it "paused" with "Scan unterbrochen: {error}" and is
// passed on.
ScanResult run_scan(const ScanSettings& settings,
                    const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
