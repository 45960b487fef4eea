/*
 * Runs a small HTTPS server on one background thread, plus the openssl calls that make its
 * certificates. The constructor loads the certificate, binds a free loopback port and starts the
 * thread, which takes one connection after another, records the request and writes the configured
 * answer. The test side and that thread share the canned response, the hostile mode and the list
 * of requests, all under one mutex. The destructor has to get the thread out of a blocking accept
 * before it can join it.
 */
#include "sim/status_service.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "platform/process_runner.h"

namespace faehre::sim {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Arguments go as a list, so paths with spaces need no quoting. A non-zero exit becomes an
// exception carrying the tool's error output.
void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = platform::run_program(argv, std::chrono::seconds(60));
  if (result.exit_code != 0) {
    throw std::runtime_error("openssl failed: " + result.err);
  }
}

}  // namespace

TlsFiles make_test_certificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  TlsFiles files{folder / "ca.pem", folder / "leaf.pem", folder / "leaf.key"};
  const auto ca_key = folder / "ca.key";
  const auto csr = folder / "leaf.csr";
  const auto ext = folder / "leaf.ext";
  // -nodes leaves the key without a passphrase, so neither openssl nor the server that loads it
  // has to ask for one.
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", ca_key.string(), "-out", files.ca_file.string(), "-days", "2",
               "-subj", "/CN=Kojenwacht Test CA"});
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", files.key_file.string(), "-out", csr.string(), "-subj", "/CN=localhost"});
  {
    std::FILE* f = std::fopen(ext.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + ext.string());
    // The leaf needs both names: url() uses the IP address, while other clients may connect to
    // localhost. They come from this file, handed over by -extfile when the CA signs the request.
    std::fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
    std::fclose(f);
  }
  run_openssl({"x509", "-req", "-in", csr.string(), "-CA", files.ca_file.string(), "-CAkey",
               ca_key.string(), "-CAcreateserial", "-out", files.cert_file.string(), "-days", "2",
               "-extfile", ext.string()});
  return files;
}

// Names are compared without regard to ASCII letter case. With duplicates the first one wins, and
// an absent header looks the same as an empty one.
std::string StatusRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (casefold_ascii(key) == casefold_ascii(name)) return value;
  }
  return "";
}

// ioc is declared before acceptor because the acceptor is built on it and must be destroyed first.
struct StatusService::Impl {
  asio::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  mutable std::mutex mutex;
  CannedResponse response;
  HostileMode hostile = HostileMode::none;
  std::atomic<bool> stopping{false};
  std::vector<StatusRequest> received;
  unsigned short port = 0;

  // One connection at a time is all the tests need.
  void serve() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // An accept error ends the loop and with it the thread; the destructor relies on this after
      // closing the acceptor.
      if (ec) return;
      handle(std::move(socket));
    }
  }

  void handle(tcp::socket socket) {
    beast::error_code ec;
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::server, ec);
    // A client that rejects the certificate, or one that connects and hangs up, leaves no entry in
    // received.
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    StatusRequest seen{std::string(request.method_string()), std::string(request.target()), {}};
    for (const auto& field : request) {
      seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    CannedResponse canned;
    HostileMode mode = HostileMode::none;
    {
      // The request is recorded before the answer is written, so a client holding its answer finds
      // the request in requests(). Response and mode are copied out, so the lock is not held
      // during a slow write.
      std::lock_guard lock(mutex);
      received.push_back(std::move(seen));
      canned = response;
      mode = hostile;
    }
    if (mode == HostileMode::huge || mode == HostileMode::endless) {
      // The callback turns false once the destructor sets stopping, which lets an endless answer
      // end and the thread be joined.
      write_streamed(stream, mode, [this] { return !stopping.load(); });
      stream.shutdown(ec);
      return;
    }
    // Deep but small enough to pass the client's size cap of status answers.
    if (mode == HostileMode::deep) canned.body = deep_json(10'000);
    if (mode == HostileMode::redirect) {
      canned.status = 302;
      // Added last, and set() below replaces a field of the same name, so this target wins over a
      // canned Location.
      canned.headers.emplace_back("Location", REDIRECT_TARGET);
    }
    http::response<http::string_body> answer{static_cast<http::status>(canned.status), 11};
    for (const auto& [name, value] : canned.headers) answer.set(name, value);
    answer.body() = canned.body;
    answer.keep_alive(false);
    answer.prepare_payload();
    http::write(stream, answer, ec);
    stream.shutdown(ec);
  }
};

StatusService::StatusService(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(tls.cert_file.string());
  impl_->tls.use_private_key_file(tls.key_file.string(), ssl::context::pem);
  // Port 0 lets the system pick a free port; the real one is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, since serve() uses the certificate and the acceptor at once. Clients may connect
  // even before the first accept, because the socket is already listening.
  impl_->thread = std::thread([this] { impl_->serve(); });
}

StatusService::~StatusService() {
  beast::error_code ec;
  // Set before the join, or a running endless answer would keep the thread busy.
  impl_->stopping = true;
  // Closing from here does not wake a blocking accept; a last connection does.
  impl_->acceptor.cancel(ec);
  {
    asio::io_context wake;
    tcp::socket poke(wake);
    // This must come before the close, as connecting needs a listening socket. The poke sends no
    // handshake and closes at the end of the block, so handle() returns early and the next accept
    // fails on the closed acceptor.
    poke.connect({asio::ip::make_address("127.0.0.1"), impl_->port}, ec);
    impl_->acceptor.close(ec);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StatusService::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

unsigned short StatusService::port() const { return impl_->port; }

void StatusService::respond_with(CannedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->response = std::move(response);
}

void StatusService::respond_hostile(HostileMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->hostile = mode;
}

std::vector<StatusRequest> StatusService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void StatusService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace faehre::sim
