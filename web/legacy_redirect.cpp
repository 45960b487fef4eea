#include "web/legacy_redirect.h"

#include <string>

namespace faehre::web {

Response LegacyRedirectHandler::operator()(const Request& request, BodySource&) const {
  if (request.method != "GET" && request.method != "HEAD") {
    return plain_error(501, request.method == "HEAD");
  }
  // Absolute-form targets are not followed: the redirect never leaves loopback.
  const std::string target = request.target.starts_with('/') ? request.target : "/";
  Response response;
  // 307 is temporary, and no-store keeps browsers from remembering the redirect.
  response.status = 307;
  response.headers = {{"Location", "http://127.0.0.1:" + std::to_string(main_port) + target},
                      {"Cache-Control", "no-store"},
                      {"Content-Length", "0"}};
  return response;
}

}  // namespace faehre::web
