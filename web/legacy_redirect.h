#pragma once
// The listener on the old port: every link that still names it is sent on to
// the one front-end of the main port.

#include "web/http_message.h"

namespace faehre::web {

struct LegacyRedirectHandler {
  int main_port;
  Response operator()(const Request& request, BodySource& body) const;
};

}  // namespace faehre::web
