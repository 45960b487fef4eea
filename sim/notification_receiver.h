#pragma once
// Simulated receivers of the notification channels: an ntfy-compatible push
// server and a webhook endpoint, plain HTTP on 127.0.0.1. Each records what it
// got and can be told to refuse (any status) or to hold its answer until it
// is let go, so a client's time limit shows.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faehre::sim {

struct ReceivedPost {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // letter case ignored
};

class NotificationReceiver {
 public:
  enum class Kind { ntfy, webhook };
  explicit NotificationReceiver(Kind kind);
  ~NotificationReceiver();
  NotificationReceiver(const NotificationReceiver&) = delete;
  NotificationReceiver& operator=(const NotificationReceiver&) = delete;

  // Binds 127.0.0.1 on a free port and serves on own threads.
  unsigned short start();
  // Ends held answers and joins every thread.
  void stop();
  unsigned short port() const;
  std::string base_url() const;  // http://127.0.0.1:<port>

  // ntfy: publishing needs "Authorization: Bearer <token>" (empty: no check).
  void require_token(std::string token);
  // Every later request is answered with this status (0: the normal answer).
  void refuse_with(int status);
  // Every later request waits until hold(false) or stop().
  void hold(bool hold);

  std::vector<ReceivedPost> received() const;
  // Waits until at least n requests arrived; false on time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace faehre::sim
