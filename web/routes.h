#pragma once
// The API routes, in matching order (POST and DELETE are guarded before
// routing). A new route is one line in api_routes().

#include <vector>

#include "web/request_handler.h"

namespace faehre::web {

std::vector<Route> api_routes();

RouteResult health_route(const RouteRequest& request);

}  // namespace faehre::web
