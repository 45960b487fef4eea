#include "web/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/timestamps.h"
#include "core/text.h"
#include "platform/fd.h"
#include "platform/socket_owner.h"

namespace faehre::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t LOGGED_LINE_LIMIT = 400;
// After answering, unread request bytes are drained for a moment so the
// client sees the answer rather than a reset connection.
constexpr std::size_t DRAIN_LIMIT = 4 * 1024 * 1024;
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
constexpr auto STOP_WAIT = std::chrono::seconds(2);
// Out of descriptors, memory or threads: how long until accepting is tried
// again.
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// Content-Length is judged by the request handler, in its place among the
// checks, so the header parser never sees it; Transfer-Encoding is refused
// here, as we never read a body in chunks.
struct FramingFields {
  std::string kept;  // the header without them
  std::vector<std::string> lengths;
  bool transfer_encoding = false;
};

FramingFields split_framing_fields(std::string_view header) {
  FramingFields out;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find("\r\n", start);
    end = end == std::string_view::npos ? header.size() : end + 2;
    const std::string_view line = header.substr(start, end - start);
    const std::size_t colon = line.find(':');
    const std::string name =
        start > 0 && colon != std::string_view::npos ? casefold_ascii(line.substr(0, colon)) : "";
    if (name == "content-length") {
      std::string value(line.substr(colon + 1));
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      out.lengths.push_back(trim(value));
    } else if (name == "transfer-encoding") {
      out.transfer_encoding = true;
    } else {
      out.kept.append(line);
    }
    start = end;
  }
  return out;
}

template <typename Buffers, typename Vec>
int gather(const Buffers& buffers, std::array<iovec, 16>& vec) {
  int count = 0;
  for (auto it = net::buffer_sequence_begin(buffers);
       it != net::buffer_sequence_end(buffers) && count < static_cast<int>(vec.size()); ++it) {
    const Vec buffer(*it);
    if (buffer.size() == 0) continue;
    vec[static_cast<std::size_t>(count)].iov_base =
        const_cast<void*>(static_cast<const void*>(buffer.data()));
    vec[static_cast<std::size_t>(count)].iov_len = buffer.size();
    ++count;
  }
  return count;
}

// The peer's address as text, "127.0.0.1" or "::1".
std::string address_text(const sockaddr_storage& peer, socklen_t peer_size) {
  tcp::endpoint remote;
  if (peer_size == 0 || peer_size > remote.capacity()) return "";
  std::memcpy(remote.data(), &peer, peer_size);
  remote.resize(peer_size);
  return remote.address().to_string();
}

// "127.0.0.1:40312" or "[::1]:40312", for the log.
std::string endpoint_text(const sockaddr_storage& peer, socklen_t peer_size) {
  tcp::endpoint remote;
  if (peer_size == 0 || peer_size > remote.capacity()) return "unbekannt";
  std::memcpy(remote.data(), &peer, peer_size);
  remote.resize(peer_size);
  const std::string address = remote.address().to_string();
  const std::string shown = remote.address().is_v6() ? "[" + address + "]" : address;
  return shown + ":" + std::to_string(remote.port());
}

// Why a connection ended without an answer, in the log's words.
std::string broken_reason(const beast::error_code& error, bool anything_read) {
  if (error == net::error::eof) {
    return anything_read ? "Anfrage vor ihrem Ende abgebrochen" : "ohne Anfrage geschlossen";
  }
  if (error == net::error::timed_out) return "Anfrage nicht innerhalb der Frist vollständig";
  if (error == net::error::operation_aborted) return "Server wird beendet";
  if (error == net::error::connection_reset) return "von der Gegenstelle zurückgesetzt";
  if (error == net::error::broken_pipe) return "Gegenstelle liest nicht mehr";
  return "Verbindungsfehler (Systemfehler " + std::to_string(error.value()) + ")";
}

