#include "sim/notification_receiver.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace faehre::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;
using nlohmann::ordered_json;

// Asio opens sockets without close-on-exec; a child would keep the port open.
void keep_from_children(int fd) {
  // The flags are read first so that setting close-on-exec keeps the others.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Response json_response(unsigned version, int status, const ordered_json& body) {
  Response response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump() + "\n";
  // Derives Content-Length from the body, so it must come after the body is set. Keep-alive is off
  // because serve reads only one request per connection.
  response.prepare_payload();
  response.keep_alive(false);
  return response;
}

}  // namespace

std::optional<std::string> ReceivedPost::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (casefold_ascii(key) == casefold_ascii(name)) return value;
  }
  return std::nullopt;
}

struct NotificationReceiver::Impl {
  Kind kind;
  // Guards the log, the token, the refusal status, both flags below and next_id. It is mutable so
  // that the const readers can lock it.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<ReceivedPost> log;
  std::string token;
  int refuse_status = 0;
  bool holding = false;
  bool stopping = false;
  int next_id = 1;

  asio::io_context ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread io_thread;
  // Guards the thread list, the socket set and closing_connections, which the accept loop, the
  // connection threads and stop share.
  std::mutex connections_mu;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;
  bool closing_connections = false;
  unsigned short port = 0;

  explicit Impl(Kind k) : kind(k) {}

  void accept_next() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      {
        std::lock_guard lock(connections_mu);
        // By then stop has taken the thread list, so a thread added now would never be joined. The
        // socket closes when the handler returns.
        if (closing_connections) return;
        keep_from_children(socket.native_handle());
        // Registered before the thread starts, so that the erase in serve finds the entry.
        open_sockets.insert(socket.native_handle());
        connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
      }
      accept_next();
    });
  }

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    beast::flat_buffer buffer;
    beast::error_code ec;
    http::request_parser<http::string_body> parser;
    // A body above 1 MiB makes the read fail; the connection then closes with no answer and no log
    // entry.
    parser.body_limit(1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (!ec) {
      if (const auto response = respond(parser.release())) http::write(socket, *response, ec);
    }
    {
      std::lock_guard lock(connections_mu);
      // Must happen before the close: afterwards the system may reuse the number, and stop would
      // shut down a foreign socket.
      open_sockets.erase(fd);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  std::optional<Response> respond(const http::request<http::string_body>& request) {
    ReceivedPost post;
    post.method = std::string(request.method_string());
    post.target = std::string(request.target());
    for (const auto& f : request) {
      post.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    post.body = request.body();

    std::unique_lock lock(mu);
    // Logged before any decision, so held and refused requests count for wait_for too.
    log.push_back(post);
    changed.notify_all();
    // Waiting releases the mutex, so other requests can still be logged and hold can lift the
    // hold. The settings are read only afterwards, so changes made during the hold apply to this
    // answer.
    changed.wait(lock, [&] { return stopping || !holding; });
    if (stopping) return std::nullopt;
    const unsigned version = request.version();
    // A set refusal comes before the checks of method, kind and token; 0 turns it off.
    if (refuse_status != 0) {
      return json_response(version, refuse_status, {{"http", refuse_status}, {"error", "refused"}});
    }
    if (post.method != "POST") return json_response(version, 405, {{"error", "POST only"}});
    if (kind == Kind::webhook) return json_response(version, 200, {{"ok", true}});

    // An empty token switches the check off. With token abc the header value must be exactly
    // "Bearer abc".
    if (!token.empty() && post.header("Authorization").value_or("") != "Bearer " + token) {
      return json_response(version, 401,
                           {{"code", 40101}, {"http", 401}, {"error", "unauthorized"}});
    }
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    const ordered_json message = ordered_json::parse(post.body, nullptr, false);
    if (!message.is_object() || !message.contains("topic") || !message["topic"].is_string()) {
      return json_response(version, 400, {{"code", 40001}, {"http", 400}, {"error", "no topic"}});
    }
    // The mutex is still held, so ids are unique: m1, m2 and so on. Refused messages use none up.
    return json_response(version, 200,
                         {{"id", "m" + std::to_string(next_id++)},
                          {"event", "message"},
                          {"topic", message["topic"]},
                          {"title", message.value("title", "")},
                          {"message", message.value("message", "")}});
  }
};

NotificationReceiver::NotificationReceiver(Kind kind) : impl_(std::make_unique<Impl>(kind)) {}

NotificationReceiver::~NotificationReceiver() { stop(); }

unsigned short NotificationReceiver::start() {
  auto& d = *impl_;
  d.acceptor = std::make_unique<tcp::acceptor>(d.ioc);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  d.acceptor->open(endpoint.protocol());
  keep_from_children(d.acceptor->native_handle());
  d.acceptor->set_option(asio::socket_base::reuse_address(true));
  d.acceptor->bind(endpoint);
  d.acceptor->listen();
  // Port 0 let the system choose, so the real number is known only after the bind.
  d.port = d.acceptor->local_endpoint().port();
  // Queued before the thread starts, because run returns at once when there is no work.
  d.accept_next();
  d.io_thread = std::thread([&d] { d.ioc.run(); });
  return d.port;
}

void NotificationReceiver::stop() {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    // Releases held answers first; their threads then close without answering and can be joined.
    d.stopping = true;
  }
  d.changed.notify_all();
  if (d.io_thread.joinable()) {
    // The acceptor is closed on the thread that uses it. The pending accept then fails and queues
    // no successor, so run ends.
    asio::post(d.ioc, [&d] {
      beast::error_code ec;
      d.acceptor->close(ec);
    });
    d.io_thread.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(d.connections_mu);
    d.closing_connections = true;
    // Shutting down ends blocked reads and writes but leaves the closing to serve, which owns the
    // socket.
    for (int fd : d.open_sockets) ::shutdown(fd, SHUT_RDWR);
    threads.swap(d.connections);
  }
  // Joined without the lock, since serve needs it to remove its socket. A repeated stop finds
  // nothing left to join.
  for (auto& t : threads) t.join();
}

unsigned short NotificationReceiver::port() const { return impl_->port; }

std::string NotificationReceiver::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void NotificationReceiver::require_token(std::string token) {
  std::lock_guard lock(impl_->mu);
  impl_->token = std::move(token);
}

void NotificationReceiver::refuse_with(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->refuse_status = status;
}

void NotificationReceiver::hold(bool hold) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->holding = hold;
  }
  impl_->changed.notify_all();
}

std::vector<ReceivedPost> NotificationReceiver::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

bool NotificationReceiver::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The count is checked before waiting, so requests that arrived earlier satisfy the call at
  // once.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

}  // namespace faehre::sim
