#include "tests/support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/text.h"
#include "platform/fd.h"

namespace faehre::testing {
namespace {

// Port 0 is allowed and lets bind choose a free port.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

platform::Fd connect_to(int port) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::runtime_error("socket failed");
  const sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  return fd;
}

}  // namespace

// With a repeated header the first one received wins; use the headers list to see them all.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (casefold_ascii(key) == casefold_ascii(name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// Splits at the first blank line. "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\nhi" gives status 404, one
// header A with value b, and body "hi". Without a blank line everything counts as head and the
// body is empty.
HttpReply parse_http_reply(const std::string& raw) {
  HttpReply reply;
  const std::size_t end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, end);
  reply.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::size_t start = 0;
  bool first = true;
  // An empty head still gets one round, leaving an empty status line. After the last line start is
  // head.size() + 2, which ends the loop.
  while (start <= head.size()) {
    std::size_t stop = head.find("\r\n", start);
    if (stop == std::string::npos) stop = head.size();
    const std::string line = head.substr(start, stop - start);
    start = stop + 2;
    if (first) {
      first = false;
      reply.status_line = line;
      // In "HTTP/1.0 200" the code begins at offset 9 and is three characters long, hence the
      // minimum of 12. A shorter line leaves status at 0.
      if (line.rfind("HTTP/", 0) == 0 && line.size() >= 12)
        reply.status = std::stoi(line.substr(9, 3));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    reply.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return reply;
}

LoopbackConnection::LoopbackConnection(int port) : fd_(connect_to(port)) {}

LoopbackConnection::~LoopbackConnection() = default;

void LoopbackConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server may close early; what it answered still counts
    sent += static_cast<std::size_t>(n);
  }
}

void LoopbackConnection::finish_sending() { ::shutdown(fd_.get(), SHUT_WR); }

int LoopbackConnection::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool LoopbackConnection::read_until_closed(std::string& received, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

// The result of the read is not checked: at the limit, whatever has arrived by then is parsed, and
// an empty answer gives status 0.
HttpReply http_exchange(int port, const std::string& request, RawExchange options) {
  LoopbackConnection connection(port);
  connection.send(request);
  if (options.half_close) connection.finish_sending();
  std::string received;
  connection.read_until_closed(received, options.limit);
  return parse_http_reply(received);
}

// Extra lines are passed without their line ending, which is added here. The last "\r\n" forms the
// blank line that ends the request head.
HttpReply http_get(int port, const std::string& target,
                   const std::vector<std::string>& extra_headers) {
  std::string request =
      "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : extra_headers) request += line + "\r\n";
  return http_exchange(port, request + "\r\n");
}

int free_loopback_port() {
  const platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool port_is_listening(int port) {
  try {
    connect_to(port);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace faehre::testing
