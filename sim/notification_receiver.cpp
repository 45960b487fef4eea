/*
 * Serves one request per connection, logs it and answers as an ntfy server or a plain webhook
 * would. The connection threads pass through respond(), which shares the log, the settings and one
 * condition variable with the public methods under a single mutex. That variable is signalled for
 * a new log entry, a changed hold and stopping, so wait_for() and held answers can both wait on
 * it.
 */
#include "sim/notification_receiver.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "sim/loopback_server.h"

namespace faehre::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;
using nlohmann::ordered_json;

// prepare_payload() derives Content-Length from the body and so has to follow its assignment.
// Keep-alive is off because serve() reads a single request per connection.
Response json_response(unsigned version, int status, const ordered_json& body) {
  Response response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump() + "\n";
  response.prepare_payload();
  response.keep_alive(false);
  return response;
}

}  // namespace

// The first match wins when a header is repeated. An absent header gives nullopt, a present but
// empty one an empty string.
std::optional<std::string> ReceivedPost::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (casefold_ascii(key) == casefold_ascii(name)) return value;
  }
  return std::nullopt;
}

struct NotificationReceiver::Impl {
  Kind kind;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<ReceivedPost> log;
  std::string token;
  int refuse_status = 0;
  bool holding = false;
  bool stopping = false;
  int next_id = 1;

  // Last, so that its threads are joined before the state they use goes.
  LoopbackServer server{[this](tcp::socket& socket) { serve(socket); }};

  explicit Impl(Kind k) : kind(k) {}

  // A request that cannot be read, or whose body exceeds 1 MiB, is neither logged nor answered;
  // the server skeleton then closes the socket.
  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (!ec) {
      if (const auto response = respond(parser.release())) http::write(socket, *response, ec);
    }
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
    // Logged before the hold and all checks, so received() also shows refused requests and
    // wait_for() can return while the client still waits for its answer.
    log.push_back(post);
    changed.notify_all();
    // Waiting releases the mutex, so other requests can arrive and settings can change. Those are
    // read afterwards: a refuse_with() called during a hold also applies to the held request.
    changed.wait(lock, [&] { return stopping || !holding; });
    if (stopping) return std::nullopt;
    const unsigned version = request.version();
    // Comes before the method and token checks, so a set status overrides them for both kinds.
    if (refuse_status != 0) {
      return json_response(version, refuse_status, {{"http", refuse_status}, {"error", "refused"}});
    }
    if (post.method != "POST") return json_response(version, 405, {{"error", "POST only"}});
    if (kind == Kind::webhook) return json_response(version, 200, {{"ok", true}});

    if (!token.empty() && post.header("Authorization").value_or("") != "Bearer " + token) {
      return json_response(version, 401,
                           {{"code", 40101}, {"http", 401}, {"error", "unauthorized"}});
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and ends in the 400 below.
    const ordered_json message = ordered_json::parse(post.body, nullptr, false);
    if (!message.is_object() || !message.contains("topic") || !message["topic"].is_string()) {
      return json_response(version, 400, {{"code", 40001}, {"http", 400}, {"error", "no topic"}});
    }
    // The number is taken under the mutex and just for accepted messages: after a first answer
    // with m1, a refused request leaves m2 for the next accepted one.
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

unsigned short NotificationReceiver::start() { return impl_->server.start(0); }

// The flag has to be set before the server stops: that call joins the connection threads, and one
// still held in respond() would block it.
void NotificationReceiver::stop() {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
  }
  d.changed.notify_all();
  d.server.stop();
}

unsigned short NotificationReceiver::port() const { return impl_->server.port(); }

std::string NotificationReceiver::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->server.port());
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

// Returns at once if n requests are already logged. The log is not emptied, so n counts from the
// construction of the receiver, not from this call.
bool NotificationReceiver::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

}  // namespace faehre::sim
