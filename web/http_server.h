#pragma once
// The transport layer: a loopback listener on Boost.Beast that speaks
// HTTP/1.0, one request per connection, each connection on its own thread,
// served only when the connecting socket belongs to our own account.
// Accepting never waits on a connection being served, and neither a stalled
// client nor running out of descriptors or threads stops the listener.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket_owner.h"
#include "web/http_message.h"

namespace faehre::web {

using RequestFunction = std::function<Response(const Request&, BodySource&)>;

struct ListenerOptions {
  std::string server_header;
  // The request log; empty for none.
  std::function<void(std::string_view)> log;
  // The whole request, header and body, must arrive within this time from
  // acceptance, so a slow or silent client cannot hold its connection and
  // thread for longer. A loopback client needs far less for the largest
  // request we take.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(15)};
  // Request line and header fields together; beyond it the answer is 431.
  std::size_t header_limit = 16 * 1024;
  // Who owns the socket at the other end of a connection (fd); only the
  // account we run under is served. Empty asks the kernel; tests stand in.
  std::function<platform::SocketOwner(int fd)> peer_owner;
  // Starts a detached thread that runs body; throws when no thread can be had.
  // Empty for std::thread; tests make it fail.
  std::function<void(std::function<void()> body)> start_thread;
};

class HttpListener {
 public:
  // Binds 127.0.0.1:port at once (0 picks a free port); throws when it cannot.
  HttpListener(int port, RequestFunction handler, ListenerOptions options);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  int port() const;

  // Accepts connections until stop(), in the calling thread.
  void serve();

  // From any thread: closes the listener and cuts off open connections,
  // waiting a little for their threads.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The request reader and the answer's writing without a socket: the bytes a
// client sent (the whole request) in, the bytes a connection would send
// back out; empty when a connection would wait for more. The peer is taken to
// be our own account on 127.0.0.1.
std::string answer_request_bytes(std::string_view bytes, const RequestFunction& handler,
                                 const ListenerOptions& options);

}  // namespace faehre::web
