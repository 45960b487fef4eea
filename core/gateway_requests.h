#pragma once
// The envelope of every request to the booking gateway: the four paths, their
// form fields and the one POST operation that carries them.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/http_client.h"
#include "platform/secret.h"

namespace faehre {

inline constexpr const char* ENTER_PATH = "/enter/enter";
inline constexpr const char* LOGIN_PATH = "/client/login";
inline constexpr const char* TIMETABLE_PATH = "/timetable/bookingTimetable";
inline constexpr const char* CLIENT_DATA_PATH = "/client/clientData";

inline constexpr const char* ENTER_FIELD = "tx_h2wdrbooking_enter[formData][sessionId]";
inline constexpr const char* CLIENT_FIELD = "tx_h2wdrbooking_client[formData]";
inline constexpr const char* TIMETABLE_FIELD = "tx_h2wdrbooking_timetable[formData]";

inline constexpr std::chrono::milliseconds GATEWAY_TIMEOUT = std::chrono::seconds(30);

// A form that carries a secret. It owns its values and wipes them when it
// dies, whatever order the caller declares things in.
struct SecretFields {
  FieldList fields;
  SecretFields() = default;
  SecretFields(const SecretFields&) = delete;
  SecretFields& operator=(const SecretFields&) = delete;
  ~SecretFields() {
    for (auto& field : fields) wipe(field.second);
  }
};

// Adds the client form field of a login request, with the password written
// into its JSON without a stray copy.
void add_login_field(SecretFields& form, nlohmann::ordered_json request, const Secret& password);

// One multipart POST to GATEWAY() + endpoint with the portal's Origin and
// Referer. Never retries and does not judge the status; transport failures
// throw TransportError. The timeout parameter exists for tests.
HttpResponse post_multipart(HttpSession& session, std::string_view endpoint,
                            const FieldList& fields,
                            std::chrono::milliseconds timeout = GATEWAY_TIMEOUT);

// How messages name the gateway; post_multipart names its session so. Its
// answers share the general cap.
HttpPeer gateway_peer();

}  // namespace faehre
