#include "web/web_state.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "base/timestamps.h"
#include "core/signature.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

std::string random_url_safe(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("Der Zufallsgenerator des Systems ist nicht verfügbar.");
  }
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
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct WebState::Shared {
  mutable std::mutex last_error_mutex;
  std::string last_error;
  mutable std::mutex jobs_lock;
  std::map<std::string, ordered_json> jobs;
  // Monotonic end of each finished job; unfinished ones are never dropped.
  std::map<std::string, double> finished;

  std::string add_job(const std::string& label);
  void prune_finished(double now);
};

void WebState::Shared::prune_finished(double now) {
  for (auto it = finished.begin(); it != finished.end();) {
    if (now - it->second > FINISHED_JOB_SECONDS) {
      jobs.erase(it->first);
      it = finished.erase(it);
    } else {
      ++it;
    }
  }
  while (finished.size() > MAX_FINISHED_JOBS) {
    auto oldest = finished.begin();
    for (auto it = finished.begin(); it != finished.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    jobs.erase(oldest->first);
    finished.erase(oldest);
  }
}

std::string WebState::Shared::add_job(const std::string& label) {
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
                         {"started_at", local_iso_microseconds(std::chrono::system_clock::now())},
                         {"started_monotonic", now}};
  std::string id = new_job_id();
  while (jobs.contains(id)) id = new_job_id();
  record["id"] = id;
  jobs.emplace(id, std::move(record));
  return id;
}

std::string new_csrf_token() { return random_url_safe(32); }

std::string new_job_id() { return random_url_safe(12); }

std::string local_iso_microseconds(std::chrono::system_clock::time_point moment) {
  const std::string whole = format_local_iso(moment);  // ...THH:MM:SS+HH:MM
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          moment - std::chrono::floor<std::chrono::seconds>(moment))
                          .count();
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
  return whole.substr(0, 19) + fraction + whole.substr(19);
}

WebState::WebState(std::string token, std::string id)
    : csrf_token(std::move(token)),
      installation_id(std::move(id)),
      shared_(std::make_shared<Shared>()) {}

std::string WebState::last_error() const {
  std::lock_guard lock(shared_->last_error_mutex);
  return shared_->last_error;
}

void WebState::set_last_error(std::string_view message) {
  std::lock_guard lock(shared_->last_error_mutex);
  shared_->last_error = std::string(message);
}

std::string WebState::create_job(const std::string& label) {
  std::lock_guard lock(shared_->jobs_lock);
  return shared_->add_job(label);
}

std::pair<std::string, bool> WebState::running_or_new_job(const std::string& label) {
  std::lock_guard lock(shared_->jobs_lock);
  for (const auto& [id, record] : shared_->jobs) {
    if (record["label"] == label && record["status"] == "running") return {id, false};
  }
  return {shared_->add_job(label), true};
}

std::optional<ordered_json> WebState::running_job(const std::string& label) const {
  std::lock_guard lock(shared_->jobs_lock);
  for (const auto& [id, record] : shared_->jobs) {
    if (record["label"] == label && record["status"] == "running") return record;
  }
  return std::nullopt;
}

void WebState::update_job(const std::string& job_id, const ordered_json& values) {
  std::lock_guard lock(shared_->jobs_lock);
  const auto it = shared_->jobs.find(job_id);
  if (it == shared_->jobs.end() || !values.is_object()) return;
  for (const auto& [key, value] : values.items()) it->second[key] = value;
  if (it->second["status"] != "running") shared_->finished.emplace(job_id, monotonic_seconds());
}

std::optional<ordered_json> WebState::job(const std::string& job_id) const {
  std::lock_guard lock(shared_->jobs_lock);
  const auto it = shared_->jobs.find(job_id);
  if (it == shared_->jobs.end()) return std::nullopt;
  return it->second;
}

}  // namespace faehre::web
