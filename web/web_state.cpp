/*
 * Keeps what request and job threads share in four independent parts, each behind its own mutex:
 * the last error, the job records, the job threads and the task list. No method here takes a
 * second of these mutexes while it holds one. A job's record and its thread are not linked: the
 * caller gets an id for the record, starts a body separately and reports progress through
 * update_job. A record leaving "running" gets an end time, which later decides when it is dropped.
 */
#include "web/web_state.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/random_id.h"
#include "core/signature.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

std::string random_url_safe(std::size_t count) {
  const std::string bytes = random_bytes(count);
  std::string token;
  for (char c : base64_encode(bytes)) {
    if (c == '+') {
      token.push_back('-');
    } else if (c == '/') {
      token.push_back('_');
    } else if (c != '=') {
      token.push_back(c);
    }
  }
  return token;
}

double monotonic_seconds() {
  return std::chrono::duration<double>(system_clock().monotonic_now().time_since_epoch()).count();
}

}  // namespace

// The caller holds jobs_lock_. Only add_job calls this, so an expired record stays readable until
// the next job is created. Both maps lose the id together.
void WebState::prune_finished(double now) {
  for (auto it = finished_.begin(); it != finished_.end();) {
    if (now - it->second > FINISHED_JOB_SECONDS) {
      jobs_.erase(it->first);
      it = finished_.erase(it);
    } else {
      ++it;
    }
  }
  // finished_ is ordered by id, not by time, so the oldest end has to be searched for on each
  // pass.
  while (finished_.size() > MAX_FINISHED_JOBS) {
    auto oldest = finished_.begin();
    for (auto it = finished_.begin(); it != finished_.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    jobs_.erase(oldest->first);
    finished_.erase(oldest);
  }
}

// The caller holds jobs_lock_; the mutex is not recursive, so locking it again here would
// deadlock.
std::string WebState::add_job(const std::string& label) {
  const double now = monotonic_seconds();
  prune_finished(now);
  ordered_json record = {{"id", ""},
                         {"label", label},
                         {"status", "running"},
                         {"processed", 0},
                         {"total", 0},
                         {"percent", 0.0},
                         {"eta_seconds", nullptr},
                         {"expected_end", ""},
                         {"result", nullptr},
                         {"error", ""},
                         {"started_at", format_local_iso_microseconds(system_clock().now())},
                         {"started_monotonic", now}};
  std::string id = new_job_id();
  while (jobs_.contains(id)) id = new_job_id();
  record["id"] = id;
  jobs_.emplace(id, std::move(record));
  return id;
}

std::string new_csrf_token() { return random_url_safe(32); }

std::string new_job_id() { return random_url_safe(12); }

WebState::WebState(std::string token, std::string id)
    : csrf_token(std::move(token)), installation_id(std::move(id)) {}

WebState::~WebState() { stop_jobs(); }

std::string WebState::last_error() const {
  std::lock_guard lock(last_error_mutex_);
  return last_error_;
}

void WebState::set_last_error(std::string_view message) {
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::string(message);
}

std::string WebState::create_job(const std::string& label) {
  std::lock_guard lock(jobs_lock_);
  return add_job(label);
}

// Search and insertion share one lock, so two simultaneous requests with the same label cannot
// both create a job.
std::pair<std::string, bool> WebState::running_or_new_job(const std::string& label) {
  std::lock_guard lock(jobs_lock_);
  for (const auto& [id, record] : jobs_) {
    if (record["label"] == label && record["status"] == "running") return {id, false};
  }
  return {add_job(label), true};
}

std::optional<ordered_json> WebState::running_job(const std::string& label) const {
  std::lock_guard lock(jobs_lock_);
  for (const auto& [id, record] : jobs_) {
    if (record["label"] == label && record["status"] == "running") return record;
  }
  return std::nullopt;
}

void WebState::update_job(const std::string& job_id, const ordered_json& values) {
  std::lock_guard lock(jobs_lock_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end() || !values.is_object()) return;
  // Top-level keys are replaced whole; nested objects are not merged.
  for (const auto& [key, value] : values.items()) it->second[key] = value;
  // emplace leaves an existing entry alone, so later updates to a finished job do not extend its
  // time.
  if (it->second["status"] != "running") finished_.emplace(job_id, monotonic_seconds());
}

std::optional<ordered_json> WebState::job(const std::string& job_id) const {
  std::lock_guard lock(jobs_lock_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

void WebState::start_job_thread(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threads_lock_);
  if (stopping_) throw Error("Die Web-App wird beendet; es wird keine Aufgabe mehr gestartet.");
  // Threads that have ended are joined here, so a long run does not collect them.
  threads_.remove_if([](const JobThread& t) { return t.done.load(); });
  // The thread keeps a reference to its slot, which a list leaves valid while other entries come
  // and go.
  JobThread& slot = threads_.emplace_back();
  try {
    slot.thread = std::jthread([&slot, body = std::move(body)](std::stop_token stop) {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
      } done{slot.done};
      body(std::move(stop));
    });
  } catch (...) {
    // An entry without a thread would never become done and would be counted as running for good.
    threads_.pop_back();
    throw;
  }
}

void WebState::stop_jobs() {
  std::list<JobThread> ending;
  {
    std::lock_guard lock(threads_lock_);
    stopping_ = true;
    for (JobThread& t : threads_) t.thread.request_stop();
    // Splicing moves the nodes, not the JobThread objects, so the slot references stay valid. The
    // joins then happen without the lock, which a job may still need in order to finish.
    ending.splice(ending.end(), threads_);
  }
  ending.clear();  // joins each
}

std::size_t WebState::running_job_threads() const {
  std::lock_guard lock(threads_lock_);
  std::size_t running = 0;
  for (const JobThread& t : threads_) running += t.done.load() ? 0 : 1;
  return running;
}

// Age counts from when the list was asked for: with a max_age of 5 s, one asked for at 10 s is
// served at 14 s but not at 15 s. The result of ask becomes the kept list only through
// keep_task_list.
std::shared_future<ordered_json> WebState::task_list(std::chrono::steady_clock::duration max_age,
                                                     const std::function<ordered_json()>& ask) {
  std::lock_guard lock(task_list_lock_);
  if (task_list_asked_at_ && system_clock().monotonic_now() - *task_list_asked_at_ < max_age) {
    return task_list_;
  }
  // valid() comes first because an empty future must not be waited on; the zero wait merely polls.
  const bool asking =
      task_list_asking_.valid() &&
      task_list_asking_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  if (!asking) task_list_asking_ = std::async(std::launch::async, ask).share();
  return task_list_asking_;
}

void WebState::keep_task_list(std::chrono::steady_clock::time_point asked_at, ordered_json list) {
  std::lock_guard lock(task_list_lock_);
  // Answers may arrive out of order: one asked for at 10 s is dropped if one from 12 s is already
  // kept.
  if (task_list_asked_at_ && *task_list_asked_at_ >= asked_at) return;
  task_list_asked_at_ = asked_at;
  std::promise<ordered_json> ready;
  ready.set_value(std::move(list));
  task_list_ = ready.get_future().share();
}

}  // namespace faehre::web
