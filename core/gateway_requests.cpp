#include "core/gateway_requests.h"

#include "core/gateway_endpoints.h"

namespace faehre {

HttpPeer gateway_peer() {
  return {"Der Buchungsserver", "Die Antwort des Buchungsservers", MAX_ANSWER_BYTES};
}

HttpResponse post_multipart(HttpSession& session, std::string_view endpoint,
                            const FieldList& fields, std::chrono::milliseconds timeout) {
  const std::string origin = ORIGIN();
  session.set_peer(gateway_peer());
  const HeaderList headers = {{"Origin", origin}, {"Referer", origin + "/"}};
  return session.post_form(GATEWAY() + std::string(endpoint), fields, headers, timeout);
}

}  // namespace faehre
