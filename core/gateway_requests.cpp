#include "core/gateway_requests.h"

#include <nlohmann/json.hpp>

#include "core/gateway_endpoints.h"
#include "core/json_text.h"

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

void add_login_field(SecretFields& form, nlohmann::ordered_json request, const Secret& password) {
  // The field is built in place, so no second string with the password is left unwiped.
  form.fields.emplace_back(
      CLIENT_FIELD,
      std::string(compact_json_with_secret(std::move(request), "password", password).view()));
}

}  // namespace faehre
