#pragma once
// The state one run of the web-app server shares between its request and
// job threads.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace faehre::web {

// 32 bytes of the cryptographic random source, URL-safe Base64 without
// padding: 43 characters.
std::string new_csrf_token();

// 12 random bytes the same way: 16 characters.
std::string new_job_id();

// Local time with microseconds and UTC offset, e.g. 2025-06-02T10:15:00.123456+02:00.
std::string local_iso_microseconds(std::chrono::system_clock::time_point moment);

inline constexpr double FINISHED_JOB_SECONDS = 3600.0;
inline constexpr std::size_t MAX_FINISHED_JOBS = 200;

// Copies share the job table and the last error.
class WebState {
 public:
  WebState(std::string csrf_token, std::string installation_id);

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

 private:
  // Copies share it: a job thread keeps its own copy, so a job that outlives
  // the request (or the serving loop) still has somewhere to write.
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace faehre::web