http::response<http::string_body> wire_response(Response response, bool head,
                                                const std::string& server_header) {
  http::response<http::string_body> out;
  out.version(10);
  out.result(response.status);
  out.set(http::field::server, server_header);
  out.set(http::field::date, rfc7231_date(system_clock().now()));
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  // Neither our pages nor our API hand their address to anyone they link to.
  out.set("Referrer-Policy", "no-referrer");
  if (!head) out.body() = std::move(response.body);
  return out;
}

std::string logged_first_line(std::string_view received) {
  std::string line(received.substr(0, std::min(received.find("\r\n"), received.size())));
  if (line.size() > LOGGED_LINE_LIMIT) line.resize(LOGGED_LINE_LIMIT);
  return line;
}

// One request's head, or the answer that refuses it. Framing we would have to
// guess at is refused rather than guessed.
struct RequestHead {
  std::optional<Request> request;
  Response refusal;
};

RequestHead read_head(std::string_view header, const std::string& first_line,
                      std::size_t header_limit, std::string client_host) {
  RequestHead out;
  const FramingFields framing = split_framing_fields(header);
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(header_limit, std::numeric_limits<std::uint32_t>::max())));
  beast::error_code parse_error;
  parser.put(net::buffer(framing.kept), parse_error);
  if (parse_error || !parser.is_header_done()) {
    out.refusal = plain_error(400);
    return out;
  }
  const auto& message = parser.get();
  if (framing.transfer_encoding) {
    out.refusal = plain_error(501);
    return out;
  }
  const bool lengths_differ = std::adjacent_find(framing.lengths.begin(), framing.lengths.end(),
                                                 std::not_equal_to<>()) != framing.lengths.end();
  if (lengths_differ || message.count(http::field::host) > 1 ||
      message.count(http::field::origin) > 1) {
    out.refusal = plain_error(400);
    return out;
  }
  Request& request = out.request.emplace();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.request_line = first_line;
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (!framing.lengths.empty()) request.headers.emplace_back("Content-Length", framing.lengths[0]);
  if (!client_host.empty()) request.client_host = std::move(client_host);
  return out;
}

}  // namespace

// A connected socket that its own thread reads and writes in blocking style,
// every wait bounded by one deadline. Meets Asio's synchronous stream
// requirements, so Asio reads and Beast writes on it directly; no event loop
// per connection.
class DeadlineSocket {
 public:
  DeadlineSocket(int fd, const std::atomic<bool>& cancelled) : fd_(fd), cancelled_(cancelled) {}

  void expires_at(Clock::time_point deadline) { deadline_ = deadline; }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& error) {
    std::array<iovec, 16> vec{};
    const int count = gather<Buffers, net::mutable_buffer>(buffers, vec);
    error = {};
    if (count == 0) return 0;
    for (;;) {
      if (cancelled_) {
        error = net::error::operation_aborted;
        return 0;
      }
      const ssize_t got = ::readv(fd_, vec.data(), count);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) {
        error = net::error::eof;
        return 0;
      }
      if (!retry(POLLIN, error)) return 0;
    }
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& error) {
    std::array<iovec, 16> vec{};
    const int count = gather<Buffers, net::const_buffer>(buffers, vec);
    error = {};
    if (count == 0) return 0;
    msghdr message{};
    message.msg_iov = vec.data();
    message.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      if (cancelled_) {
        error = net::error::operation_aborted;
        return 0;
      }
      // No SIGPIPE for a client that went away.
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (!retry(POLLOUT, error)) return 0;
    }
  }

  // count bytes of file from its start, straight from the file's pages.
  void send_file(int file, std::size_t count, beast::error_code& error) {
    error = {};
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < count) {
      if (cancelled_) {
        error = net::error::operation_aborted;
        return;
      }
      const ssize_t sent = ::sendfile(fd_, file, &offset, count - static_cast<std::size_t>(offset));
      if (sent > 0) continue;
      if (sent == 0) {
        error = net::error::eof;  // the file is shorter than its text
        return;
      }
      if (!retry(POLLOUT, error)) return;
    }
  }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code error;
    const std::size_t n = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return n;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code error;
    const std::size_t n = write_some(buffers, error);
    if (error) throw beast::system_error(error);
    return n;
  }

 private:
  // After a failed call: waits when the socket is only not ready yet.
  bool retry(short events, beast::error_code& error) {
    const int code = errno;
    if (code == EINTR) return true;
    if (code != EAGAIN && code != EWOULDBLOCK) {
      error.assign(code, beast::system_category());
      return false;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      error = net::error::timed_out;
      return false;
    }
    pollfd wanted{fd_, events, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) {
      error.assign(errno, beast::system_category());
      return false;
    }
    return true;  // ready, timed out or interrupted: the next round tells
  }

  int fd_;
  const std::atomic<bool>& cancelled_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

