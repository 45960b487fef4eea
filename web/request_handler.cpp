/*
 * Takes one parsed request to its answer: handle() checks the Host, then parts the methods. A POST
 * or DELETE goes through _read_json(), and the body it returns is handed to run_route(); a GET
 * outside /api/ becomes a static file. What _read_json() or a route function throws ends in
 * failure(), which stores and logs the message and makes a JSON error of it. The free functions
 * parse header values and paths and keep no state between calls.
 */
#include "web/request_handler.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/errors.h"
#include "core/json_input.h"
#include "core/text.h"
#include "support/logging.h"
#include "web/origin.h"
#include "web/static_files.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

// For JSON answers, which have nothing to load and may not be shown in a frame.
const char* const API_CSP = "default-src 'none'; frame-ancestors 'none'";

// Looks at every byte, so the time taken tells nothing about where they differ.
bool same_secret(std::string_view given, std::string_view expected) {
  // Equal sizes keep expected[i] within bounds in the loop below.
  if (given.size() != expected.size()) return false;
  // volatile makes every read and write of difference take place, so the loop cannot be cut short
  // at the first unequal byte. Bits are only ever added, so one difference stays visible to the
  // end.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (given[i] ^ expected[i]));
  }
  return difference == 0;
}

// Never quotes the header: headers stay out of messages and the log.
std::size_t body_length(const std::optional<std::string>& header) {
  // A missing header and a blank one both count as 0, which _read_json() takes as a request
  // without a body.
  const std::string text = trim(header.value_or(""));
  if (text.empty()) return 0;
  // Only a minus followed by nothing but digits gets this wording: "-5" ends here, while "-" and
  // "-5x" go on to the check below and are refused as no whole number.
  if (text.front() == '-' && text.size() > 1 &&
      text.find_first_not_of("0123456789", 1) == std::string::npos) {
    throw InvalidInput("Die Länge der Anfrage (Content-Length) darf nicht negativ sein.");
  }
  // from_chars() accepts no plus sign, so a single one is stepped over: "+12" gives 12, and "+"
  // alone has no digits left and is refused.
  const std::size_t digits_from = text.front() == '+' ? 1 : 0;
  if (text.size() == digits_from ||
      text.find_first_not_of("0123456789", digits_from) != std::string::npos) {
    throw InvalidInput("Die Länge der Anfrage (Content-Length) ist keine ganze Zahl.");
  }
  // Longer numbers than fit are simply above the cap.
  std::size_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data() + digits_from, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return BODY_LIMIT;
  // A declared length of 2000000 becomes 1048576, so the body source is never asked for more than
  // BODY_LIMIT bytes.
  return std::min(value, BODY_LIMIT);
}

// The characters HTTP allows in a token. The ranges are written out, so the locale has no
// influence.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Cuts the longest run of token characters off the front of text. The result is empty when the
// first character is not one, which is_json_media_type() refuses wherever it needs a token. The
// view points into the caller's text.
std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

void skip_space(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A quoted-string with its escapes; false when it does not end.
bool skip_quoted(std::string_view& text) {
  // On success text starts behind the closing quote; on failure it is left as it was.
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // The character after a backslash is stepped over, so the inner quote in "a\"b" does not end
    // the string. A backslash at the very end moves i past the text, and the answer is false.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// Each helper shortens text from the front, so what is left is always the part not yet checked,
// and success means nothing is left. Application/JSON; charset="utf-8" passes; application/json,
// text/html fails at the comma, where only a semicolon may follow.
bool is_json_media_type(std::string_view text) {
  skip_space(text);
  const std::string_view type = take_token(text);
  if (text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  const std::string_view subtype = take_token(text);
  if (casefold_ascii(type) != "application" || casefold_ascii(subtype) != "json") return false;
  skip_space(text);
  while (!text.empty()) {
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_space(text);
    if (text.empty() || text.front() == ';') continue;  // empty parameters are allowed
    // The order counts: take_token() shortens text before the next two tests look at it. The
    // equals sign must follow the name directly, so "charset = utf-8" is refused.
    if (take_token(text).empty() || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '"') {
      if (!skip_quoted(text)) return false;
    } else if (take_token(text).empty()) {
      return false;
    }
    skip_space(text);
  }
  return true;
}

// The parts are views into path, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With <= a path that ends in a slash still yields its empty last part: "a/" gives "a" and "".
  // An empty path gives one empty part.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool route_matches(std::string_view pattern, std::string_view path,
                   std::map<std::string, std::string>& params) {
  const auto want = split_path(pattern);
  const auto have = split_path(path);
  // Equal counts mean that a {name} segment never spans a slash. "/api/jobs/{id}" has four parts
  // and fits "/api/jobs/7" with id = "7", but not "/api/jobs/7/", which has five.
  if (want.size() != have.size()) return false;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string_view segment = want[i];
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
      // A {name} segment needs a value, so "/api/jobs/" does not fit "/api/jobs/{id}".
      if (have[i].empty()) return false;
      found[std::string(segment.substr(1, segment.size() - 2))] = std::string(have[i]);
    } else if (segment != have[i]) {
      return false;
    }
  }
  // Written only after every segment has fitted; a failed match leaves the caller's map alone.
  params = std::move(found);
  return true;
}

