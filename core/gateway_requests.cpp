#include "core/gateway_requests.h"

#include "core/gateway_endpoints.h"

namespace faehre {

HttpResponse post_multipart(HttpSession& session, std::string_view endpoint,
                            const FieldList& fields, std::chrono::milliseconds timeout) {
  const std::string origin = ORIGIN();
  const HeaderList headers = {{"Origin", origin}, {"Referer", origin + "/"}};
  return session.post_form(GATEWAY() + std::string(endpoint), fields, headers, timeout);
}

}  // namespace faehre
