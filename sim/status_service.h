#pragma once
// A simulated central status service: an HTTPS server on 127.0.0.1 with a
// throwaway certificate that answers every request with a canned response and
// records what it received.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/hostile_answers.h"

namespace faehre::sim {

struct TlsFiles {
  std::filesystem::path ca_file;    // the CA a client must trust
  std::filesystem::path cert_file;  // leaf for localhost and 127.0.0.1
  std::filesystem::path key_file;
};

// A fresh CA and leaf certificate in the folder, made with the openssl tool.
TlsFiles make_test_certificates(const std::filesystem::path& folder);

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  std::string body = "{}";
};

struct StatusRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // empty when absent
};

class StatusService {
 public:
  explicit StatusService(const TlsFiles& tls);
  ~StatusService();
  StatusService(const StatusService&) = delete;
  StatusService& operator=(const StatusService&) = delete;

  // https://127.0.0.1:<port><path>
  std::string url(const std::string& path = "/morvent/kojenwacht-dienst/public/status.php") const;
  unsigned short port() const;

  void respond_with(CannedResponse response);
  // Answers as a hostile server would (redirect: a 302 carrying the canned
  // answer; deep: 10,000 levels, within the size a status answer may have);
  // HostileMode::none goes back to the canned answer alone.
  void respond_hostile(HostileMode mode);
  std::vector<StatusRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace faehre::sim
