/*
 * Accepts loopback connections on one I/O thread and serves each on a thread of its own. start()
 * arms the first accept before the I/O thread runs; stop() ends accepting first, then wakes and
 * joins the connection threads. One mutex guards the thread list, the open descriptors and the
 * closing flag.
 */
#include "sim/loopback_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>

namespace faehre::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

unsigned short LoopbackServer::start(unsigned short port) {
  acceptor_ = std::make_unique<tcp::acceptor>(ioc_);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor_->open(endpoint.protocol());
  // A program a test starts later must not hold the port open after stop().
  keep_from_children(acceptor_->native_handle());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen();
  port_ = acceptor_->local_endpoint().port();
  accept_next();
  // The accept armed above gives run() work; without pending work it would return at once.
  io_thread_ = std::thread([this] { ioc_.run(); });
  return port_;
}

void LoopbackServer::stop() {
  if (io_thread_.joinable()) {
    // Posted so that the close runs on the I/O thread; the cancelled accept leaves run() without
    // work and the join returns.
    asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_->close(ec);
    });
    io_thread_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(connections_mu_);
    closing_connections_ = true;
    // Wakes reads that wait for a next request on a kept-alive connection.
    for (int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Joined outside the lock, because run() takes it to remove its descriptor.
  for (auto& t : threads) t.join();
}

void LoopbackServer::accept_next() {
  acceptor_->async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(connections_mu_);
      if (closing_connections_) return;
      keep_from_children(socket.native_handle());
      open_sockets_.insert(socket.native_handle());
      connections_.emplace_back([this, s = std::move(socket)]() mutable { run(std::move(s)); });
    }
    accept_next();
  });
}

void LoopbackServer::run(tcp::socket socket) {
  const int fd = socket.native_handle();
  serve_(socket);
  {
    std::lock_guard lock(connections_mu_);
    // Removed before the close, so that stop() cannot shut down a number already reused for
    // another file.
    open_sockets_.erase(fd);
  }
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace faehre::sim
