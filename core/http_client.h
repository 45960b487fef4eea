#pragma once
// The HTTP client of all outgoing requests: one libcurl handle per session,
// cookies kept in memory between the session's requests, TLS always verified.
// KOJENWACHT_CA_FILE adds a CA bundle to the trusted ones.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faehre {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Form fields and query parameters: (name, value) in sending order.
using FieldList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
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

// HttpError naming the status for 400 and above; nothing otherwise.
void raise_for_status(const HttpResponse& response);

// The body as JSON, or JsonError; the message never quotes the body.
nlohmann::ordered_json parse_json_body(const HttpResponse& response);

}  // namespace faehre
