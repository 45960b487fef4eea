#pragma once
// The state one run of the web-app server shares between its request and
// job threads.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "core/service_policy.h"
#include "platform/fd.h"
#include "watch/availability_watches.h"
#include "watch/task_runs.h"
#include "web/single_flight.h"

namespace faehre::web {

// 32 bytes of the cryptographic random source, URL-safe Base64 without
// padding: 43 characters.
std::string new_csrf_token();

// 12 random bytes the same way: 16 characters.
std::string new_job_id();

inline constexpr double FINISHED_JOB_SECONDS = 3600.0;
inline constexpr std::size_t MAX_FINISHED_JOBS = 200;

// What the bookings part of an answer depends on: the reservation file's
// contents, the local minute (departures and the history window move with it)
// and the history days.
struct BookingPayloadKey {
  DatabaseChangeStamp file;
  std::string minute;
  int history_days = 0;
  bool operator==(const BookingPayloadKey&) const = default;
};

// The booking payload as written, with every departure time text in it.
struct BookingPayloadText {
  std::string text;
  std::set<std::string> departure_times;
  // Each of those times read as a clock once, for every answer that sends them.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> clock_times;
  platform::Fd file;  // the text once more, for sendfile; empty for a small one
};

// What the policy, the watch listing and the check runs depend on: the
// reservation file (they all live there), the local minute (pauses end and
// watches expire with it) and the status service's settings.
struct StoredFactsKey {
  DatabaseChangeStamp file;
  std::string minute;
  std::string status_service;  // address and key
  bool operator==(const StoredFactsKey&) const = default;
};

// The parts of the state and status answers read from the reservation file.
struct StoredFacts {
  PolicyResult policy;
  std::vector<AvailabilityWatch> watches;  // active ones
  // The check task's newest runs; nothing when they could not be read.
  std::optional<std::vector<TaskRun>> runs;
  // The state answer's parts made of these alone, as it writes them.
  std::string policy_text;
  std::string watches_text;
  std::string task_runs_text;  // the newest runs the expert mode shows; empty without runs
  // The watches' departure times in their order, each once, with its clock as JSON text.
  std::vector<std::pair<std::string, std::string>> watch_clock_times;
};

// One per program run. Request threads get it by reference; job threads it
// started are stopped and joined before it goes, so they may hold a reference
// too.
class WebState {
 public:
  WebState(std::string csrf_token, std::string installation_id);
  ~WebState();
  WebState(const WebState&) = delete;
  WebState& operator=(const WebState&) = delete;

  // Made once before serving, only read afterwards.
  const std::string csrf_token;
  const std::string installation_id;

  // Any request or job thread may overwrite it; readers get one whole value.
  std::string last_error() const;
  void set_last_error(std::string_view message);

  // A new job record with status "running"; returns its id. Finished jobs
  // are kept for FINISHED_JOB_SECONDS, at most MAX_FINISHED_JOBS of them.
  std::string create_job(const std::string& label);
  // The running job with this label, or a new one: (id, whether it is new).
  std::pair<std::string, bool> running_or_new_job(const std::string& label);
  // The first running job with this label, as job() returns it.
  std::optional<nlohmann::ordered_json> running_job(const std::string& label) const;
  // Merges the keys of values (an object) into the record; unknown ids are ignored.
  void update_job(const std::string& job_id, const nlohmann::ordered_json& values);
  // A copy taken under the lock, so a reader never sees a record half changed.
  std::optional<nlohmann::ordered_json> job(const std::string& job_id) const;

  // Runs body on a thread owned here. After stop_jobs() no new one starts.
  void start_job_thread(std::function<void(std::stop_token)> body);
  // Asks every job thread to stop and waits until each has ended. The
  // destructor does the same.
  void stop_jobs();
  // Job threads whose body has not returned yet.
  std::size_t running_job_threads() const;

  // Made for one key, shared by every request while the key still holds.
  SingleFlight<BookingPayloadKey, BookingPayloadText> booking_payloads;
  SingleFlight<BookingPayloadKey, BookingPayloadText> compact_booking_payloads;
  SingleFlight<StoredFactsKey, StoredFacts> stored_facts;

  // Keeps list as asked at asked_at, only over an older answer.
  void keep_task_list(std::chrono::steady_clock::time_point asked_at, nlohmann::ordered_json list);
  // The recent list, else the asking already under way, else ask() started on
  // a thread of its own: requests that come while the scheduler is asked wait
  // for that one answer instead of each starting the program again.
  std::shared_future<nlohmann::ordered_json> task_list(
      std::chrono::steady_clock::duration max_age,
      const std::function<nlohmann::ordered_json()>& ask);

 private:
  struct JobThread {
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  std::string add_job(const std::string& label);
  void prune_finished(double now);

  mutable std::mutex last_error_mutex_;
  std::string last_error_;

  mutable std::mutex jobs_lock_;
  std::map<std::string, nlohmann::ordered_json> jobs_;
  // Monotonic end of each finished job; unfinished ones are never dropped.
  std::map<std::string, double> finished_;

  mutable std::mutex task_list_lock_;
  std::optional<std::chrono::steady_clock::time_point> task_list_asked_at_;
  // The kept list as a ready future: handing it out copies no JSON.
  std::shared_future<nlohmann::ordered_json> task_list_;
  std::shared_future<nlohmann::ordered_json> task_list_asking_;

  // Last, so the threads are joined before anything they write to goes.
  mutable std::mutex threads_lock_;
  bool stopping_ = false;
  std::list<JobThread> threads_;
};

}  // namespace faehre::web