// Only references are kept, so context, request and body must outlive the handler.
RequestHandler::RequestHandler(const HandlerContext& context, const Request& request,
                               BodySource& body)
    : context_(context), request_(request), body_(body) {}

Response RequestHandler::handle() {
  const std::string path = request_.path();
  // Comes before the choice by method, so static files and preflights are refused as well. Paths
  // under /api/ get the refusal as JSON, others as a plain error.
  if (!host_is_allowed(request_.header_or_empty("Host"), context_.port)) {
    if (path.starts_with("/api/")) return _send_json({{"error", HOST_REFUSED}}, 403);
    return plain_error(403, request_.method == "HEAD");
  }
  if (request_.method == "GET") return do_get();
  if (request_.method == "POST" || request_.method == "DELETE") return do_guarded();
  if (request_.method == "OPTIONS") return do_options();
  // Other methods end here, HEAD and PUT among them.
  return plain_error(501, request_.method == "HEAD");
}

bool RequestHandler::_origin_allowed() const {
  // The flag is read at each call, so the verdict follows the redirect listener as it comes and
  // goes.
  const bool legacy = context_.legacy_port_ours != nullptr && context_.legacy_port_ours->load();
  return origin_is_allowed(request_.header_or_empty("Origin"), context_.port, request_.client_host,
                           legacy);
}

ordered_json RequestHandler::_read_json() {
  // Origin, token, media type and length are all checked before the first byte of the body is
  // read, so a refused request costs no reading or parsing.
  if (!_origin_allowed()) throw PermissionDenied(ORIGIN_REFUSED);
  const std::optional<std::string> token = request_.header(TOKEN_HEADER);
  // A missing token and a wrong one get the same message. The test for a missing one must come
  // first, as *token needs a value.
  if (!token || !same_secret(*token, context_.state.csrf_token)) {
    throw PermissionDenied(TOKEN_REFUSED);
  }
  if (!is_json_media_type(request_.header_or_empty("Content-Type"))) {
    throw InvalidInput(JSON_REQUIRED);
  }
  const std::size_t length = body_length(request_.header("Content-Length"));
  const std::string raw = length == 0 ? std::string() : body_.read(length);
  // Half a body is never taken for a whole one.
  if (raw.size() < length) throw InvalidInput(BODY_INCOMPLETE);
  if (!is_valid_utf8(raw)) throw InvalidInput("Die Anfrage ist kein gültiges UTF-8.");
  // No body counts as {}, so a route without parameters can be called without one; the
  // Content-Type was still demanded above.
  if (raw.empty()) return ordered_json::object();
  // Our own wording: the parser's would quote parts of the body into the log.
  ordered_json value = read_json_or_discarded(raw, "Die Anfrage", BODY_LIMIT);
  if (value.is_discarded()) throw InvalidInput("Die Anfrage enthält kein gültiges JSON.");
  // Valid JSON such as [1] is refused too, so routes can rely on getting an object.
  if (!value.is_object()) throw InvalidInput(OBJECT_REQUIRED);
  return value;
}

Response RequestHandler::_send_json(const ordered_json& payload, unsigned status) const {
  return _send_json_text(json_text(payload), status);
}