class Connection : public BodySource {
 public:
  Connection(platform::Fd fd, const sockaddr_storage& peer, socklen_t peer_size,
             std::shared_ptr<const RequestFunction> handler,
             std::shared_ptr<const ListenerOptions> options)
      : fd_(std::move(fd)),
        peer_(peer),
        peer_size_(peer_size),
        socket_(fd_.get(), cancelled_),
        handler_(std::move(handler)),
        options_(std::move(options)),
        request_deadline_(Clock::now() + options_->request_timeout) {}

  ~Connection() override { close(); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void serve() {
    try {
      if (peer_is_owner()) exchange();
    } catch (const std::exception& e) {
      // One broken connection never ends the server.
      log("Verbindung von " + peer_text() + " wegen eines internen Fehlers beendet: " + e.what());
    }
    close();
  }

  // From any thread: wakes the connection's thread, which then gives up.
  void cancel() {
    std::lock_guard lock(fd_mutex_);
    cancelled_ = true;
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
  }

  std::string read(std::size_t count) override {
    std::string body = buffer_.substr(0, count);
    buffer_.erase(0, body.size());
    if (body.size() < count) {
      // The body shares the request's deadline with the header; a client that
      // stops sending or closes leaves us with fewer bytes.
      socket_.expires_at(request_deadline_);
      std::string rest(count - body.size(), '\0');
      beast::error_code error;
      rest.resize(net::read(socket_, net::buffer(rest), error));
      body += rest;
      if (error)
        log("Anfrage von " + peer_text() + " unvollständig: " + broken_reason(error, true));
    }
    body_read_ += body.size();
    return body;
  }

 private:
  void close() {
    std::lock_guard lock(fd_mutex_);
    fd_.reset();
  }

  void log(std::string_view line) const {
    if (options_->log) options_->log(line);
  }

  std::string peer_text() const { return endpoint_text(peer_, peer_size_); }

  // Loopback is shared by every account on the machine: only sockets of the
  // account we run under may talk to us. Decided before a byte is read.
  bool peer_is_owner() {
    const platform::SocketOwner owner = options_->peer_owner ? options_->peer_owner(fd_.get())
                                                             : platform::tcp_peer_owner(fd_.get());
    if (owner.uid && *owner.uid == ::geteuid()) return true;
    const std::string why =
        owner.uid ? "gehört einem anderen Benutzer (UID " + std::to_string(*owner.uid) + ")"
                  : "Eigentümer nicht feststellbar: " + owner.problem;
    log("Verbindung von " + peer_text() + " abgewiesen: " + why + ".");
    // One line per connection: a peer already gone cannot take the answer.
    transmit(plain_error(403), false, owner.uid.has_value());
    return false;
  }

  void exchange() {
    socket_.expires_at(request_deadline_);
    beast::error_code header_error;
    const std::size_t header_size = net::read_until(
        socket_, net::dynamic_buffer(buffer_, options_->header_limit), "\r\n\r\n", header_error);
    const std::string first_line = logged_first_line(buffer_);
    if (header_error == net::error::not_found) {
      respond(plain_error(431), first_line);
      return;
    }
    if (header_error) {
      // Silent, slow or vanished clients get no answer, but the log says so.
      log("Verbindung von " + peer_text() +
          " ohne Antwort beendet: " + broken_reason(header_error, !buffer_.empty()));
      return;
    }
    RequestHead head = read_head(std::string_view(buffer_).substr(0, header_size), first_line,
                                 options_->header_limit, address_text(peer_, peer_size_));
    buffer_.erase(0, header_size);
    if (!head.request) {
      respond(std::move(head.refusal), first_line);
      return;
    }
    const Request& request = *head.request;
    Response response = (*handler_)(request, *this);
    // A length that is no plain number leaves the body unknown: drained.
    const std::string length = request.header_or_empty("Content-Length");
    std::size_t expected = 0;
    const auto [end, problem] =
        std::from_chars(length.data(), length.data() + length.size(), expected);
    request_read_ =
        (length.empty() || (problem == std::errc() && end == length.data() + length.size())) &&
        body_read_ >= expected;
    respond(std::move(response), first_line, request.method == "HEAD");
  }

  void respond(Response response, const std::string& request_line, bool head = false) {
    if (response.error_page) {
      log("Fehlerantwort " + std::to_string(response.status) + " (" +
          std::string(reason_phrase(response.status)) + ")");
    }
    log("\"" + request_line + "\" " + std::to_string(response.status) + " -");
    transmit(std::move(response), head);
  }

  void transmit(Response response, bool head, bool log_failure = true) {
    std::vector<BodyPart> after = head ? std::vector<BodyPart>{} : std::move(response.body_after);
    const auto out = wire_response(std::move(response), head, options_->server_header);
    socket_.expires_at(Clock::now() + options_->write_timeout);
    // Held back until the end, a small answer leaves in one segment together
    // with the end of the connection: one wake-up for the client, not two.
    const int cork = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    beast::error_code error;
    http::write(socket_, out, error);
    std::size_t lent = 0;
    for (const BodyPart& part : after) {
      if (part.file && part.file->valid()) lent += part.text->size();
    }
    if (lent > 0) {
      // Lent pages cost the socket no memory of its own: room for all of
      // them lets one call queue the answer instead of a wake-up per slice.
      const int room = static_cast<int>(std::min<std::size_t>(lent + 64 * 1024, 8 << 20));
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    std::vector<net::const_buffer> texts;
    for (auto part = after.begin(); !error && part != after.end(); ++part) {
      if (!part->file || !part->file->valid()) {
        texts.push_back(net::buffer(*part->text));
        continue;
      }
      if (!texts.empty()) net::write(socket_, texts, error);
      texts.clear();
      if (!error) socket_.send_file(part->file->get(), part->text->size(), error);
    }
    if (!error && !texts.empty()) net::write(socket_, texts, error);
    if (error) {
      if (log_failure) {
        log("Antwort an " + peer_text() + " nicht zugestellt: " + broken_reason(error, true));
      }
      return;
    }

    ::shutdown(fd_.get(), SHUT_WR);
    // Everything the client sent is read: closing now cannot reset the
    // connection under an answer it has yet to read. Only unread bytes make
    // us wait for its end.
    int unread = 0;
    if (request_read_ && buffer_.empty() && ::ioctl(fd_.get(), FIONREAD, &unread) == 0 &&
        unread == 0) {
      return;
    }
    socket_.expires_at(Clock::now() +
                       std::min<Clock::duration>(DRAIN_TIME, options_->request_timeout));
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    while (drained < DRAIN_LIMIT) {
      drained += socket_.read_some(net::buffer(sink), error);
      if (error) break;
    }
  }

  std::mutex fd_mutex_;
  platform::Fd fd_;
  const sockaddr_storage peer_;
  const socklen_t peer_size_;
  std::atomic<bool> cancelled_{false};
  DeadlineSocket socket_;
  std::shared_ptr<const RequestFunction> handler_;
  std::shared_ptr<const ListenerOptions> options_;
  const Clock::time_point request_deadline_;
  std::string buffer_;
  std::size_t body_read_ = 0;
  bool request_read_ = false;  // the whole request, body included, has been read
};

// Threads that accept and serve what they accepted themselves: a connection
// never passes from one thread to another, which at thousands a second costs
// more than serving a small request. Whoever accepts first makes sure another
// thread waits to accept, so every connection has a thread of its own from
// the moment it is accepted and none is queued behind another. Threads that
// are done accept again instead of ending (starting and ending a thread per
// request costs more still), and leave after a while without connections.
struct HttpListener::Impl : std::enable_shared_from_this<HttpListener::Impl> {
  // Plain descriptor, no Asio object: whichever thread lets go of us last
  // then ends nothing that a process exit may be taking down meanwhile.
  platform::Fd listener;
  int listen_fd = -1;
  int port = 0;
  std::shared_ptr<const RequestFunction> handler;
  std::shared_ptr<const ListenerOptions> options;
  std::function<void(std::function<void()>)> start_thread;

  std::mutex mutex;
  std::condition_variable changed;  // stopped, or no thread left
  std::condition_variable idle;     // no connection open
  std::set<std::shared_ptr<Connection>> open;
  std::size_t threads = 0;    // started and not ended
  std::size_t accepting = 0;  // of them, waiting in accept()
  bool stopped = false;

  static constexpr auto IDLE_TIME = std::chrono::seconds(10);
  static constexpr std::size_t IDLE_LIMIT = 64;

  // One more thread waiting to accept; false when none could be had.
  bool start_acceptor() {
    {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      ++threads;
      ++accepting;
    }
    try {
      start_thread([self = shared_from_this()] { self->accept_and_serve(); });
      return true;
    } catch (const std::exception&) {
      // Process limits or memory. The threads that run accept again once
      // they are done; the backlog holds the clients until then.
      std::lock_guard lock(mutex);
      --threads;
      --accepting;
      if (threads == 0) changed.notify_all();
      return false;
    }
  }

  void accept_and_serve() {
    // sendfile() has no flag against SIGPIPE; blocked here, a client that
    // went away only makes the call fail.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool counted = true;  // among the accepting
    std::unique_lock lock(mutex, std::defer_lock);
    for (;;) {
      sockaddr_storage peer{};
      socklen_t peer_size = sizeof peer;
      platform::Fd fd(::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                                SOCK_NONBLOCK | SOCK_CLOEXEC));
      const int code = errno;
      lock.lock();
      if (stopped) break;
      if (!fd.valid()) {
        if (code == EAGAIN || code == EWOULDBLOCK) {
          // IDLE_TIME without a connection: one waiting thread is enough.
          if (accepting > 1) break;
        } else if (code != EINTR && code != ECONNABORTED) {
          // Out of descriptors or memory: accepting again at once would only
          // spin, and the connection waits in the backlog meanwhile.
          changed.wait_for(lock, ACCEPT_RETRY, [this] { return stopped; });
        }
        lock.unlock();
        continue;
      }
      --accepting;
      counted = false;
      const bool none_waiting = accepting == 0;
      lock.unlock();
      if (none_waiting) start_acceptor();
      serve(std::move(fd), peer, peer_size);
      lock.lock();
      if (stopped || accepting >= IDLE_LIMIT) break;
      ++accepting;
      counted = true;
      lock.unlock();
    }
    if (counted) --accepting;
    if (--threads == 0) changed.notify_all();
  }

  void serve(platform::Fd fd, const sockaddr_storage& peer, socklen_t peer_size) {
    std::shared_ptr<Connection> connection;
    try {
      connection = std::make_shared<Connection>(std::move(fd), peer, peer_size, handler, options);
      std::lock_guard lock(mutex);
      if (stopped) return;
      open.insert(connection);
    } catch (const std::exception&) {
      return;  // out of memory: the client sees its connection closed
    }
    connection->serve();
    std::lock_guard lock(mutex);
    open.erase(connection);
    if (open.empty()) idle.notify_all();
  }

  // The calling thread stands in only while no thread at all can be had: a
  // client is then turned away instead of waiting for one that never comes.
  void serve_until_stopped() {
    start_acceptor();
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopped || threads == 0; });
      if (stopped) return;
      lock.unlock();
      // A stopped listener reports a hang-up.
      pollfd readable{listen_fd, POLLIN, 0};
      if (::poll(&readable, 1, -1) > 0 && (readable.revents & POLLIN) != 0 && !start_acceptor()) {
        platform::Fd refused(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!refused.valid() && errno != EINTR && errno != ECONNABORTED) {
          lock.lock();
          changed.wait_for(lock, ACCEPT_RETRY, [this] { return stopped; });
          continue;
        }
      }
      lock.lock();
    }
  }

  void stop() {
    std::unique_lock lock(mutex);
    stopped = true;
    // Wakes every accept() and poll() on it; the descriptor itself is closed
    // only when the last thread is gone.
    ::shutdown(listen_fd, SHUT_RDWR);
    changed.notify_all();
    for (const auto& connection : open) connection->cancel();
    // The threads, woken, leave at once; those that served end with their
    // connections.
    const auto until = std::chrono::steady_clock::now() + STOP_WAIT;
    idle.wait_until(lock, until, [this] { return open.empty(); });
    changed.wait_until(lock, until, [this] { return threads == 0; });
  }
};

