#pragma once
// The skeleton the simulated HTTP services share: one acceptor on 127.0.0.1
// served by an own I/O thread, and a thread per connection that hands the
// socket to the service and closes it afterwards.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace faehre::sim {

// Asio opens sockets without close-on-exec; a child process would inherit
// them and keep a stopped service's port accepting.
void keep_from_children(int fd);

class LoopbackServer {
 public:
  using Serve = std::function<void(boost::asio::ip::tcp::socket& socket)>;

  explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 (port 0: a free one) and returns the port.
  unsigned short start(unsigned short port);
  // Stops accepting, wakes reads that wait on open connections and joins
  // every thread. Waits of the service's own must have been ended first.
  void stop();
  unsigned short port() const { return port_; }

 private:
  void accept_next();
  void run(boost::asio::ip::tcp::socket socket);

  Serve serve_;
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread io_thread_;
  std::mutex connections_mu_;
  std::vector<std::thread> connections_;
  std::set<int> open_sockets_;
  bool closing_connections_ = false;
  unsigned short port_ = 0;
};

}  // namespace faehre::sim
