#pragma once
// The HTTP client of all outgoing requests: one libcurl handle per session,
// cookies kept in memory between the session's requests, TLS always verified.
// KOJENWACHT_CA_FILE adds a CA bundle to the trusted ones. Every answer is
// capped in size and every request in time; failures carry a German sentence
// naming the server, the library's own text travels as the nested cause for
// the log and the error report.

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faehre {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Form fields and query parameters: (name, value) in sending order.
using FieldList = std::vector<std::pair<std::string, std::string>>;

// Far above the largest real answer (a long booking list), far below harm.
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;
// All header lines of one answer together.
inline constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;
inline constexpr std::chrono::milliseconds MAX_CONNECT_TIME = std::chrono::seconds(10);

// How messages name the other side.
struct HttpPeer {
  std::string name = "Der Server";                 // subject: "... antwortet nicht"
  std::string answer = "Die Antwort des Servers";  // "... ist zu groß"
  std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
};

struct HttpResponse {
  long status = 0;
  HttpPeer peer;       // who answered, for the messages of the checks below
  HeaderList headers;  // as received, in order
  std::string body;

  // First header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
  // Content-Type as sent, empty when absent.
  std::string content_type() const;
};

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // A multipart/form-data POST; each field becomes a part with only its
  // Content-Disposition header. The field values are read from `fields`
  // during the call and not copied into the HTTP library.
  HttpResponse post_form(const std::string& url, const FieldList& fields, const HeaderList& headers,
                         std::chrono::milliseconds timeout);

  // A GET with the query parameters URL-encoded and appended.
  HttpResponse get(const std::string& url, const FieldList& query, const HeaderList& headers,
                   std::chrono::milliseconds timeout);

  // Once stop is requested, a transfer under way ends as broken off and no
  // later one gets far; for all later requests.
  void set_stop(std::stop_token stop);

  // Names the server in messages and sets its answer cap; for all later requests.
  void set_peer(HttpPeer peer);
  const HttpPeer& peer() const;

  // Texts of the cookies the session holds, in Netscape format; for tests.
  std::vector<std::string> cookies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Free-function spelling of HttpSession::get for later callers.
HttpResponse http_get(HttpSession& session, const std::string& url, const FieldList& query = {},
                      const HeaderList& headers = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The German sentence for a failed transfer (a libcurl result code): refused,
// timed out, name not found, TLS, or broken off.
std::string transport_failure_message(int curl_code, const HttpPeer& peer, const std::string& host,
                                      std::chrono::milliseconds timeout);

// HttpError for every status outside 2xx: a redirect is never followed and
// never taken as the answer; 5xx says to try again later.
void raise_for_status(const HttpResponse& response);

// The body as JSON through read_json, or JsonError naming the answer with line
// and column; the message never quotes the body.
nlohmann::ordered_json parse_json_body(const HttpResponse& response);

}  // namespace faehre
