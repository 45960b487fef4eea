#pragma once
// The middle layer of the web server: host and origin guards, the guarded
// body reader, routing and the mapping of failures to statuses. Routes are
// plain functions from a parsed request to a status and JSON.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "web/http_message.h"
#include "web/static_files.h"
#include "web/web_state.h"

namespace faehre::web {

inline constexpr std::size_t BODY_LIMIT = 1'048'576;
inline constexpr int PREFLIGHT_MAX_AGE_SECONDS = 600;
inline constexpr const char* API_LOG_COMPONENT = "Kojenwacht-WebAPI";
inline constexpr const char* TOKEN_HEADER = "X-Faehre-Token";

inline constexpr const char* ORIGIN_REFUSED = "Diese Browserquelle ist nicht freigegeben.";
inline constexpr const char* TOKEN_REFUSED = "Das lokale Sicherheitstoken fehlt oder ist ungültig.";
inline constexpr const char* HOST_REFUSED =
    "Dieser Hostname ist für die lokale API nicht freigegeben.";
inline constexpr const char* JSON_REQUIRED = "Die Anfrage muss JSON enthalten.";
inline constexpr const char* BODY_INCOMPLETE = "Die Anfrage wurde vor ihrem Ende abgebrochen.";
inline constexpr const char* OBJECT_REQUIRED = "Die Anfrage muss ein JSON-Objekt enthalten.";
inline constexpr const char* UNKNOWN_API_PATH = "Unbekannter API-Pfad.";

// A refused value that belongs to one input field; the answer names the field
// beside the message, so the front-end can mark it.
class InvalidField : public InvalidInput {
 public:
  InvalidField(std::string field, const std::string& message)
      : InvalidInput(message), field_(std::move(field)) {}
  const std::string& field() const noexcept { return field_; }

 private:
  std::string field_;
};

struct RouteRequest {
  const Request& request;
  WebState& state;
  std::string path;
  std::map<std::string, std::string> params;  // the {name} segments of the route's pattern
  nlohmann::ordered_json body = nlohmann::ordered_json::object();  // POST and DELETE only
};

struct RouteResult {
  unsigned status = 200;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // Already written JSON (JsonTextWriter); sent instead of body when not empty.
  std::string body_text{};
  // The rest of body_text, sent after it as it is.
  std::vector<BodyPart> body_after{};
};

using RouteFunction = RouteResult (*)(const RouteRequest&);

// POST and DELETE are always guarded (origin, token, JSON body) before routing;
// a GET route may ask for the origin rule.
enum class RouteCheck { none, origin };

// For paths a pattern cannot describe; fills params like a pattern would.
using RouteMatcher = bool (*)(std::string_view path, std::map<std::string, std::string>& params);

struct Route {
  std::string_view method;
  std::string_view pattern;  // "/api/jobs/{id}": literal segments and {name} segments
  RouteCheck check;
  RouteFunction function;
  RouteMatcher matcher = nullptr;  // when set, decides instead of the pattern
};

struct HandlerContext {
  WebState& state;
  StaticFiles static_files;
  int port;  // of the main listener
  std::vector<Route> routes;
  // True while our own redirect listener holds LEGACY_PORT; none means never.
  const std::atomic<bool>* legacy_port_ours = nullptr;
};

// One per request, like the request itself.
class RequestHandler {
 public:
  RequestHandler(const HandlerContext& context, const Request& request, BodySource& body);

  Response handle();

  bool _origin_allowed() const;
  // Throws PermissionDenied or InvalidInput; the first failing check decides.
  nlohmann::ordered_json _read_json();
  Response _send_json(const nlohmann::ordered_json& payload, unsigned status = 200) const;
  Response _send_json_text(std::string text, unsigned status,
                           std::vector<BodyPart> after = {}) const;
  Response _send_static(std::string_view request_path) const;
  static void log_message(std::string_view message);

 private:
  Response do_get();
  Response do_guarded();
  Response do_options() const;
  Response run_route(const std::string& path, nlohmann::ordered_json body);
  Response failure(const std::exception_ptr& error);

  const HandlerContext& context_;
  const Request& request_;
  BodySource& body_;
};

// Whether a Content-Type names JSON: the media type application/json in any
// case, optionally followed by well-formed parameters, and nothing else.
bool is_json_media_type(std::string_view content_type);

// The parts of a path between its slashes ("/a/b" gives "", "a", "b").
std::vector<std::string_view> split_path(std::string_view path);

// Whether path fits pattern; fills params with the {name} segments.
bool route_matches(std::string_view pattern, std::string_view path,
                   std::map<std::string, std::string>& params);

}  // namespace faehre::web
