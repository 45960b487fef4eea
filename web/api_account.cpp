// Settings and the personal booking account's credential: saving, testing,
// importing and showing it on the user's explicit request.

#include <algorithm>
#include <chrono>
#include <string>

#include "core/account_credentials.h"
#include "core/credentials.h"
#include "core/gateway_client.h"
#include "core/harbors.h"
#include "core/text.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

}  // namespace

// Every field is checked before save_account_settings is called, so a rejected value leaves the
// stored settings as they were.
RouteResult settings_route(const RouteRequest& request) {
  const AccountConfig config = load_config();
  const ordered_json& body = request.body;
  const Secret password = text_value(body, "booking_password");
  // Turns the parser's InvalidInput into an InvalidField that carries the key, so the error can be
  // tied to its input field.
  const auto number = [&](const char* key) {
    try {
      return whole_number_value(body, key);
    } catch (const InvalidInput& e) {
      throw InvalidField(key, e.what());
    }
  };
  // 0 stands for "not given": it skips the check against the allowed intervals, and the stored
  // interval is kept on saving. An explicit 0 is treated the same way.
  const int interval = number("watch_interval_minutes").value_or(0);
  // Missing history days mean 0, not "keep": the front-end always sends all keys.
  const int history_days = number("booking_history_days").value_or(0);
  // Both ends are permitted: 0 and MAX_BOOKING_HISTORY_DAYS themselves pass.
  if (history_days < 0 || history_days > MAX_BOOKING_HISTORY_DAYS) {
    throw InvalidField("booking_history_days",
                       "Die Zahl der sichtbaren vergangenen Tage muss zwischen 0 und " +
                           std::to_string(MAX_BOOKING_HISTORY_DAYS) + " liegen.");
  }
  if (interval != 0 && std::find(ALLOWED_WATCH_INTERVALS.begin(), ALLOWED_WATCH_INTERVALS.end(),
                                 interval) == ALLOWED_WATCH_INTERVALS.end()) {
    throw InvalidField("watch_interval_minutes", "Das Prüfintervall ist nicht freigegeben.");
  }
  // A missing key switches expert mode off, unlike a missing interval, which keeps the stored
  // value.
  const auto expert = body.find("expert_mode");
  const bool expert_mode = expert != body.end() && !is_falsy(*expert);
  const std::string username = trim(text_value(body, "booking_username"));
  // With an unchanged name the password may stay empty; a new name needs its own.
  if (username != credential_username(config.booking_credential_target) && password.empty()) {
    throw InvalidField(
        "booking_username",
        "Zum geänderten Buchungs-Benutzernamen muss das Kennwort eingegeben werden.");
  }

  // The schedule account's name is handed back as stored, with an empty password, because this
  // route takes no input for it.
  const AccountConfig saved = save_account_settings(
      credential_username(config.schedule_credential_target), "", username, password, history_days,
      interval != 0 ? interval : config.watch_interval_minutes, expert_mode, config);
  return {200,
          {{"saved", true},
           {"booking_history_days", saved.booking_history_days},
           {"watch_interval_minutes", saved.watch_interval_minutes},
           {"expert_mode", saved.expert_mode}}};
}

// There is no answer with ok set to false: a failing login or fetch leaves as an exception.
RouteResult credentials_test_route(const RouteRequest&) {
  const auto started = std::chrono::steady_clock::now();
  const AccountConfig config = load_config();
  ordered_json answer;
  {
    // The inner block destroys the client before the time is taken, so duration_ms includes its
    // teardown. The answer is declared outside to outlive it.
    GatewayClient client(AccountRole::BOOKING_READONLY, config.booking_credential_target);
    answer = client.fetch_bookings_readonly();
  }
  const auto list = answer.find("booking_list");
  // A missing booking_list, or one that is no array, counts as 0 bookings and the test still
  // succeeds.
  const std::size_t seen = list != answer.end() && list->is_array() ? list->size() : 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return {200, {{"ok", true}, {"bookings_seen", seen}, {"duration_ms", elapsed.count()}}};
}

RouteResult credentials_import_route(const RouteRequest& request) {
  const std::string username =
      import_booking_credential(text_value(request.body, "source_target"), load_config());
  return {200, {{"imported", true}, {"booking_username", username}}};
}

// The user asked to see the stored password; it goes into this one answer only.
RouteResult credentials_reveal_route(const RouteRequest&) {
  const auto [username, password] = credential_values(load_config().booking_credential_target);
  // The JSON string holds its own copy, so the answer does not depend on the Secret, which ends
  // with this function.
  return {200, {{"username", username}, {"password", password.view()}}};
}

}  // namespace faehre::web
