#include "web/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/text.h"

namespace faehre::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                DAYS.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                MONTHS.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return text.data();
}

namespace {

constexpr std::size_t LOGGED_LINE_LIMIT = 400;
// After answering, unread request bytes are drained for a moment so the
// client sees the answer rather than a reset connection.
constexpr std::size_t DRAIN_LIMIT = 4 * 1024 * 1024;
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
constexpr auto STOP_WAIT = std::chrono::seconds(2);

struct Outcome {
  beast::error_code error;
  std::size_t bytes = 0;
};

// Content-Length is judged by the request handler, in its place among the
// checks, so the header parser never sees it.
std::string without_content_length(std::string_view header, std::vector<std::string>& lengths) {
  std::string kept;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find("\r\n", start);
    end = end == std::string_view::npos ? header.size() : end + 2;
    const std::string_view line = header.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (start > 0 && colon != std::string_view::npos &&
        casefold_ascii(line.substr(0, colon)) == "content-length") {
      std::string value(line.substr(colon + 1));
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      lengths.push_back(trim(value));
    } else {
      kept.append(line);
    }
    start = end;
  }
  return kept;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection>, public BodySource {
 public:
  Connection(std::unique_ptr<net::io_context> context, tcp::socket socket,
             std::shared_ptr<const RequestFunction> handler,
             std::shared_ptr<const ListenerOptions> options)
      : context_(std::move(context)),
        stream_(std::move(socket)),
        handler_(std::move(handler)),
        options_(std::move(options)) {}

  void serve() {
    try {
      exchange();
    } catch (const std::exception&) {
      // One broken connection never ends the server.
    }
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  // From any thread; takes effect on the connection's own thread.
  void cancel() {
    // Weak: a handler left in our own context must not keep us alive.
    net::post(*context_, [weak = weak_from_this()] {
      const auto self = weak.lock();
      if (!self) return;
      self->cancelled_ = true;
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  std::string read(std::size_t count) override {
    std::string body = buffer_.substr(0, count);
    buffer_.erase(0, body.size());
    if (body.size() < count) {
      // Our own timer, not the stream's: that one would close the socket and
      // leave no way to answer.
      stream_.expires_never();
      net::steady_timer timer(*context_);
      timer.expires_after(options_->read_timeout);
      timer.async_wait([this](beast::error_code error) {
        beast::error_code ignored;
        if (!error) stream_.socket().cancel(ignored);
      });
      std::string rest(count - body.size(), '\0');
      // A client that stops sending or closes leaves us with fewer bytes.
      const Outcome outcome = run([&](auto done) {
        net::async_read(
            stream_, net::buffer(rest),
            [&timer, done = std::move(done)](beast::error_code error, std::size_t bytes) mutable {
              timer.cancel();
              done(error, bytes);
            });
      });
      rest.resize(outcome.bytes);
      body += rest;
    }
    return body;
  }

 private:
  template <typename Start>
  Outcome run(Start start) {
    if (cancelled_) return {net::error::operation_aborted, 0};
    std::optional<Outcome> outcome;
    start([&outcome](beast::error_code error, std::size_t bytes) {
      outcome = Outcome{error, bytes};
    });
    context_->restart();
    context_->run();
    return outcome.value_or(Outcome{net::error::operation_aborted, 0});
  }

  void log(std::string_view line) const {
    if (options_->log) options_->log(line);
  }

  void exchange() {
    stream_.expires_after(options_->read_timeout);
    const Outcome header_read = run([&](auto done) {
      net::async_read_until(stream_, net::dynamic_buffer(buffer_, options_->header_limit),
                            "\r\n\r\n", std::move(done));
    });
    std::string first_line = buffer_.substr(0, std::min(buffer_.find("\r\n"), buffer_.size()));
    if (first_line.size() > LOGGED_LINE_LIMIT) first_line.resize(LOGGED_LINE_LIMIT);
    if (header_read.error == net::error::not_found) {
      respond(plain_error(431), first_line);
      return;
    }
    if (header_read.error) {
      // Silent, slow or vanished clients get no answer.
      if (!buffer_.empty()) log("Anfrage abgebrochen, bevor sie vollständig war.");
      return;
    }

    Request request;
    std::vector<std::string> lengths;
    const std::string header =
        without_content_length(std::string_view(buffer_).substr(0, header_read.bytes), lengths);
    buffer_.erase(0, header_read.bytes);

    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    beast::error_code parse_error;
    parser.put(net::buffer(header), parse_error);
    if (parse_error || !parser.is_header_done()) {
      respond(plain_error(400), first_line);
      return;
    }
    const auto& message = parser.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.request_line = first_line;
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    for (const std::string& length : lengths)
      request.headers.emplace_back("Content-Length", length);
    beast::error_code ignored;
    const auto remote = stream_.socket().remote_endpoint(ignored);
    if (!ignored) request.client_host = remote.address().to_string();

    respond((*handler_)(request, *this), first_line, request.method == "HEAD");
  }

  void respond(Response response, const std::string& request_line, bool head = false) {
    if (response.error_page) {
      log("Fehlerantwort " + std::to_string(response.status) + " (" +
          std::string(reason_phrase(response.status)) + ")");
    }
    log("\"" + request_line + "\" " + std::to_string(response.status) + " -");

    http::response<http::string_body> out;
    out.version(10);
    out.result(response.status);
    out.set(http::field::server, options_->server_header);
    out.set(http::field::date, http_date(std::chrono::system_clock::now()));
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    if (!head) out.body() = std::move(response.body);

    stream_.expires_after(options_->write_timeout);
    const Outcome written =
        run([&](auto done) { http::async_write(stream_, out, std::move(done)); });
    if (written.error) return;

    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(DRAIN_TIME);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    while (drained < DRAIN_LIMIT) {
      const Outcome part =
          run([&](auto done) { stream_.async_read_some(net::buffer(sink), std::move(done)); });
      if (part.error) break;
      drained += part.bytes;
    }
  }

  std::unique_ptr<net::io_context> context_;
  beast::tcp_stream stream_;
  std::shared_ptr<const RequestFunction> handler_;
  std::shared_ptr<const ListenerOptions> options_;
  std::string buffer_;
  bool cancelled_ = false;
};

struct HttpListener::Impl : std::enable_shared_from_this<HttpListener::Impl> {
  net::io_context context;
  tcp::acceptor acceptor{context};
  std::shared_ptr<const RequestFunction> handler;
  std::shared_ptr<const ListenerOptions> options;

  std::mutex mutex;
  std::condition_variable idle;
  std::set<std::shared_ptr<Connection>> open;
  bool stopped = false;

  // The handler holds no owning pointer: the context, and with it any pending
  // handler, is a member.
  void accept_next() {
    auto connection_context = std::make_unique<net::io_context>(1);
    net::io_context& target = *connection_context;
    acceptor.async_accept(target, [this, context = std::move(connection_context)](
                                      beast::error_code error, tcp::socket socket) mutable {
      if (error == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!error) start(std::move(context), std::move(socket));
      accept_next();
    });
  }

  void start(std::unique_ptr<net::io_context> connection_context, tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(connection_context), std::move(socket),
                                                   handler, options);
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      open.insert(connection);
    }
    // Not joined: a connection must not keep the process alive at exit.
    std::thread([connection, weak = weak_from_this()] {
      connection->serve();
      if (auto impl = weak.lock()) impl->finished(connection);
    }).detach();
  }

  void finished(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    open.erase(connection);
    if (open.empty()) idle.notify_all();
  }

  void stop() {
    net::post(context, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
      context.stop();
    });
    std::unique_lock lock(mutex);
    stopped = true;
    for (const auto& connection : open) connection->cancel();
    idle.wait_for(lock, STOP_WAIT, [this] { return open.empty(); });
  }
};

HttpListener::HttpListener(int port, RequestFunction handler, ListenerOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::make_shared<const RequestFunction>(std::move(handler));
  impl_->options = std::make_shared<const ListenerOptions>(std::move(options));
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpListener::~HttpListener() { stop(); }

int HttpListener::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpListener::serve() {
  impl_->accept_next();
  impl_->context.run();
}

void HttpListener::stop() {
  if (!impl_) return;
  impl_->stop();
}

}  // namespace faehre::web
