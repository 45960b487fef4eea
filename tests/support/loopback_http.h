#pragma once
// Raw HTTP over loopback for tests of our servers: exact bytes out, the whole
// answer back, so malformed requests and header order can be checked.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace faehre::testing {

struct HttpReply {
  int status = 0;  // 0 when no status line came back
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  std::string body;

  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  std::vector<std::string> header_names() const;
};

struct RawExchange {
  bool half_close = true;  // signal the end of the request by closing our sending side
  std::chrono::milliseconds limit{std::chrono::seconds(10)};
};

// Sends request to 127.0.0.1:port and reads until the server closes.
HttpReply http_exchange(int port, const std::string& request, RawExchange options = {});

// "GET {target} HTTP/1.0" with a Host header for the port and the extra lines.
HttpReply http_get(int port, const std::string& target,
                   const std::vector<std::string>& extra_headers = {});

// A loopback port that nothing listens on at the moment of the call.
int free_loopback_port();

// Whether something accepts connections on 127.0.0.1:port.
bool port_is_listening(int port);

// An open connection that a test controls piece by piece.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  void send(const std::string& bytes);
  void finish_sending();   // half-close: the server sees the end of our request
  int local_port() const;  // our end's port, as the server sees the peer
  // Reads until the server closes; false when the limit passed first.
  bool read_until_closed(std::string& received, std::chrono::milliseconds limit);

 private:
  platform::Fd fd_;
};

HttpReply parse_http_reply(const std::string& raw);

}  // namespace faehre::testing