HttpListener::HttpListener(int port, RequestFunction handler, ListenerOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::make_shared<const RequestFunction>(std::move(handler));
  impl_->options = std::make_shared<const ListenerOptions>(std::move(options));
  impl_->start_thread = impl_->options->start_thread;
  if (!impl_->start_thread) {
    // Detached: a connection must not keep the process alive at exit.
    impl_->start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
  const auto fail = [](const char* what) {
    throw boost::system::system_error(errno, boost::system::system_category(), what);
  };
  impl_->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  impl_->listen_fd = impl_->listener.get();
  if (!impl_->listener.valid()) fail("socket");
  const int reuse = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("bind");
  if (::listen(impl_->listen_fd, SOMAXCONN) != 0) fail("listen");
  socklen_t size = sizeof address;
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    fail("getsockname");
  impl_->port = ntohs(address.sin_port);
  // accept() blocks, and gives up after IDLE_TIME so that spare threads can
  // leave.
  const timeval idle_time{std::chrono::seconds(Impl::IDLE_TIME).count(), 0};
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_RCVTIMEO, &idle_time, sizeof idle_time);
  // A connection is handed to accept() once its first bytes are there (or
  // after a second without any): no thread waits for a request to begin.
  const int defer_seconds = 1;
  ::setsockopt(impl_->listen_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
               sizeof defer_seconds);
}

