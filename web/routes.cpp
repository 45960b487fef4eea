#include "web/routes.h"

#include "core/paths.h"

namespace faehre::web {

std::vector<Route> api_routes() {
  return {
      {"GET", "/api/health", RouteCheck::none, &health_route},
  };
}

RouteResult health_route(const RouteRequest&) {
  return {200, {{"ok", true}, {"version", APP_VERSION}}};
}

}  // namespace faehre::web
