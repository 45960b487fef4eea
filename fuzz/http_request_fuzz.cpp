// Any bytes a local client might send: the request reader and the request
// handler (guards, body reader, routing, static files) must answer or wait,
// never crash, hang or run a route on a request they refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "core/paths.h"
#include "web/http_server.h"
#include "web/request_handler.h"
#include "web/web_state.h"

namespace {

namespace fs = std::filesystem;
using faehre::web::RouteRequest;
using faehre::web::RouteResult;

// The token the seed requests carry, so the fuzzer starts past the guards.
constexpr const char* TOKEN = "fuzz-token-0123456789abcdefghijklmnopqrstuv";
// The content of a file beside the static root, never to be served.
constexpr std::string_view SECRET = "ausserhalb-7f3c9e1d";

RouteResult echo_route(const RouteRequest& request) {
  return {200, {{"received", request.body}, {"params", request.params}}};
}
RouteResult failing_route(const RouteRequest&) {
  throw faehre::InvalidInput("Eingabe passt nicht.");
}

struct Server {
  Server() {
    faehre::paths::set_root(base_ / "root");
    options.server_header = "Fuzz/1";
  }

  // The files first: the static answers are read from their folder once.
  static fs::path prepared_base() {
    const fs::path base =
        fs::temp_directory_path() / ("kojenwacht-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(base / "static" / "assets");
    std::ofstream(base / "static" / "index.html") << "<!doctype html>";
    std::ofstream(base / "static" / "assets" / "index-1.js") << "export {};";
    std::ofstream(base / "secret") << SECRET;
    return base;
  }

 private:
  fs::path base_ = prepared_base();

 public:
  faehre::web::WebState state{TOKEN, "00000000-0000-4000-8000-000000000000"};
  faehre::web::HandlerContext context{
      state,
      base_ / "static",
      8765,
      {{"GET", "/api/health", faehre::web::RouteCheck::none, &echo_route},
       {"GET", "/api/state", faehre::web::RouteCheck::origin, &echo_route},
       {"GET", "/api/jobs/{id}", faehre::web::RouteCheck::none, &echo_route},
       {"GET", "/api/fail", faehre::web::RouteCheck::none, &failing_route},
       {"POST", "/api/settings", faehre::web::RouteCheck::none, &echo_route},
       {"DELETE", "/api/watches/{id}", faehre::web::RouteCheck::none, &echo_route}}};
  faehre::web::ListenerOptions options;

  ~Server() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string answer = faehre::web::answer_request_bytes(
      bytes,
      [](const faehre::web::Request& request, faehre::web::BodySource& body) {
        return faehre::web::RequestHandler(server.context, request, body).handle();
      },
      server.options);
  // A request is either still coming (no answer yet) or answered in full.
  if (!answer.empty() &&
      (!answer.starts_with("HTTP/1.0 ") || answer.find("\r\n\r\n") == std::string::npos)) {
    std::abort();
  }
  // Nothing outside the static root is ever served.
  if (answer.find(SECRET) != std::string::npos && bytes.find(SECRET) == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