HttpListener::~HttpListener() { stop(); }

int HttpListener::port() const { return impl_->port; }

void HttpListener::serve() { impl_->serve_until_stopped(); }

void HttpListener::stop() {
  if (!impl_) return;
  impl_->stop();
}

std::string answer_request_bytes(std::string_view bytes, const RequestFunction& handler,
                                 const ListenerOptions& options) {
  const std::size_t end = bytes.substr(0, options.header_limit).find("\r\n\r\n");
  const std::string first_line = logged_first_line(bytes);
  Response response;
  bool head = false;
  if (end == std::string_view::npos) {
    // A connection would wait for more, then give up without an answer.
    if (bytes.size() < options.header_limit) return "";
    response = plain_error(431);
  } else {
    const std::size_t header_size = end + 4;
    RequestHead parsed =
        read_head(bytes.substr(0, header_size), first_line, options.header_limit, "127.0.0.1");
    if (!parsed.request) {
      response = std::move(parsed.refusal);
    } else {
      StringBodySource body{std::string(bytes.substr(header_size))};
      head = parsed.request->method == "HEAD";
      response = handler(*parsed.request, body);
    }
  }
  for (const BodyPart& part : response.body_after) response.body += *part.text;
  response.body_after.clear();
  std::ostringstream out;
  out << wire_response(std::move(response), head, options.server_header);
  return out.str();
}

}  // namespace faehre::web
