#pragma once
// The role-bound client through which all work reads from the booking gateway:
// session entry, login, the timetable of one route day and the own bookings.
// It never books, changes or cancels anything.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "core/gateway_requests.h"
#include "core/harbors.h"
#include "core/http_client.h"
#include "core/timetable_row.h"
#include "platform/credential_store.h"

namespace faehre {

enum class AccountRole { SCHEDULE, BOOKING_READONLY };

// The gateway answered the login but let nobody in: a matter of the account,
// not of the connection.
class LoginRefused : public Error {
 public:
  using Error::Error;
};

// "schedule" or "booking_readonly".
std::string_view account_role_text(AccountRole role);
// The role of its text value; InvalidInput for any other text.
AccountRole parse_account_role(std::string_view text);

// The result of a successful login; the token goes back as client_password.
struct GatewayAuth {
  std::string session_id;
  std::string client_number;
  std::string token;
};

// The pause of a quick click on the portal, drawn anew before every request of
// a client but its first.
inline constexpr std::pair<double, double> FAST_CLICK_DELAY_SECONDS{0.35, 0.9};
inline constexpr int LOGIN_HASH_VALID_SECONDS = 3600;

// What a client needs from outside; every empty member takes its production
// default (real sleeping, a seeded uniform draw, assert_remote_online_allowed
// with its defaults, the default credential store at the moment of use).
struct GatewayClientOptions {
  std::function<void(std::chrono::duration<double>)> wait;
  // A value drawn uniformly between the two bounds, in seconds.
  std::function<double(double low, double high)> random_pause;
  std::function<void()> check_policy;
  platform::CredentialStore* credential_store = nullptr;
  std::chrono::milliseconds timeout = GATEWAY_TIMEOUT;
  // Ends a request under way when stop is requested (as a TransportError).
  std::stop_token stop;
};

class GatewayClient {
 public:
  // No network activity; makes the device identifier of this client.
  GatewayClient(AccountRole role, std::string credential_target, GatewayClientOptions options = {});
  ~GatewayClient();
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;

  // Enters a session and logs in on a new HTTP session. A failure leaves the
  // client without GatewayAuth.
  void login();

  // Only for SCHEDULE. travel_date as ISO text or as a day.
  std::vector<GatewayTimetableRow> fetch_timetable(std::string_view origin,
                                                   std::string_view destination,
                                                   std::string_view travel_date);
  std::vector<GatewayTimetableRow> fetch_timetable(std::string_view origin,
                                                   std::string_view destination,
                                                   const Day& travel_date);

  // Only for BOOKING_READONLY, and only for a day and direction the caller
  // has found among the stored bookings.
  std::vector<GatewayTimetableRow> fetch_timetable_for_booked_journey(std::string_view origin,
                                                                      std::string_view destination,
                                                                      std::string_view travel_date,
                                                                      bool booking_verified);
  std::vector<GatewayTimetableRow> fetch_timetable_for_booked_journey(std::string_view origin,
                                                                      std::string_view destination,
                                                                      const Day& travel_date,
                                                                      bool booking_verified);

  // Only for BOOKING_READONLY: the customer-data answer (booking list only), unchanged.
  nlohmann::ordered_json fetch_bookings_readonly();

  AccountRole role() const { return role_; }
  const std::string& credential_target() const { return credential_target_; }
  const std::string& device_uid() const { return device_uid_; }
  const std::optional<GatewayAuth>& auth() const { return auth_; }
  int request_count() const { return request_count_; }
  bool policy_checked() const { return policy_checked_; }

 private:
  void _ensure_login();
  std::vector<GatewayTimetableRow> _timetable(std::string_view origin, std::string_view destination,
                                              std::string_view travel_date);
  HttpResponse _send(std::string_view endpoint, const FieldList& fields);

  AccountRole role_;
  std::string credential_target_;
  std::string device_uid_;
  GatewayClientOptions options_;
  std::unique_ptr<HttpSession> session_;
  std::optional<GatewayAuth> auth_;
  int request_count_ = 0;
  bool policy_checked_ = false;
};

// One item of a timetable answer as a row of the requested day and direction.
// Items that are no object, texts given as numbers (or the reverse) and a
// duration that is no whole number fail with the timetable format message.
GatewayTimetableRow timetable_row_from_item(const nlohmann::ordered_json& item,
                                            std::string_view travel_date, std::string_view origin,
                                            std::string_view destination);

}  // namespace faehre