Response RequestHandler::_send_json_text(std::string text, unsigned status,
                                         std::vector<BodyPart> after) const {
  Response response;
  response.status = status;
  response.body = std::move(text);
  response.body_after = std::move(after);
  std::size_t length = response.body.size();
  // The length has to cover the text and the parts sent after it: 100 bytes with parts of 20 and
  // 30 give 150. Each part's text is dereferenced and must not be null.
  for (const BodyPart& part : response.body_after) length += part.text->size();
  response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Content-Length", std::to_string(length)},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", API_CSP}};
  // The allowed origin is named itself, and Vary tells caches that the answer depends on it. A
  // refused origin gets its error without these headers, so the browser keeps the answer from the
  // page.
  const std::string origin = request_.header_or_empty("Origin");
  if (!origin.empty() && _origin_allowed()) {
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("Vary", "Origin");
  }
  return response;
}

Response RequestHandler::_send_static(std::string_view request_path) const {
  return context_.static_files.answer(request_path);
}

void RequestHandler::log_message(std::string_view message) {
  try {
    log(message, "INFO", API_LOG_COMPONENT);
  } catch (const std::exception&) {
    // A full disk must not take the API down with it.
  }
}

Response RequestHandler::do_get() {
  const std::string path = request_.path();
  // No origin check happens here; run_route() makes it for the GET routes that ask for it.
  if (!path.starts_with("/api/")) return _send_static(path);
  return run_route(path, ordered_json::object());
}

Response RequestHandler::do_guarded() {
  ordered_json body;
  try {
    // Runs before the path is looked at, so a POST without a token gets 403 even where no route
    // exists.
    body = _read_json();
  } catch (...) {
    return failure(std::current_exception());
  }
  return run_route(request_.path(), std::move(body));
}

Response RequestHandler::do_options() const {
  // Browsers send a preflight without the token, so only the origin can be checked here. The path
  // plays no part.
  if (!_origin_allowed()) return plain_error(403);
  Response response;
  response.status = 204;
  const std::string origin = request_.header_or_empty("Origin");
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  // The browser sends the real request only if its own headers are listed here. The name repeats
  // TOKEN_HEADER, and the two must change together.
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, X-Faehre-Token");
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  response.headers.emplace_back("Access-Control-Max-Age",
                                std::to_string(PREFLIGHT_MAX_AGE_SECONDS));
  return response;
}

Response RequestHandler::run_route(const std::string& path, ordered_json body) {
  // The first route that fits wins, so the order of the table counts where two entries fit one
  // path.
  for (const Route& route : context_.routes) {
    std::map<std::string, std::string> params;
    if (route.method != request_.method) continue;
    const bool matched =
        route.matcher ? route.matcher(path, params) : route_matches(route.pattern, path, params);
    if (!matched) continue;
    // body can be moved inside the loop because every way on from a match returns; no later route
    // sees the emptied value.
    const RouteRequest route_request{request_, context_.state, path, std::move(params),
                                     std::move(body)};
    try {
      // Matters for GET routes; a POST or DELETE has passed the same check in _read_json().
      if (route.check == RouteCheck::origin && !_origin_allowed()) {
        throw PermissionDenied(ORIGIN_REFUSED);
      }
      RouteResult result = route.function(route_request);
      // body_after goes out only together with a body_text that is not empty.
      if (!result.body_text.empty()) {
        return _send_json_text(std::move(result.body_text), result.status,
                               std::move(result.body_after));
      }
      return _send_json(result.body, result.status);
    } catch (...) {
      return failure(std::current_exception());
    }
  }
  // A known path asked for with the wrong method ends here too, as 404.
  return _send_json({{"error", UNKNOWN_API_PATH}}, 404);
}

Response RequestHandler::failure(const std::exception_ptr& error) {
  std::string message = "Unbekannter Fehler";
  std::string field;
  unsigned status = 400;
  try {
    // Rethrowing brings back the type that an exception_ptr hides. The pointer must not be null;
    // both callers pass current_exception() from inside a catch block. The first fitting handler
    // wins, so the special types stand before std::exception.
    std::rethrow_exception(error);
  } catch (const InvalidField& e) {
    message = e.what();
    field = e.field();
  } catch (const PermissionDenied& e) {
    message = e.what();
    status = 403;
  } catch (const std::exception& e) {
    // The status stays 400, for refused input and for any other std::exception alike.
    message = e.what();
  } catch (...) {
  }
  // Set before logging, so the message is in the state even when the log cannot be written.
  context_.state.set_last_error(message);
  try {
    log_exception(error, API_LOG_COMPONENT);
  } catch (...) {
    // The answer matters more than the log line.
  }
  ordered_json answer = {{"error", message}};
  if (!field.empty()) answer["field"] = field;
  return _send_json(answer, status);
}

}  // namespace faehre::web
