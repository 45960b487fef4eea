#pragma once
// The simulated booking gateway: an HTTP server on 127.0.0.1 that speaks the
// four gateway requests (session entry, login, timetable, client data) with
// cookies, records every request it receives and can be told to fail.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/gateway_scenario.h"
#include "sim/multipart.h"

namespace faehre::sim {

struct RecordedRequest {
  std::string method;
  std::string target;  // path with query, as sent
  unsigned version = 11;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<FormPart> parts;  // empty unless multipart
  std::string body;
  int response_status = 0;  // what the simulator answered
  std::string response_body;

  // First header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
  // Value of the named form field, or nothing.
  std::optional<std::string> field(std::string_view name) const;
  std::vector<std::string> field_names() const;
};

class GatewaySimulator {
 public:
  explicit GatewaySimulator(Scenario scenario = {});
  ~GatewaySimulator();
  GatewaySimulator(const GatewaySimulator&) = delete;
  GatewaySimulator& operator=(const GatewaySimulator&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and serves on own threads.
  unsigned short start(unsigned short port = 0);
  // Ends held answers and open connections at once and joins every thread.
  void stop();
  unsigned short port() const;
  std::string base_url() const;  // http://127.0.0.1:<port>

  void refuse_sessions(bool refuse);
  // Refused logins name these form fields in their formData object.
  void refuse_logins(bool refuse, std::vector<std::string> fields = {"password", "name"});
  void numeric_session_ids(bool numeric);
  // Replaces the normal answer of a path (e.g. "/client/login").
  void answer_with(const std::string& path, CannedAnswer answer);
  void answer_html(const std::string& path);
  void fail_with_status(const std::string& path, int status);
  void clear_answer(const std::string& path);
  // After the normal handling, the path answers as a hostile server would;
  // HostileMode::none ends that.
  void answer_hostile(const std::string& path, HostileMode mode);
  // Holds the answer of a path this long; stop() and release_held() end it.
  void delay(const std::string& path, std::chrono::milliseconds hold);
  void release_held();
  void set_sailing_status(const std::string& origin, const std::string& destination,
                          const std::string& date, const std::string& departure_time,
                          const std::string& status);
  // Matching timetable requests of logged-in clients fail with the status,
  // for as many answers as the failure says; the first matching one counts.
  void fail_timetable(TimetableFailure failure);
  // The status takes effect once `after_requests` timetable requests were answered.
  void change_status_after(StatusChange change);

  // Forgets every session, as the gateway does when they run out; later data
  // requests on them are refused with 403 until the client logs in anew.
  void expire_sessions();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least n requests arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Requests whose path ends with the endpoint (e.g. "/timetable"); the wait
  // as above, counting only those.
  std::size_t request_count_to(const std::string& endpoint) const;
  bool wait_for_requests_to(const std::string& endpoint, std::size_t n,
                            std::chrono::milliseconds timeout) const;
  // Logins the gateway let in (refused ones do not count).
  std::size_t granted_logins() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace faehre::sim
